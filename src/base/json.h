// JSON text in the system's house style: compact, <, > and & written as
// \u003c \u003e \u0026 where a text may end up inside a page, U+2028/U+2029
// escaped, invalid UTF-8 replaced by U+FFFD; reading never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

using Json = nlohmann::json;
// Keeps keys in insertion order, for records whose key order is part of the format.
using OrderedJson = nlohmann::ordered_json;

enum class HtmlEscape { kYes, kNo };

std::string ToJsonText(const Json& value, HtmlEscape html = HtmlEscape::kYes);
std::string ToJsonText(const OrderedJson& value, HtmlEscape html = HtmlEscape::kYes);

// Indented form (two spaces) with the same escaping.
std::string ToJsonTextIndented(const OrderedJson& value, HtmlEscape html = HtmlEscape::kYes);

Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// Looks a key up in an object: the exact key first, then ignoring ASCII case.
// Null when `object` is not an object or lacks the key.
const Json* FindKey(const Json& object, std::string_view key);

// The text of a JSON string; empty when `value` is null or not a string. Tools read their
// optional text arguments this way: a missing or mistyped one counts as not given.
std::string TextOf(const Json* value);

}  // namespace base
