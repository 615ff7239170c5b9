// Reading what a gene offers through its exported getters.
//
// A gene describes its tools, tasks, prompts, resources, flows, secrets and
// settings only through exports called with small indexes ("getOrluneToolTitle"
// (i), "getOrluneToolParameterEnum" (i, j), ...). Each getter below takes the
// full export name, calls it (so an export whose name the getter does not know
// still runs once), and reads the answer as the kind that name stands for. The
// failures: "function %s not found in WASM module", "error calling %s: %w",
// "error reading property %s at %d: %w", "unknown property %s".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/wasm/wasm.h"
#include "schemas/gene_setting.h"

namespace genemanager {

// A text, a list of texts, a truth value or an unsigned 32-bit number.
using PropertyValue = std::variant<std::string, std::vector<std::string>, bool, std::uint32_t>;

using platform::wasm::Instance;

// Text: Name, Title, Version, Description, TaskSupport; truth: HasTool,
// ReadOnly, Cacheable, OpenWorld, Idempotent, Destructive.
base::Result<PropertyValue> GetOrluneToolProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t tool, std::string_view name);
// Text: Name, Default, Description; list: Enum; truth: Required; number:
// MaxLength, MinLength.
base::Result<PropertyValue> GetOrluneToolParameterProperty(const base::ContextPtr& ctx,
                                                           Instance& instance, std::uint32_t tool,
                                                           std::uint32_t param,
                                                           std::string_view name);
// Text: Src, MimeType; list: Sizes.
base::Result<PropertyValue> GetOrluneToolIconProperty(const base::ContextPtr& ctx,
                                                      Instance& instance, std::uint32_t tool,
                                                      std::uint32_t icon, std::string_view name);
// Text: Name, Title, Version, Description; truth: HasTask, ReadOnly, OpenWorld,
// Idempotent, Destructive; others fail with "unknown task property %s".
base::Result<PropertyValue> GetOrluneTaskProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t task, std::string_view name);
// List: Enum (its read failure passed on as it is); truth: Required; every
// other name a text.
base::Result<PropertyValue> GetOrluneTaskParameterProperty(const base::ContextPtr& ctx,
                                                           Instance& instance, std::uint32_t task,
                                                           std::uint32_t param,
                                                           std::string_view name);
// Text: Name, Title, Version, Description.
base::Result<PropertyValue> GetOrlunePromptProperty(const base::ContextPtr& ctx, Instance& instance,
                                                    std::uint32_t prompt, std::string_view name);
// As the tool parameters.
base::Result<PropertyValue> GetOrlunePromptParameterProperty(const base::ContextPtr& ctx,
                                                             Instance& instance,
                                                             std::uint32_t prompt,
                                                             std::uint32_t param,
                                                             std::string_view name);
// Text: Name, Description, MimeType.
base::Result<PropertyValue> GetOrluneResourceProperty(const base::ContextPtr& ctx,
                                                      Instance& instance, std::uint32_t resource,
                                                      std::string_view name);
// Text (Base64 for Name, Description and Definition; not decoded here): Name,
// Version, Definition, Description.
base::Result<PropertyValue> GetOrluneFlowProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t flow, std::string_view name);

// The module-level readers, each named after the export it calls.
base::Result<std::string> getOrluneModuleSecretsDescription(const base::ContextPtr& ctx,
                                                            Instance& instance);
base::Result<std::string> getOrluneModuleSecret(const base::ContextPtr& ctx, Instance& instance,
                                                std::uint32_t index);
base::Result<std::string> getOrluneModuleSettingsDescription(const base::ContextPtr& ctx,
                                                             Instance& instance);
// The setting's JSON as a record; "error unmarshaling setting JSON at %d: %w"
// when it does not parse.
base::Result<schemas::GeneSetting> getOrluneModuleSetting(const base::ContextPtr& ctx,
                                                          Instance& instance, std::uint32_t index);

}  // namespace genemanager
