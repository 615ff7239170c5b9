/*
 * Pins down what ParseFlags and UsageText promise to the command line. Each table row is an
 * argument list without the program name, and the outcome decides what else is checked: the two
 * flag values after kRun, the full message after kError, nothing more after kHelp. SCOPED_TRACE
 * adds the row's arguments to a failure, so a broken row can be found in its table.
 */
#include "cmd/orlune/flags.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

using Outcome = FlagParse::Outcome;

TEST(Flags, ReadsBothFlagsInEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string address;
  };
  // One dash or two, and "=" or a separate argument, give the same result. Values come back as
  // typed: "SSE" is accepted and stays "SSE". An empty value passes and looks like a flag that was
  // not given.
  const Case cases[] = {
      {{}, "", ""},
      {{"-run-mode", "sse"}, "sse", ""},
      {{"--run-mode=SSE", "-run-address", "http://localhost:42600/mcp"},
       "SSE",
       "http://localhost:42600/mcp"},
      {{"-run-address=127.0.0.1:9000", "--run-mode", "http"}, "http", "127.0.0.1:9000"},
      {{"-run-mode", "http", "-run-mode", "sse"}, "sse", ""},  // the last one counts
      {{"-run-mode="}, "", ""},
      {{"-run-mode", "http", "--"}, "http", ""},
      {{"-run-address", "[::1]:0", "-run-mode", "Http"}, "Http", "[::1]:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto p = ParseFlags(c.args);
    // Stops the test here, because the flag values mean nothing without kRun.
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.error;
    EXPECT_EQ(p.flags.run_mode, c.mode);
    EXPECT_EQ(p.flags.run_address, c.address);
  }
}

TEST(Flags, WrongArgumentsAreErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages name a flag with one dash however it was typed, so "--run-modes=http" reports
  // "-run-modes". A lone "-" counts as a plain argument, not as bad syntax.
  const Case cases[] = {
      {{"-port", "1"}, "flag provided but not defined: -port"},
      {{"--run-modes=http"}, "flag provided but not defined: -run-modes"},
      {{"-run-mode"}, "flag needs an argument: -run-mode"},
      {{"serve"}, "unexpected argument: serve"},
      {{"-run-mode", "http", "extra"}, "unexpected argument: extra"},
      {{"--", "extra"}, "unexpected argument: extra"},
      {{"---run-mode=x"}, "bad flag syntax: ---run-mode=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-"}, "unexpected argument: -"},
      {{"-run-mode", "stdio"},
       "invalid value \"stdio\" for flag -run-mode: unknown run mode (use http or sse)"},
      {{"-run-address", "127.0.0.1:70000"},
       "invalid value \"127.0.0.1:70000\" for flag -run-address: port out of range (0 to "
       "65535)"},
      {{"-run-address=http://localhost:http/mcp"},
       "invalid value \"http://localhost:http/mcp\" for flag -run-address: port out of range "
       "(0 to 65535)"},
      {{"-run-address", "localhost"},
       "invalid value \"localhost\" for flag -run-address: missing port (use host:port)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto p = ParseFlags(c.args);
    EXPECT_EQ(p.outcome, Outcome::kError);
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(Flags, HelpIsAskedForInThreeWays) {
  // Help comes last here, so a valid flag before it must not hide it.
  for (const char* h : {"-h", "-help", "--help"}) {
    EXPECT_EQ(ParseFlags({"-run-mode", "sse", h}).outcome, Outcome::kHelp) << h;
  }
}

TEST(Flags, UsageTextNamesBothFlags) {
  EXPECT_EQ(UsageText("orlune"),
            "Usage of orlune:\n"
            "  -run-address string\n"
            "    \tRun address for MCP server, e.g. localhost:42600 or "
            "http://localhost:42600/mcp\n"
            "  -run-mode string\n"
            "    \tRun mode for MCP server: sse,http\n");
}

}  // namespace
}  // namespace orlune
