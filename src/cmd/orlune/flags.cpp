/*
 * Turns the command line into Flags through one table, kFlags, which drives both the parsing and
 * the usage text. ParseFlags() first reads all arguments and stops at the first error or call for
 * help. Only then does it check the resulting values, so a bad mode is reported before a bad
 * address.
 */
#include "cmd/orlune/flags.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "mcpservermanager/mount_router.h"

namespace orlune {

namespace {

struct FlagDef {
  std::string_view name;
  std::string_view usage;
  // Pointer to the member of Flags that takes the value, so a new string flag needs a new table
  // row and no parsing code.
  std::string Flags::*field;
};

// In the order the usage text lists them (by name).
const std::array<FlagDef, 2> kFlags = {{
    {"run-address",
     "Run address for MCP server, e.g. localhost:42600 or http://localhost:42600/mcp",
     &Flags::run_address},
    {"run-mode", "Run mode for MCP server: sse,http", &Flags::run_mode},
}};

FlagParse FlagError(std::string error) {
  FlagParse p;
  p.outcome = FlagParse::Outcome::kError;
  p.error = std::move(error);
  return p;
}

// Why a run mode or address cannot be used at all; empty when it can (or is empty).
std::string CheckRunMode(std::string_view mode) {
  // Lowered for the comparison only; the stored flag keeps its spelling.
  std::string lower(mode);
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode.empty() || lower == "http" || lower == "sse") return "";
  return "unknown run mode (use http or sse)";
}

std::string CheckRunAddress(std::string_view address) {
  if (base::TrimSpace(address).empty()) return "";
  const std::string host_port = mcpservermanager::normalizeHostPort(address);
  const auto colon = host_port.rfind(':');
  // In a bare "[::1]" the last colon belongs to the IPv6 address, so it counts as having no port;
  // "[::1]:7000" does not end in a bracket and passes.
  if (colon == std::string::npos || (host_port.front() == '[' && host_port.back() == ']'))
    return "missing port (use host:port)";
  const std::string port = host_port.substr(colon + 1);
  // The tests run in this order to protect std::stoi: at most five digits reach it, so the largest
  // input is 99999 and it cannot throw.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return "port out of range (0 to 65535)";
  return "";
}

FlagParse BadValue(std::string_view flag, std::string_view value, const std::string& why) {
  return FlagError("invalid value \"" + std::string(value) + "\" for flag -" + std::string(flag) +
                   ": " + why);
}

}  // namespace

FlagParse ParseFlags(const std::vector<std::string>& args) {
  FlagParse parse;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // "--" ends the flags, and as the program takes no other arguments, anything after it is an
      // error.
      if (i + 1 < args.size()) return FlagError("unexpected argument: " + args[i + 1]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') return FlagError("unexpected argument: " + arg);
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return FlagError("bad flag syntax: " + arg);
    std::string_view name = body;
    std::optional<std::string> value;
    // Splits at the first "=", so the value may contain more of them. "-run-mode=" gives an empty
    // value, which is not the same as none.
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    // Returns at once, so help wins over later arguments and over unusable values read earlier.
    if (name == "h" || name == "help") {
      parse.outcome = FlagParse::Outcome::kHelp;
      return parse;
    }
    const FlagDef* def = nullptr;
    for (const auto& f : kFlags)
      if (f.name == name) def = &f;
    if (!def) return FlagError("flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= args.size()) return FlagError("flag needs an argument: -" + std::string(name));
      // Takes the next argument whatever it looks like: "-run-mode -h" makes "-h" the mode, which
      // then fails the check below.
      value = args[++i];
    }
    // A repeated flag overwrites the earlier value, and only the last one is checked.
    parse.flags.*(def->field) = *value;
  }
  if (auto why = CheckRunMode(parse.flags.run_mode); !why.empty())
    return BadValue("run-mode", parse.flags.run_mode, why);
  if (auto why = CheckRunAddress(parse.flags.run_address); !why.empty())
    return BadValue("run-address", parse.flags.run_address, why);
  return parse;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const auto& f : kFlags) {
    text += "  -" + std::string(f.name) + " string\n";
    text += "    \t" + std::string(f.usage) + "\n";
  }
  return text;
}

}  // namespace orlune
