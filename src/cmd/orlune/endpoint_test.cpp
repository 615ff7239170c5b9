/*
 * Checks the endpoint choice and the window size with tables of inputs and expected results,
 * calling the plain functions directly with no server or window.
 */
#include "cmd/orlune/endpoint.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

// The rows mix sources on purpose: a flag mode of "SSE" goes with the default address, which shows
// that the two values are chosen separately. "stdio" passes through, as this step does not judge
// modes.
TEST(McpEndpoint, FlagBeatsStoredBeatsDefault) {
  struct Case {
    Flags flags;
    std::string stored_mode, stored_address;
    std::string mode, address;
  };
  const Case cases[] = {
      {{}, "", "", "http", "localhost:42600"},
      {{}, "sse", " 127.0.0.1:7000 ", "sse", "127.0.0.1:7000"},
      {{"SSE", ""}, "http", "", "SSE", "localhost:42600"},
      {{"", "  http://localhost:42600/mcp "},
       "",
       "127.0.0.1:7000",
       "http",
       "http://localhost:42600/mcp"},
      {{"", "   "}, "", "127.0.0.1:7000", "http", "127.0.0.1:7000"},
      {{"stdio", ""}, "", "", "stdio", "localhost:42600"},
  };
  for (const auto& c : cases) {
    // Names the row by its four inputs when an expectation fails.
    SCOPED_TRACE(c.flags.run_mode + "|" + c.flags.run_address + "|" + c.stored_mode + "|" +
                 c.stored_address);
    const auto e = ChooseMcpEndpoint(c.flags, c.stored_mode, c.stored_address);
    EXPECT_EQ(e.run_mode, c.mode);
    EXPECT_EQ(e.run_address, c.address);
  }
}

// Builds a primary screen from its full size and its work area, both placed at 0,0.
platform::webview::Screen Primary(int w, int h, int work_w, int work_h) {
  return {true, {0, 0, w, h}, {0, 0, work_w, work_h}};
}

TEST(MainWindowSize, ThreeQuartersOfThePrimaryScreen) {
  using platform::webview::Screen;
  struct Case {
    std::vector<Screen> screens;
    WindowSize size;
  };
  // A work area of 1366 × 0 must fall back to the full 1366 × 768 for both sides, giving 1024 ×
  // 576.
  const Case cases[] = {
      {{Primary(2560, 1440, 2560, 1400)}, {1920, 1050}},
      {{Primary(1366, 768, 0, 0)}, {1024, 576}},
      {{Primary(1366, 768, 1366, 0)}, {1024, 576}},
      {{Primary(1281, 1023, 1281, 1023)}, {960, 767}},  // remainders dropped
      {{}, {1600, 1020}},
      {{Screen{false, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}}}, {1600, 1020}},  // no primary
      {{Primary(0, 0, 0, 0)}, {1600, 1020}},
      {{Screen{false, {0, 0, 800, 600}, {0, 0, 800, 600}}, Primary(1920, 1080, 1920, 1040)},
       {1440, 780}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(MainWindowSize(cases[i].screens), cases[i].size) << "case " << i;
}

}  // namespace
}  // namespace orlune
