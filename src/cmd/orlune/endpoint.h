// Where the MCP server "Default" listens, and how big the main window opens.
#pragma once

#include <string>
#include <vector>

#include "cmd/orlune/flags.h"
#include "platform/webview/webview.h"

namespace orlune {

inline constexpr const char* kDefaultRunMode = "http";
inline constexpr const char* kDefaultRunAddress = "localhost:42600";

struct McpEndpoint {
  std::string run_mode;
  std::string run_address;
};

// The flag when it is not empty, else the stored value when it is not empty, else the
// default; addresses lose their surrounding blanks. The mode is passed on as written (the
// server lowers its case).
McpEndpoint ChooseMcpEndpoint(const Flags& flags, const std::string& stored_mode,
                              const std::string& stored_address);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Three quarters of the primary screen's work area (of its whole size when the work area
// has a side of 0); 1600 × 1020 without a usable primary screen.
WindowSize MainWindowSize(const std::vector<platform::webview::Screen>& screens);

}  // namespace orlune
