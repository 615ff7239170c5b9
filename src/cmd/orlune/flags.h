// The command line: two flags that choose the transport and address of the MCP server
// "Default".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlune {

struct Flags {
  std::string run_mode;
  std::string run_address;
};

struct FlagParse {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  Flags flags;
  std::string error;  // for kError
};

// Parses the arguments after the program name. A flag is written -name or --name, with
// its value as the next argument or after "=". "-h", "-help" and "--help" ask for help.
// Unknown flags, flags without a value and stray arguments are errors, and so are values
// the program cannot use at all: a run mode other than http or sse (in any case), and a run
// address whose port is missing or not a number from 0 to 65535.
FlagParse ParseFlags(const std::vector<std::string>& args);

// The usage text, ending with a newline.
std::string UsageText(std::string_view program);

}  // namespace orlune
