// validate: a quick check of one project file without the toolchain: JSON decoded (and a
// manifest's required fields tested), TypeScript through the builder's own parser.
#include <fcntl.h>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "coreTools/genebuilder/ts/parse.h"

namespace genebuilder {
namespace {

// The warning names the fields in this order.
constexpr const char* kRequiredManifestFields[] = {"name", "user", "version"};

std::string ValidateJSON(const std::string& content, const std::string& shown,
                         const std::string& file_name) {
  // A syntax error and a value that is no object end in the same error result, so one return
  // reports both, and the key lookups below run on an object. "[1]" decodes but is still answered
  // as INVALID JSON.
  auto parsed = base::ParseJson(content);
  if (parsed.ok() && !parsed->is_object()) {
    parsed =
        base::Error("the JSON value is " + std::string(parsed->type_name()) + ", not an object");
  }
  if (!parsed.ok()) return "INVALID JSON in " + shown + ": " + parsed.error().message();
  // Only the last path segment is compared, so a manifest.json in any subfolder gets the field
  // test too.
  if (file_name != "manifest.json") return "OK — " + shown + " is valid JSON";
  std::string missing;
  for (const char* key : kRequiredManifestFields) {
    // A null pointer means the key is absent and is listed by its bare name. A key that is there
    // but holds no string, or only white space, gets " (empty)": {"name":5} is listed as "name
    // (empty)".
    const base::Json* v = base::FindKey(*parsed, key);
    if (v != nullptr && v->is_string() && !base::TrimSpace(v->get<std::string>()).empty()) {
      continue;
    }
    if (!missing.empty()) missing += ", ";
    missing += v == nullptr ? std::string(key) : std::string(key) + " (empty)";
  }
  if (!missing.empty()) {
    return "WARN — " + shown + ": valid JSON but missing or empty required fields: " + missing;
  }
  return "OK — " + shown + " is valid JSON with all required manifest fields";
}

std::string ValidateTypeScript(const std::string& content, const std::string& shown) {
  // The parser's fallback shows only in the shape of its result: exactly one statement, of the raw
  // kind. That is a WARN, since the file may be valid TypeScript all the same.
  const std::unique_ptr<ts::SourceFile> file = ts::Parse(content);
  if (file->statements.size() == 1 &&
      ts::As<ts::RawStatementWithLiterals>(file->statements.front().get()) != nullptr) {
    return "WARN — " + shown +
           ": the internal AST parser could not fully parse this file (it used the raw-text "
           "fallback).\nThis usually means a TypeScript construct is not yet supported by the "
           "embedded parser.\nThe file may still be valid — run 'typecheck' for a definitive "
           "type-error check.";
  }
  return "OK — " + shown + " parsed successfully (" + std::to_string(file->statements.size()) +
         " top-level statements).\nNote: this is a basic structural check. Use 'typecheck' to "
         "catch type errors.";
}

}  // namespace

// Every outcome, failures included, is returned as the answer's text. The file is opened by its
// path relative to the opened project root, while the cleaned parameter serves the messages and
// the choice of the rule.
std::string ValidateGene(GeneProject& p, const std::string& parameter) {
  if (parameter.empty()) return "Usage: operation=validate, parameter=<project-relative file path>";
  const std::string shown = base::CleanPath(parameter);
  auto placed = JoinClean(p.dir(), parameter);
  auto root = base::RootedDir::Open(base::CleanPath(p.dir()), false);
  if (!placed.ok() || !root.ok()) return "Call failed. Path must be inside the open project.";
  auto fd = root->OpenAt(placed->rel, O_RDONLY);
  // An error from opening takes the place of the content, so the checks below cover opening and
  // reading alike.
  auto content = fd.ok() ? ReadAll(fd->get(), placed->full, kMaxAnswerRead) : std::move(fd).error();
  // Tested before the general read error, so that a path found to lead outside only on opening
  // gets the same answer as one refused by JoinClean.
  if (!content.ok() && content.error().Is(base::kOutsideRoot)) {
    return "Call failed. Path must be inside the open project.";
  }
  if (!content.ok()) return "Could not read file: " + content.error().message();
  const std::size_t slash = shown.rfind('/');
  const std::string name = slash == std::string::npos ? shown : shown.substr(slash + 1);
  // The suffix test is case-sensitive: "Data.JSON" gets no JSON check and falls through to the
  // size answer.
  if (name.ends_with(".json")) return ValidateJSON(*content, shown, name);
  if (name.ends_with(".ts")) return ValidateTypeScript(*content, shown);
  return "OK — " + shown + " exists (" + std::to_string(content->size()) +
         " bytes; no validation rule for this file type)";
}

}  // namespace genebuilder
