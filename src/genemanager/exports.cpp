/*
 * Turns a getter name and its indexes into one WASM call and decodes the 32-bit answer. For each
 * family of items a constant Table says which name endings read as text, list, truth or number,
 * and Get does the call, the classification and the decoding for all of these tables. The public
 * item getters choose just the table, the prefix and the argument order. The text-only module
 * readers reach Get through ModuleText, while getOrluneModuleSetting makes its own call because it
 * parses JSON after reading. Nothing here keeps mutable state; text and lists are read from the
 * same instance that was called.
 */
#include "genemanager/exports.h"

#include <initializer_list>
#include <optional>

#include "genemanager/as_memory.h"
#include "genemanager/export_calls.h"
#include "schemas/json_fields.h"

namespace genemanager {
namespace {

// For kText and kList the export's answer is an address to follow in the instance; for kBool and
// kNumber it is the value itself.
enum class As { kText, kList, kBool, kNumber };

// Property names of one getter by the kind they read as; `other` is the kind
// of every other name, or none when other names fail.
struct Table {
  // An initializer_list does not own its elements. The arrays behind these lists live as long as
  // the Table object that was built in braces, so a copy of a Table must not outlive the original.
  std::initializer_list<std::string_view> text;
  std::initializer_list<std::string_view> list;
  std::initializer_list<std::string_view> truth;
  std::initializer_list<std::string_view> number;
  std::optional<As> other;
  // Stays empty where `other` is set, since then no name is left over to fail.
  std::string_view unknown;  // the failure text for other names
  bool list_failure_unwrapped = false;
};

// True when `name` is exactly prefix + n for some n. The length test is what keeps longer names
// out: with prefix "getOrluneTool" (13) and "Name" (4) a match needs 17 characters, so
// "getOrluneToolParameterName" (26) fails although it starts and ends right.
bool Has(std::initializer_list<std::string_view> names, std::string_view prefix,
         std::string_view name) {
  for (std::string_view n : names) {
    if (name.size() == prefix.size() + n.size() && name.starts_with(prefix) && name.ends_with(n)) {
      return true;
    }
  }
  return false;
}

// The lists are tried before `other`, so a catch-all kind never hides a listed name. An empty
// result means the table refuses the name.
std::optional<As> KindOf(const Table& table, std::string_view prefix, std::string_view name) {
  if (Has(table.text, prefix, name)) return As::kText;
  if (Has(table.list, prefix, name)) return As::kList;
  if (Has(table.truth, prefix, name)) return As::kBool;
  if (Has(table.number, prefix, name)) return As::kNumber;
  return table.other;
}

// Puts the export name and the address in front of the reader's own message, as in "error reading
// property getOrluneToolName at 0: failed to read AssemblyScript header at 0".
base::Error ReadFailure(std::string_view name, std::uint32_t at, base::Error cause) {
  return base::Error::Wrap(
      "error reading property " + std::string(name) + " at " + std::to_string(at),
      std::move(cause));
}

base::Result<PropertyValue> Get(const Table& table, std::string_view prefix,
                                const base::ContextPtr& ctx, Instance& instance,
                                std::string_view name, std::initializer_list<std::uint32_t> args) {
  // A missing export or a failed call returns from here, so those errors win over "unknown
  // property" for a name that is both absent and unlisted.
  const std::uint32_t r = TRY(detail::CallExport(ctx, instance, name, args));
  std::optional<As> kind = KindOf(table, prefix, name);
  if (!kind) return base::Error(std::string(table.unknown) + std::string(name));
  switch (*kind) {
    case As::kBool:
      // The type of the argument picks the variant alternative: the comparison yields bool, while
      // passing r itself would store a number.
      return PropertyValue(r != 0);
    case As::kNumber:
      return PropertyValue(r);
    // From here r is used as an address. An export that returns nothing counts as 0, so the read
    // is then tried at address 0.
    case As::kText: {
      auto text = readASString(r, instance);
      if (!text.ok()) return ReadFailure(name, r, std::move(text).error());
      return PropertyValue(std::move(text).value());
    }
    case As::kList: {
      auto list = ReadAssemblyScriptVal(r, instance, kASStringArray);
      if (!list.ok()) {
        if (table.list_failure_unwrapped) return std::move(list).error();
        return ReadFailure(name, r, std::move(list).error());
      }
      // std::get throws when another alternative is held, so this relies on kASStringArray making
      // the reader answer with a list of strings.
      return PropertyValue(std::get<std::vector<std::string>>(std::move(list).value()));
    }
  }
  // Not reached for the four kinds above, which all return; it gives the function a result after
  // the switch.
  return base::Error(std::string(table.unknown) + std::string(name));
}

// ParameterCount is left out, so "getOrluneToolParameterCount" is refused here even though it
// begins with the tool prefix.
const Table kToolTable{
    .text = {"Name", "Title", "Version", "Description", "TaskSupport"},
    .truth = {"HasTool", "ReadOnly", "Cacheable", "OpenWorld", "Idempotent", "Destructive"},
    .unknown = "unknown property "};
// Serves both tool and prompt parameters; the prefix passed to Get tells them apart.
const Table kParameterTable{.text = {"Name", "Default", "Description"},
                            .list = {"Enum"},
                            .truth = {"Required"},
                            .number = {"MaxLength", "MinLength"},
                            .unknown = "unknown property "};
const Table kIconTable{
    .text = {"Src", "MimeType"}, .list = {"Sizes"}, .unknown = "unknown property "};
const Table kTaskTable{.text = {"Name", "Title", "Version", "Description"},
                       .truth = {"HasTask", "ReadOnly", "OpenWorld", "Idempotent", "Destructive"},
                       .unknown = "unknown task property "};
// With `other` set KindOf always finds a kind, so a name outside Enum and Required has its answer
// followed as a string address, whatever its prefix.
const Table kTaskParameterTable{
    .list = {"Enum"}, .truth = {"Required"}, .other = As::kText, .list_failure_unwrapped = true};
const Table kPromptTable{.text = {"Name", "Title", "Version", "Description"},
                         .unknown = "unknown property "};
const Table kResourceTable{.text = {"Name", "Description", "MimeType"},
                           .unknown = "unknown property "};
const Table kFlowTable{.text = {"Name", "Version", "Definition", "Description"},
                       .unknown = "unknown property "};

// The table has text entries alone and no `other`, so a successful Get holds a string and std::get
// cannot throw. A new kind in this table would break that.
base::Result<std::string> ModuleText(const base::ContextPtr& ctx, Instance& instance,
                                     std::string_view name,
                                     std::initializer_list<std::uint32_t> args) {
  auto value = TRY(Get(Table{.text = {""}}, name, ctx, instance, name, args));
  return std::get<std::string>(std::move(value));
}

}  // namespace

base::Result<PropertyValue> GetOrluneToolProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t tool, std::string_view name) {
  return Get(kToolTable, "getOrluneTool", ctx, instance, name, {tool});
}

