// Readers of single parameters. A value of a kind a parameter does not take
// gives the parameter's default.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"
#include "flowmanager/value.h"

namespace flowmanager::blocks {

// The text when it equals one of `choices` byte for byte, else `fallback`.
std::string ReadChoice(const Value* value, std::initializer_list<std::string_view> choices,
                       std::string_view fallback);

// An integer as it is; a float truncated toward zero; a text read as a
// decimal integer (leading blanks skipped, an optional sign, digits, the rest
// ignored). Anything else, or a text without digits, gives `fallback`.
std::int64_t ReadSize(const Value* value, std::int64_t fallback);

// An integer parameter: an integer as it is, and a float only when it holds a
// whole number in the integer range, since a flow file stores every number as
// a float (3.0 gives 3, 3.5 gives `fallback`). Anything else gives `fallback`.
std::int64_t ReadIntegral(const Value* value, std::int64_t fallback);

// A member of stored parameters in the form the readers above take, as a flow
// file holds it (numbers as floats); null when the member is absent or the
// parameters are no object, so the readers give their defaults.
Value StoredMember(const base::OrderedJson& parameters, std::string_view key);

// A text member as it is; anything else gives `fallback`.
std::string StoredText(const base::OrderedJson& parameters, std::string_view key,
                       std::string_view fallback = "");

// The readers above over a member of stored parameters.
std::string StoredChoice(const base::OrderedJson& parameters, std::string_view key,
                         std::initializer_list<std::string_view> choices,
                         std::string_view fallback);
std::int64_t StoredSize(const base::OrderedJson& parameters, std::string_view key,
                        std::int64_t fallback);
std::int64_t StoredIntegral(const base::OrderedJson& parameters, std::string_view key,
                            std::int64_t fallback);

}  // namespace flowmanager::blocks
