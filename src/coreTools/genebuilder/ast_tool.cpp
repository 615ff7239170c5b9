// "ast": reads and edits the cached syntax trees of the project's TypeScript files. Every
// edit is made to the cached tree, which is then indexed again and printed over its file.
#include <fcntl.h>

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/ast_edit.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "platform/unicode/unicode.h"

namespace genebuilder {
namespace {

// Bounds the answer of "find" over all files together, not for each file.
constexpr std::size_t kFindCap = 100;

// The "data" object; a member of another JSON type than asked for counts as absent.
class ASTData {
 public:
  explicit ASTData(base::Json object) : json_(std::move(object)) {}

  // Keeps an absent member apart from an empty text. Exact and Trimmed give up that difference and
  // return an empty string for both.
  std::optional<std::string> Text(const char* key) const {
    const base::Json* v = base::FindKey(json_, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  std::string Exact(const char* key) const { return Text(key).value_or(""); }
  // For ids, names and other keywords. Source text goes through Exact instead, where leading and
  // trailing space matters.
  std::string Trimmed(const char* key) const { return std::string(base::TrimSpace(Exact(key))); }
  // The pointer leads into json_, so it must not outlive this object.
  const base::Json* Number(const char* key) const {
    const base::Json* v = base::FindKey(json_, key);
    return v != nullptr && v->is_number() ? v : nullptr;
  }
  // Three outcomes are needed here: an absent flag leaves a node as it is, while false is a value
  // to set.
  std::optional<bool> Bool(const char* key) const {
    const base::Json* v = base::FindKey(json_, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }

 private:
  base::Json json_;
};

std::string Failed(const std::string& why) {
  return "Call failed: " + why;
}

std::string Lower(std::string_view text) {
  return platform::unicode::ToLower(base::TrimSpace(text));
}

// The answer about node `id` of `state`; "full" answers the whole index instead.
std::string NodeAnswer(const ASTFileState& state, const std::string& id, bool full = false) {
  // The keys are added in alphabetical order by hand, since the ordered JSON type keeps the order
  // of insertion. A new key belongs at its sorted place.
  base::OrderedJson out;
  const IndexedAST& index = state.indexed;
  const auto it = index.nodes.find(id);
  if (full) out["ast"] = ToJson(index);
  out["currentId"] = state.current_id;
  if (!full && it == index.nodes.end()) out["error"] = "unknown node id";
  out["file"] = state.file;
  if (!full && it != index.nodes.end()) out["node"] = ToJson(it->second);
  if (!full && it == index.nodes.end()) out["requestedId"] = id;
  out["rootId"] = index.root_id;
  return base::ToJsonText(out);
}

std::string CurrentOrRoot(const ASTFileState& state) {
  return state.current_id.empty() ? state.indexed.root_id : state.current_id;
}

// The node an edit names: "id", else the cursor, else the root.
std::string TargetId(const ASTFileState& state, const ASTData& data) {
  const std::string id = data.Trimmed("id");
  return id.empty() ? CurrentOrRoot(state) : id;
}

// Null for an id that is not in the current index. Ids of removed nodes stay in id_by_node so that
// their numbers aren't used again, but they no longer lead to a node here.
ts::Node* NodeOf(const ASTFileState& state, const std::string& id) {
  const auto it = state.node_by_id.find(id);
  return it == state.node_by_id.end() || !state.indexed.nodes.contains(id) ? nullptr : it->second;
}

// The keywords are tested before ids, and they can't collide with them because ids are "n" and
// digits. Any other text is looked up as an id, and an unknown one is answered with an error field
// instead of a failure text.
std::string Read(const ASTFileState& state, const ASTData& data) {
  std::string selector = data.Trimmed("selector");
  if (selector.empty() || selector == "current") return NodeAnswer(state, CurrentOrRoot(state));
  if (selector == "root") return NodeAnswer(state, state.indexed.root_id);
  if (selector == "full") return NodeAnswer(state, "", true);
  return NodeAnswer(state, selector);
}

// The child position of "down": the JSON number cut toward zero, within the children.
std::size_t ChildIndex(const ASTData& data, std::size_t children) {
  // Needs at least one child, because children - 1 would wrap around at zero. With three children,
  // 1.9 gives 1, -4 gives 0 and 7 gives 2. A missing index means the first child.
  const base::Json* n = data.Number("childIndex");
  double wanted = n == nullptr ? 0.0 : std::trunc(n->get<double>());
  // Clamped while still a double: converting a negative or too large double to an unsigned integer
  // is undefined.
  wanted = std::clamp(wanted, 0.0, static_cast<double>(children - 1));
  return static_cast<std::size_t>(wanted);
}

std::string Navigate(ASTFileState& state, const ASTData& data) {
  const std::string direction = data.Trimmed("direction");
  if (direction.empty()) return Failed("data.direction is required for ast navigate.");
  const auto& nodes = state.indexed.nodes;
  std::string at = CurrentOrRoot(state);
  // A cursor that is not in the index falls back to the root, so the at() below doesn't throw.
  if (!nodes.contains(at)) at = state.indexed.root_id;
  const ASTNodeInfo& here = nodes.at(at);
  std::string to;
  if (direction == "up") {
    to = here.parent_id;
  } else if (direction == "down") {
    if (!here.child_ids.empty()) to = here.child_ids[ChildIndex(data, here.child_ids.size())];
  } else if (direction == "prev") {
    to = here.prev_sibling_id;
  } else if (direction == "next") {
    to = here.next_sibling_id;
  } else if (direction == "root") {
    to = state.indexed.root_id;
  } else {
    return Failed("unknown navigate direction " + base::Quote(direction));
  }
  // A move with no target, such as "up" at the root or "next" at the last child, leaves the cursor
  // where it was and still answers with that node.
  state.current_id = to.empty() ? at : to;
  return NodeAnswer(state, state.current_id);
}

// The id stays good for the answer after the tree is indexed again, because the node object is
// edited in place and keeps its serial.
std::string Update(GeneProject& p, ASTFileState& state, const ASTData& data) {
  const std::string id = TargetId(state, data);
  ts::Node* node = NodeOf(state, id);
  if (node == nullptr) return Failed("unknown node id " + base::Quote(id));
  const ASTUpdate update{data.Exact("text"), data.Exact("name"), data.Exact("leadingComment"),
                         data.Exact("trailingComment"), data.Bool("optional")};
  if (auto done = UpdateASTNode(*node, update); !done.ok()) return Failed(done.error().message());
  if (auto saved = p.ASTReindexAndPersist(&state, ""); !saved.ok()) {
    return Failed("failed to persist AST update: " + saved.error().message());
  }
  return NodeAnswer(state, id);
}

std::string Delete(GeneProject& p, ASTFileState& state, const ASTData& data) {
  const std::string id = TargetId(state, data);
  // Refused up front, since the root has no parent to take it out of.
  if (id == state.indexed.root_id) return Failed("cannot delete root node.");
  ts::Node* node = NodeOf(state, id);
  if (node == nullptr) return Failed("unknown node id " + base::Quote(id));
  // Copied rather than referenced, as the id is still needed after the tree has been indexed
  // again.
  const std::string parent_id = state.indexed.nodes.at(id).parent_id;
  ts::Node* parent = NodeOf(state, parent_id);
  // On refusal nothing has changed, so `node` may still be read for the message. After a
  // successful removal it must not be used any more, as its owner has let go of it.
  if (parent == nullptr || !RemoveChildFromParent(*parent, *node)) {
    return Failed("delete not supported for parent=" +
                  (parent ? ASTTypeText(*parent) : std::string("<nil>")) +
                  " child=" + ASTTypeText(*node));
  }
  // The cursor may have been on the removed node or below it, so it moves to the parent, which is
  // still in the tree.
  state.current_id = parent_id;
  if (auto saved = p.ASTReindexAndPersist(&state, parent_id); !saved.ok()) {
    return Failed("failed to persist AST delete: " + saved.error().message());
  }
  return NodeAnswer(state, state.current_id);
}

std::string Create(GeneProject& p, ASTFileState& state, const ASTData& data) {
  std::string parent_id = data.Trimmed("parentId");
  // Unlike "update" and "delete", a missing id means the root here and not the cursor.
  if (parent_id.empty()) parent_id = state.indexed.root_id;
  ts::Node* parent = NodeOf(state, parent_id);
  if (parent == nullptr) return Failed("unknown parentId " + base::Quote(parent_id));
  const ASTCreate create{data.Trimmed("kind"), data.Trimmed("name"), data.Exact("typeText"),
                         data.Exact("initializerText"), data.Exact("snippet")};
  auto stmts = ParseSnippetToStmts(create);
  if (!stmts.ok()) return Failed(stmts.error().message());
  // Taken before the list is handed over, because appending may empty it. The statement object
  // itself lives on in the tree, so its serial can still be read afterwards.
  const ts::Node* first = stmts->front().get();
  if (!AppendStatements(*parent, *stmts)) {
    return Failed("cannot insert statement into parent kind " + ASTTypeText(*parent));
  }
  // Indexing and saving are separate steps here: the new statement has no id until the tree is
  // indexed, and the cursor must point to it before the state is saved.
  p.ASTReindex(state, "");
  state.current_id = state.id_by_node.at(first->serial);
  if (auto saved = p.ASTPersist(state); !saved.ok()) {
    return Failed("failed to persist after create: " + saved.error().message());
  }
  return NodeAnswer(state, state.current_id);
}

// The key's file beneath the project, or the answer that refuses it.
struct KeyFile {
  // The opened project directory and the path below it. File access goes through this pair rather
  // than through a joined path string, so the root can refuse a path that leads outside it.
  base::RootedDir root;
  std::string rel;
};
std::variant<KeyFile, std::string> OpenKey(const GeneProject& p, const std::string& key) {
  auto placed = JoinClean(p.dir(), key);
  auto root = base::RootedDir::Open(base::CleanPath(p.dir()), false);
  if (!placed.ok() || !root.ok()) return Failed("invalid file path.");
  return KeyFile{std::move(*root), placed->rel};
}

// Separates a path that leaves the project from an ordinary I/O error. Callers answer the first
// like any other invalid path and don't pass on the error text.
bool LeadsOut(const base::Error& e) {
  return e.Is(base::kOutsideRoot);
}

// Answers with the bytes on disk, not a print of the cached tree, so it doesn't need the file to
// be loaded as a tree.
std::string GetSource(const GeneProject& p, const std::string& key) {
  auto opened = OpenKey(p, key);
  if (auto* refusal = std::get_if<std::string>(&opened)) return *refusal;
  const KeyFile& f = std::get<KeyFile>(opened);
  auto fd = f.root.OpenAt(f.rel, O_RDONLY);
  // An open error is carried over into `text`, so the two checks below cover both opening and
  // reading.
  auto text =
      fd.ok() ? ReadAll(fd->get(), f.root.Full(f.rel), kMaxAnswerRead) : std::move(fd).error();
  if (!text.ok() && LeadsOut(text.error())) return Failed("invalid file path.");
  if (!text.ok()) return Failed("failed to read file: " + text.error().message());
  base::OrderedJson out;
  out["file"] = key;
  out["source"] = *text;
  return base::ToJsonText(out);
}

// Works on the file first and on the cache last: directories, bounds, write, then a new load. The
// tree in the cache is therefore built from what was actually written.
std::string SetSource(GeneProject& p, const std::string& key, const ASTData& data) {
  // A blank "source" falls back to "content". Trimming serves only this test, and the text is
  // written exactly as given.
  std::string text = data.Exact("source");
  if (base::TrimSpace(text).empty()) text = data.Exact("content");
  if (base::TrimSpace(text).empty()) {
    return Failed("data.source is required for ast setSource (full file contents).");
  }
  auto opened = OpenKey(p, key);
  if (auto* refusal = std::get_if<std::string>(&opened)) return *refusal;
  const KeyFile& f = std::get<KeyFile>(opened);
  // Makes the directories above the file but not the last part of the path, which is the file
  // itself.
  if (auto made = f.root.MakeDirs(f.rel, 0750, /*last=*/false); !made.ok()) {
    if (LeadsOut(made.error())) return Failed("invalid file path.");
    return Failed("failed to create directory: " + made.error().message());
  }
  // Checked before the write, so text refused for its size leaves the old file contents in place.
  if (auto bounded = CheckProjectBounds(f.root, f.rel, text.size()); !bounded.ok()) {
    return Failed(bounded.error().message());
  }
  if (auto written = WriteBeneath(f.root, f.rel, text, 0600); !written.ok()) {
    if (LeadsOut(written.error())) return Failed("invalid file path.");
    return Failed("failed to write file: " + written.error().message());
  }
  // Reported before the load, so the change is known even when loading the new text fails.
  p.FileChanged(f.root.Full(f.rel));
  auto state = LoadASTForFile(f.root, f.rel);
  if (!state.ok()) return Failed("failed to read file: " + state.error().message());
  // Replaces the cached state as a whole. The answer has to use the stored object, since `state`
  // has been moved from.
  ASTFileState& stored = p.ast.files.insert_or_assign(key, std::move(*state)).first->second;
  return NodeAnswer(stored, stored.current_id);
}

struct FindFilters {
  std::string file, kind, name, text;
  // The three lower-case filters are substrings, and an empty one is found in every text, so it
  // matches all nodes. `name` is sought in the summary: "kind" set to "enum" accepts both
  // EnumDeclaration and EnumMember. The filters must already be in lower case, as only the node's
  // side is converted here.
  bool Match(const ASTNodeInfo& node) const {
    const std::string kind_l = platform::unicode::ToLower(node.kind);
    const std::string summary_l = platform::unicode::ToLower(node.summary);
    return kind_l.find(kind) != std::string::npos && summary_l.find(name) != std::string::npos &&
           (kind_l.find(text) != std::string::npos || summary_l.find(text) != std::string::npos);
  }
};

std::string Find(const ASTCache& cache, const ASTData& data) {
  // An empty cache gets an explanation instead of an empty match list, because the search covers
  // loaded files only and never loads one itself.
  if (cache.files.empty()) {
    return "ast find: no TypeScript files loaded into the AST cache. Call ast read or ast "
           "setSource first.";
  }
  const FindFilters f{data.Trimmed("file"), Lower(data.Exact("kind")), Lower(data.Exact("name")),
                      Lower(data.Exact("text"))};
  base::OrderedJson matches = base::OrderedJson::array();
  bool truncated = false;
  for (const auto& [key, state] : cache.files) {
    if (!f.file.empty() && key != f.file) continue;
    for (const auto& [id, node] : state.indexed.nodes) {
      // Tested before the next node is matched, so "truncated" says that nodes were left
      // unsearched, not that one of them would have matched.
      if (matches.size() == kFindCap) {
        truncated = true;
        break;
      }
      if (!f.Match(node)) continue;
      base::OrderedJson m;
      m["file"] = key;
      m["nodeId"] = id;
      m["kind"] = node.kind;
      m["summary"] = node.summary;
      if (!node.parent_id.empty()) m["parentId"] = node.parent_id;
      matches.push_back(std::move(m));
    }
    if (truncated) break;
  }
  // Read before the array is moved into the answer, after which its size can't be relied on.
  const std::size_t count = matches.size();
  base::OrderedJson ordered;
  ordered["matches"] = std::move(matches);
  ordered["count"] = count;
  if (truncated) ordered["truncated"] = true;
  return base::ToJsonTextIndented(ordered);
}

// The data text as an object: blank text and null give an empty one.
std::variant<base::Json, std::string> DecodeData(const std::string& text) {
  // Activities without arguments may thus come with no data at all. Other JSON values, such as an
  // array or a number, are refused, so ASTData can count on an object.
  if (base::TrimSpace(text).empty()) return base::Json::object();
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return Failed("data must be valid JSON object: " + parsed.error().message());
  if (parsed->is_null()) return base::Json::object();
  if (!parsed->is_object()) {
    return Failed("data must be valid JSON object: the JSON value is not an object");
  }
  return std::move(*parsed);
}

// An activity that writes files must be listed here. The list decides both on the exclusive
// project lock and on the refusal to touch packages.
bool Mutates(std::string_view activity) {
  return activity == "update" || activity == "delete" || activity == "create" ||
         activity == "setSource";
}

}  // namespace

// Decodes the data, picks the project lock, checks the path and only then turns to the cache. The
// inner functions rely on both locks being held and on a cleaned key.
std::string ASTTool(GeneProject& p, const std::string& parameter, const std::string& data_text) {
  const std::string activity(base::TrimSpace(parameter));
  if (activity.empty()) return Failed("ast requires a non-empty parameter (activity).");
  auto decoded = DecodeData(data_text);
  if (auto* refusal = std::get_if<std::string>(&decoded)) return *refusal;
  const ASTData data(std::move(std::get<base::Json>(decoded)));

  // Edits print over files that the file operations write too, so they hold the project
  // exclusively; the cache lock alone would let a "write" land between load and print.
  std::shared_lock read_lock(p.mu, std::defer_lock);
  // Both locks are declared without being taken, so whichever one is chosen below stays held until
  // the function returns.
  std::unique_lock write_lock(p.mu, std::defer_lock);
  if (Mutates(activity)) {
    write_lock.lock();
  } else {
    read_lock.lock();
  }
  // Handled before the path checks because "file" is optional here and serves only as a filter.
  if (activity == "find") {
    std::lock_guard lock(p.ast.mu);
    return Find(p.ast, data);
  }
  const std::string file = data.Trimmed("file");
  if (file.empty()) return Failed("data.file is required (project-relative .ts path).");
  // Cleaning comes before the checks: "a/../../x.ts" turns into "../x.ts" and is caught by its
  // prefix. It also gives "./a.ts" and "a.ts" one shared cache entry.
  const std::string key = base::CleanPath(file);
  if (key.starts_with("../") || key.starts_with("/")) return Failed("invalid data.file path.");
  // Compared in lower case, so "A.TS" passes too, while the key itself keeps its case.
  if (!Lower(key).ends_with(".ts")) {
    return Failed("data.file must end with .ts");
  }
  if (Mutates(activity) && TouchesPackages(key)) return Failed(kPackagesRefusal);

  // Needed for reading activities as well, since they run under the shared project lock yet may
  // load a tree or move the cursor. The order is the project lock first and the cache lock second,
  // as for "find".
  std::lock_guard lock(p.ast.mu);
  // These two come before the load: "setSource" may name a file that doesn't exist yet, and
  // "getSource" needs no tree.
  if (activity == "getSource") return GetSource(p, key);
  if (activity == "setSource") return SetSource(p, key, data);
  auto loaded = p.ASTGetOrLoadLocked(key);
  if (!loaded.ok()) {
    return Failed("failed to load AST for " + key + ": " + loaded.error().message());
  }
  // Points to the state inside the cache, so edits and cursor moves last beyond this call. It may
  // be used only while the cache lock is held.
  ASTFileState& state = **loaded;
  if (activity == "read") return Read(state, data);
  if (activity == "navigate") return Navigate(state, data);
  if (activity == "update") return Update(p, state, data);
  if (activity == "delete") return Delete(p, state, data);
  if (activity == "create") return Create(p, state, data);
  // Reached only after the file has been loaded, so a bad path or a failed load is reported before
  // an unknown activity.
  return Failed("unknown ast activity " + base::Quote(activity));
}

}  // namespace genebuilder
