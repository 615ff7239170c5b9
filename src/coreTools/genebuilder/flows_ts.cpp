#include "coreTools/genebuilder/flows_ts.h"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/paths.h"
#include "flowmanager/flow_file.h"
#include "schemas/base64.h"

namespace genebuilder {
namespace {

constexpr std::string_view kHeader =
    "// This file is auto-generated. Do not edit directly.\n"
    "import * as Orlune from \"@orlune/sdk/assembly/index\";\n"
    "\n"
    "// Flows are read from flow folder and generated into this file during gene build "
    "process.\n"
    "\n"
    "export const Flows: Orlune.FlowClass[] = [];\n"
    "\n"
    "function __initFlows(): void {\n";

constexpr std::string_view kTrailer =
    "}\n"
    "\n"
    "// Initialize and register flows at module load time.\n"
    "__initFlows();\n"
    "Orlune.Module.Flows = Flows;\n";

std::string Base64(std::string_view text) {
  return schemas::EncodeBase64(schemas::Bytes(text.begin(), text.end()));
}

std::string OrDefault(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = base::TrimSpace(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Only the stored form is read: loading the flow would register the providers its file
// lists, and a build must not change the application's provider list.
std::optional<std::string> Block(const std::string& file_name, const std::string& content, int k) {
  auto flow = flowmanager::ParseFlowDocument(content);
  if (!flow.ok()) return std::nullopt;
  const std::string f = "f" + std::to_string(k);
  const auto field = [&](std::string_view member, std::string_view value) {
    return "\t\t" + f + "." + std::string(member) + " = \"" + Base64(value) + "\";\n";
  };
  return "\t// " + file_name + "\n\t{\n\t\tlet " + f + " = new Orlune.FlowClass();\n" +
         field("Version", OrDefault(flow->version, "0.0.0")) +
         field("Name", OrDefault(flow->name, "Unnamed Flow")) +
         field("Description", OrDefault(flow->description, "No description provided.")) +
         field("FlowDefinition", content) + "\t\tFlows.push(" + f + ");\n\t}\n";
}

class FlowFilesWalk {
 public:
  explicit FlowFilesWalk(const base::RootedDir& root) : root_(root) {}

  base::Status Folder(const std::string& rel) {
    base::Fd dir = TRY(root_.OpenAt(rel, O_RDONLY | O_DIRECTORY));
    std::vector<std::string> names;
    if (const int err = base::ReadFolderNames(dir.get(), names); err != 0) {
      return OsError("readdirent", root_.Full(rel), err);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string child = rel + "/" + name;
      const struct stat st = TRY(root_.Lstat(child));
      if (S_ISDIR(st.st_mode)) {
        TRY(Folder(child));
      } else if (name.ends_with(kFlowSuffix)) {
        File(child, name);
      }
    }
    return base::Ok();
  }

  std::vector<std::string> blocks;

 private:
  void File(const std::string& rel, const std::string& name) {
    auto fd = root_.OpenAt(rel, O_RDONLY);
    if (!fd.ok()) return;
    auto content = ReadAll(fd->get(), root_.Full(rel), kMaxModuleRead);
    if (!content.ok()) return;
    if (auto block = Block(name, *content, static_cast<int>(blocks.size()))) {
      blocks.push_back(std::move(*block));
    }
  }

  const base::RootedDir& root_;
};

}  // namespace

base::Result<std::string> FlowsTsText(const std::string& project_dir) {
  auto root = base::RootedDir::Open(project_dir, false);
  if (!root.ok()) return base::Error("walking flows dir: " + root.error().message());
  FlowFilesWalk walk(*root);
  if (auto walked = walk.Folder("flows"); !walked.ok()) {
    return base::Error("walking flows dir: " + walked.error().message());
  }
  std::string text(kHeader);
  for (std::size_t i = 0; i < walk.blocks.size(); ++i) {
    if (i > 0) text += "\n";
    text += walk.blocks[i];
  }
  return text + std::string(kTrailer);
}

base::Status GenerateFlowsTS(GeneProject& p) {
  const std::string text = TRY(FlowsTsText(p.dir()));
  auto root = base::RootedDir::Open(p.dir(), false);
  if (!root.ok()) return base::Error("writing flows.ts: " + root.error().message());
  TRY(CheckProjectBounds(*root, kFlowsTs, text.size()));
  if (auto written = WriteBeneath(*root, kFlowsTs, text, 0644); !written.ok()) {
    return base::Error("writing flows.ts: " + written.error().message());
  }
  p.FileChanged(root->Full(kFlowsTs));
  return base::Ok();
}

}  // namespace genebuilder
