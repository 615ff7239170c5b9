// The regular-expression functions: a gene declares a pattern once, then
// matches texts against it; declared patterns are shared by every gene.
#include "base/json.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/regex_cache.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace host {
namespace {

using platform::wasm::HostFunc;

std::string Flag(bool b) {
  return b ? "true" : "false";
}

// A list of texts as a debug line shows it: [a b c].
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// Compiles and stores the pattern on each call, even when it is already cached; declaring it twice
// just replaces an equal entry. Returns 1, or 0 when the text is unreadable or does not compile. A
// failed pattern is not stored, so matching against it later fails too, unless an earlier entry
// exists.
std::uint32_t NewRegex(HostCall& call, std::uint32_t pattern_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto pattern = ReadText(call, pattern_p);
        if (!pattern.ok()) {
          log.Error("regex", "failed to decode pattern", pattern.error().message());
          return 0;
        }
        log.Info("regex", [&] { return "call start: " + *pattern; });
        std::string error;
        RegexPtr re = CompiledRegex::Compile(*pattern, &error);
        if (!re) {
          log.Info("regex", [&] { return "call error: " + error; });
          return 0;
        }
        StoreRegex(*pattern, std::move(re));
        log.Info("regex", [&] { return "call end: " + *pattern; });
        return 1;
      },
      [](const std::string&) {});
}

// The pattern and text of a matching function, and the pattern as declared;
// nothing after the error line. `tag` names the function in the lines.
struct Declared {
  std::string pattern;
  std::string text;
  RegexPtr re;
};
std::optional<Declared> FindDeclared(HostCall& call, const TraceLog& log, const std::string& tag,
                                     std::uint32_t pattern_p, std::uint32_t text_p) {
  auto pattern = ReadText(call, pattern_p);
  // An unreadable pattern skips reading the text and is copied in its place, so the check below
  // covers both with one error line.
  auto text = pattern.ok() ? ReadText(call, text_p) : pattern;
  if (!pattern.ok() || !text.ok()) {
    log.Error(tag, "pattern or text is invalid");
    return std::nullopt;
  }
  if (tag == "regexmatch") log.Info(tag, [&] { return "call: " + *pattern + " " + *text; });
  // Never compiled here: a pattern is declared first (or compiled by the URL policy).
  RegexPtr re = LookupRegex(*pattern);
  if (!re) {
    log.Error(tag, "pattern not found in cache (must be declared first)", *pattern);
    return std::nullopt;
  }
  // Carries a shared pointer to the expression, so it stays alive for the match even if another
  // thread replaces the cache entry meanwhile.
  return Declared{std::move(pattern).value(), std::move(text).value(), std::move(re)};
}

// Returns 1 for a match anywhere in the text. The 0 is shared by no match, unreadable input and an
// undeclared pattern; only the debug lines tell these apart.
std::uint32_t RegexMatch(HostCall& call, std::uint32_t pattern_p, std::uint32_t text_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto d = FindDeclared(call, log, "regexmatch", pattern_p, text_p);
        if (!d) return 0;
        const bool found = d->re->Search(d->text);
        log.Info("regexmatch",
                 [&] { return "result: " + d->pattern + " " + d->text + " " + Flag(found); });
        return found ? 1 : 0;
      },
      [](const std::string&) {});
}

// Returns a text with the JSON object, and "{}" stands for unreadable input, an undeclared pattern
// and no match alike. A list with empty strings is still a list: "a*" on "baaa" gives
// {"matches":["","aaa"]}.
std::uint32_t RegexMatchAll(HostCall& call, std::uint32_t pattern_p, std::uint32_t text_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto d = FindDeclared(call, log, "regexmatchall", pattern_p, text_p);
        if (!d) return ReturnText(call, "{}");
        const std::vector<std::string> matches = d->re->FindAll(d->text);
        log.Info("regexmatchall",
                 [&] { return "result: " + d->pattern + " " + d->text + " " + ListText(matches); });
        if (matches.empty()) return ReturnText(call, "{}");
        return ReturnText(call, base::ToJsonText(base::Json{{"matches", matches}}));
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

// The context is not used: the functions need no root folder, and their shared state is the
// process-wide cache. The lambdas capture nothing for the same reason.
void registerWASMRegExHostFuncs(const HostContext&) {
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("newRegex", HostFunc([](HostCall& c, U pattern) { return host::NewRegex(c, pattern); }), "",
      "");
  Put("regexMatch",
      HostFunc([](HostCall& c, U pattern, U text) { return host::RegexMatch(c, pattern, text); }),
      "", "");
  Put("regexMatchAll", HostFunc([](HostCall& c, U pattern, U text) {
        return host::RegexMatchAll(c, pattern, text);
      }),
      "", "");
}

}  // namespace genemanager