// The argument order is the export's own: the item's index first, then the index within the item.
// The other two-index getters keep to it.
base::Result<PropertyValue> GetOrluneToolParameterProperty(const base::ContextPtr& ctx,
                                                           Instance& instance, std::uint32_t tool,
                                                           std::uint32_t param,
                                                           std::string_view name) {
  return Get(kParameterTable, "getOrluneToolParameter", ctx, instance, name, {tool, param});
}

base::Result<PropertyValue> GetOrluneToolIconProperty(const base::ContextPtr& ctx,
                                                      Instance& instance, std::uint32_t tool,
                                                      std::uint32_t icon, std::string_view name) {
  return Get(kIconTable, "getOrluneToolIcon", ctx, instance, name, {tool, icon});
}

base::Result<PropertyValue> GetOrluneTaskProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t task, std::string_view name) {
  return Get(kTaskTable, "getOrluneTask", ctx, instance, name, {task});
}

base::Result<PropertyValue> GetOrluneTaskParameterProperty(const base::ContextPtr& ctx,
                                                           Instance& instance, std::uint32_t task,
                                                           std::uint32_t param,
                                                           std::string_view name) {
  return Get(kTaskParameterTable, "getOrluneTaskParameter", ctx, instance, name, {task, param});
}

base::Result<PropertyValue> GetOrlunePromptProperty(const base::ContextPtr& ctx, Instance& instance,
                                                    std::uint32_t prompt, std::string_view name) {
  return Get(kPromptTable, "getOrlunePrompt", ctx, instance, name, {prompt});
}

base::Result<PropertyValue> GetOrlunePromptParameterProperty(const base::ContextPtr& ctx,
                                                             Instance& instance,
                                                             std::uint32_t prompt,
                                                             std::uint32_t param,
                                                             std::string_view name) {
  return Get(kParameterTable, "getOrlunePromptParameter", ctx, instance, name, {prompt, param});
}

base::Result<PropertyValue> GetOrluneResourceProperty(const base::ContextPtr& ctx,
                                                      Instance& instance, std::uint32_t resource,
                                                      std::string_view name) {
  return Get(kResourceTable, "getOrluneResource", ctx, instance, name, {resource});
}

base::Result<PropertyValue> GetOrluneFlowProperty(const base::ContextPtr& ctx, Instance& instance,
                                                  std::uint32_t flow, std::string_view name) {
  return Get(kFlowTable, "getOrluneFlow", ctx, instance, name, {flow});
}

base::Result<std::string> getOrluneModuleSecretsDescription(const base::ContextPtr& ctx,
                                                            Instance& instance) {
  return ModuleText(ctx, instance, "getOrluneModuleSecretsDescription", {});
}

base::Result<std::string> getOrluneModuleSecret(const base::ContextPtr& ctx, Instance& instance,
                                                std::uint32_t index) {
  return ModuleText(ctx, instance, "getOrluneModuleSecret", {index});
}

base::Result<std::string> getOrluneModuleSettingsDescription(const base::ContextPtr& ctx,
                                                             Instance& instance) {
  return ModuleText(ctx, instance, "getOrluneModuleSettingsDescription", {});
}

// Works in three steps that fail apart: the call, the string read and the JSON parse. It keeps r
// because both later errors report the address.
base::Result<schemas::GeneSetting> getOrluneModuleSetting(const base::ContextPtr& ctx,
                                                          Instance& instance, std::uint32_t index) {
  constexpr std::string_view kName = "getOrluneModuleSetting";
  const std::uint32_t r = TRY(detail::CallExport(ctx, instance, kName, {index}));
  auto text = readASString(r, instance);
  if (!text.ok()) return ReadFailure(kName, r, std::move(text).error());
  // `text` may be dereferenced only after the check above has returned on failure.
  auto setting = schemas::FromJsonText<schemas::GeneSetting>(*text);
  if (!setting.ok()) {
    return base::Error::Wrap("error unmarshaling setting JSON at " + std::to_string(r),
                             std::move(setting).error());
  }
  return setting;
}

}  // namespace genemanager
