// Values crossing between the expression language, the engine's loose values
// and JSON, for the Expression block's environment and functions.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/value.h"
#include "platform/expr/expr.h"

namespace flowmanager::blocks {

// JSON as flows read it: every number a float, objects maps, arrays lists.
platform::expr::Value ExprFromJson(const base::Json& json);
platform::expr::Value ExprFromJson(const base::OrderedJson& json);

// A loose value of a message (labels, attributes, stored values); records the
// engine keeps (tool lists, permissions) arrive in their JSON form.
platform::expr::Value ExprFromValue(const Value& value);

// The JSON of a value with the keys of maps and records in byte order and
// whole floats written without a fraction, as flow files write numbers.
// Functions, NaN and infinities have no JSON and fail.
base::Result<base::OrderedJson> ExprToJson(const platform::expr::Value& value);

}  // namespace flowmanager::blocks
