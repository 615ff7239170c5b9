// The error record that tool calls and page services report.
#pragma once

#include <string>

#include "base/json.h"

namespace schemas {

struct ErrorRecord {
  int status = 0;  // kept in memory only, never serialised
  std::string name;
  std::string message;

  // "Error (<name>): <message>"
  std::string Text() const { return "Error (" + name + "): " + message; }
};

inline void to_json(base::OrderedJson& j, const ErrorRecord& e) {
  j = base::OrderedJson{{"name", e.name}, {"message", e.message}};
}

// The failure the tool manager reports for a call that broke down.
inline const ErrorRecord kToolCallFailed{500, "tool_call_failed", "tool call failed"};

}  // namespace schemas
