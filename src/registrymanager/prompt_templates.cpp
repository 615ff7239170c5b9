/*
 * Turns text files into prompts whose "{{name}}" placeholders are filled in on request.
 * LoadPromptsFromDir lists a folder, sorts the names, and for each usable file derives a
 * description and a parameter list before giving the text to the prompt's handler. The handler
 * fills the template from the arguments of each request, so later edits to the file do not reach a
 * registered prompt. A file that cannot be used is skipped, and loading goes on with the next.
 */
#include "registrymanager/prompt_templates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "base/path.h"
#include "base/utf8.h"
#include "registrymanager/config.h"

namespace registrymanager {
namespace {

constexpr std::string_view kFacility = "registrymanager";

// The cast matters for bytes above 127: plain char may be signed, and isalpha is undefined for
// negative values other than EOF.
bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsPromptFile(const std::string& name) {
  const std::string lower = Lower(name);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".txt") == 0 &&
         lower != "readme.txt";
}

base::Json GetPromptResult(const std::string& text, const base::Json& request) {
  std::map<std::string, std::string> args;
  if (const base::Json* a = base::FindKey(request, "arguments"); a != nullptr && a->is_object()) {
    for (auto it = a->begin(); it != a->end(); ++it) {
      // Arguments that are not strings are dropped, so a number sent for "{{n}}" leaves that
      // placeholder in the text.
      if (it.value().is_string()) args[it.key()] = it.value().get<std::string>();
    }
  }
  return base::Json{
      {"messages",
       base::Json::array({{{"role", "user"},
                           {"content", {{"type", "text"}, {"text", FillTemplate(text, args)}}}}})}};
}

}  // namespace

std::vector<schemas::MCPToolParam> ExtractTemplateParams(std::string_view text) {
  std::vector<schemas::MCPToolParam> params;
  std::set<std::string, std::less<>> seen;
  // The search moves on by one character, not past the braces, so "{{{{inner}}}}" fails at 0 and 1
  // and matches "inner" at 2.
  for (std::size_t i = text.find("{{"); i != std::string_view::npos; i = text.find("{{", i + 1)) {
    std::size_t j = i + 2;
    if (j >= text.size() || !IsNameStart(text[j])) continue;
    while (j < text.size() && IsNameChar(text[j]))
      ++j;
    if (text.substr(j, 2) != "}}") continue;
    std::string name(text.substr(i + 2, j - i - 2));
    if (!seen.insert(name).second) continue;
    schemas::MCPToolParam p;
    p.name = name;
    p.description = name;
    p.required = true;
    params.push_back(std::move(p));
  }
  return params;
}

std::string FirstLine(std::string_view text) {
  // At most ten pieces: the tenth holds the rest of the text.
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  // Stops after nine cuts, so newlines beyond the ninth stay inside the last piece and survive if
  // that piece is the one returned.
  for (auto nl = rest.find('\n'); pieces.size() < 9 && nl != std::string_view::npos;
       nl = rest.find('\n')) {
    pieces.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  pieces.push_back(rest);
  for (std::string_view piece : pieces) {
    std::string_view line = base::TrimSpace(piece);
    if (line.empty()) continue;
    if (line.size() <= 200) return std::string(line);
    return std::string(line.substr(0, 200)) + "\u2026";
  }
  return "";
}

std::string FillTemplate(std::string_view text, const std::map<std::string, std::string>& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "{{") == 0) {
      const std::size_t close = text.find("}}", i + 2);
      if (close != std::string_view::npos) {
        // The text between the braces is looked up as it is, without the name rule of
        // ExtractTemplateParams, so "{{ a }}" needs an argument named " a ".
        auto it = args.find(std::string(text.substr(i + 2, close - i - 2)));
        if (it != args.end()) {
          out += it->second;
          i = close + 2;
          continue;
        }
      }
    }
    // Without a match, one character is copied and the scan resumes at the next. In "{{{x}}" the
    // name "{x" is unknown, so "{" goes out and "{{x}}" is then found.
    out += text[i++];
  }
  return out;
}

void LoadPromptsFromDir(const std::string& dir, Registries& registries,
                        auditmanager::EventLog& log) {
  if (base::TrimSpace(dir).empty()) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    (void)log.LogEvent(
        kFacility, "warn", "could not read prompts directory",
        {"path", dir, "error", std::string("open ") + dir + ": " + std::strerror(errno)});
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting settles which file wins a shared prompt name:
  // "Notes.TXT" comes before "Notes.txt" in byte order.
  std::sort(names.begin(), names.end());

  int count = 0;
  for (const auto& name : names) {
    const std::string path = base::JoinPath({dir, name});
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (!IsPromptFile(name)) continue;
    auto content = base::ReadFile(path);
    if (!content.ok()) {
      (void)log.LogEvent(kFacility, "warn", "could not read prompt file",
                         {"path", path, "error", content.error().message()});
      continue;
    }
    if (base::TrimSpace(*content).empty()) {
      (void)log.LogEvent(kFacility, "warn", "skipping empty prompt file", {"path", path});
      continue;
    }
    schemas::MCPPrompt prompt;
    prompt.name = name.substr(0, name.rfind('.'));
    prompt.title = prompt.name;
    prompt.description = FirstLine(*content);
    prompt.parameters = ExtractTemplateParams(*content);
    // This moves the text out of content, so the description and parameters must be taken before
    // it. The handler then owns the text and depends on nothing local to this loop.
    prompt.handler = [text = std::move(content).value()](
                         const base::ContextPtr&,
                         const base::Json& request) -> base::Result<base::Json> {
      return GetPromptResult(text, request);
    };
    const std::string prompt_name = prompt.name;
    if (!registries.RegisterPrompt(std::move(prompt))) {
      (void)log.LogEvent(kFacility, "warn", "prompt name already registered, skipping file",
                         {"name", prompt_name, "path", path});
      continue;
    }
    ++count;
  }
  if (count > 0) {
    (void)log.LogEvent(kFacility, "info", "loaded prompts from disk", {"count", count, "dir", dir});
  }
}

void LoadPromptsFromDir() {
  std::string dir;
  {
    // The folder name is copied under the lock, which is released before the slower directory and
    // file reads.
    std::shared_lock lock(ConfigLock());
    dir = CurrentConfig().prompts_dir;
  }
  LoadPromptsFromDir(dir);
}

}  // namespace registrymanager
