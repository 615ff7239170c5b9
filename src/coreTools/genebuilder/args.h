// The tool's arguments made uniform: the operation, the parameter, and "data" as a map of
// texts (or, for "ast", a JSON text). A faulty "data" is answered before anything else.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "base/json.h"

namespace genebuilder {

using DataMap = std::map<std::string, std::string>;

struct CallArgs {
  std::string operation;
  std::string parameter;
  DataMap data;
  std::string data_text;  // "ast" only
};

// The arguments, or the answer text for a "data" argument that can't be used.
std::variant<CallArgs, std::string> NormaliseArgs(const base::Json& args);

// A number as the shortest decimal text that reads back to the same value, in exponent
// form when the decimal exponent is below -4 or 6 and above: 100000, 1e+06, 1e-05, -0.5.
std::string NumberText(double value);

}  // namespace genebuilder
