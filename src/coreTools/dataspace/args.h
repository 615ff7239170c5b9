// How every operation reads its arguments: the data text, its fields with lenient
// readers, and the hints for misnamed fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "schemas/responses.h"

namespace dataspace {

// The "data" argument as JSON text: absent or null gives "", a string is taken as it is,
// any other value becomes its JSON text.
base::Result<std::string> NormalizeDataParam(const base::Json* data);

// The data text as an object: blank text and null give {}; anything but an object fails.
base::Result<base::Json> ParseRawDataObject(std::string_view text);

// Lenient field readers; `value` may be null (absent).
std::string ParseStringField(const base::Json* value);
bool ParseBoolField(const base::Json* value, bool fallback);
std::int64_t ParseIntField(const base::Json* value, std::int64_t fallback);

// The first alias present in `object`, or "".
std::string FindPresentAliasField(const base::Json& object,
                                  std::initializer_list<std::string_view> aliases);
std::string MissingFieldMessage(std::string_view field, std::string_view sent,
                                std::string_view example);

// The configured data folder, where backups lie; "" when none is configured.
std::string DataDir();
// Gene/ under the configured data folder, or "" when none is configured.
std::string GeneRootDir();

schemas::MCPToolResult TextResult(std::string text);
schemas::MCPToolResult Failure(std::string message);

std::string Lower(std::string_view text);

// Modification time as RFC 3339 in UTC with whole seconds.
std::string Rfc3339Seconds(std::int64_t unix_seconds);

}  // namespace dataspace
