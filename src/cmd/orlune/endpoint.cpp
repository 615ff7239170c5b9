/*
 * Picks the MCP server's mode and address, each on its own, from flag, stored value or default,
 * and sizes the main window from the primary screen.
 */
#include "cmd/orlune/endpoint.h"

#include "base/utf8.h"

namespace orlune {

McpEndpoint ChooseMcpEndpoint(const Flags& flags, const std::string& stored_mode,
                              const std::string& stored_address) {
  McpEndpoint e;
  e.run_mode = !flags.run_mode.empty() ? flags.run_mode
               : !stored_mode.empty()  ? stored_mode
                                       : kDefaultRunMode;
  // Trimmed before the emptiness test, so a flag of blanks alone falls through to the stored
  // address.
  const std::string flag_address = std::string(base::TrimSpace(flags.run_address));
  const std::string kept_address = std::string(base::TrimSpace(stored_address));
  e.run_address = !flag_address.empty()   ? flag_address
                  : !kept_address.empty() ? kept_address
                                          : kDefaultRunAddress;
  return e;
}

WindowSize MainWindowSize(const std::vector<platform::webview::Screen>& screens) {
  constexpr WindowSize kFallback{1600, 1020};
  for (const auto& s : screens) {
    if (!s.primary) continue;
    int w = s.work_area.width;
    int h = s.work_area.height;
    if (w == 0 || h == 0) {
      w = s.bounds.width;
      h = s.bounds.height;
    }
    // Multiplying first loses less to integer division: 1023 * 3 / 4 is 767, while 1023 / 4 * 3
    // would be 765.
    if (w >= 1 && h >= 1) return {w * 3 / 4, h * 3 / 4};
    return kFallback;
  }
  return kFallback;
}

}  // namespace orlune
