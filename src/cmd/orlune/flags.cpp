#include "cmd/orlune/flags.h"

#include <array>
#include <optional>
#include <utility>

namespace orlune {

namespace {

struct FlagDef {
  std::string_view name;
  std::string_view usage;
  std::string Flags::*field;
};

// In the order the usage text lists them (by name).
const std::array<FlagDef, 2> kFlags = {{
    {"run-address",
     "Run address for MCP server, e.g. localhost:42600 or http://localhost:42600/mcp",
     &Flags::run_address},
    {"run-mode", "Run mode for MCP server: sse,http", &Flags::run_mode},
}};

FlagParse Fail(std::string error) {
  FlagParse p;
  p.outcome = FlagParse::Outcome::kError;
  p.error = std::move(error);
  return p;
}

}  // namespace

FlagParse ParseFlags(const std::vector<std::string>& args) {
  FlagParse parse;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) return Fail("unexpected argument: " + args[i + 1]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') return Fail("unexpected argument: " + arg);
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return Fail("bad flag syntax: " + arg);
    std::string_view name = body;
    std::optional<std::string> value;
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      parse.outcome = FlagParse::Outcome::kHelp;
      return parse;
    }
    const FlagDef* def = nullptr;
    for (const auto& f : kFlags)
      if (f.name == name) def = &f;
    if (!def) return Fail("flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= args.size()) return Fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    parse.flags.*(def->field) = *value;
  }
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
