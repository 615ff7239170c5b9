// The tools, variants, data spaces and avatar images the Studio's editors offer.
#include "serviceStudio/inventories.h"

#include <algorithm>
#include <filesystem>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/tool_offer.h"
#include "platform/unicode/unicode.h"
#include "registrymanager/gene_settings.h"
#include "registrymanager/registries.h"
#include "secretsmanager/gene_vault.h"
#include "serviceStudio/palette.h"
#include "serviceStudio/studio_service.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio {
namespace {

// Names the page cannot offer as one selectable tool.
constexpr std::string_view kUnlistedNameCharacters = " !@#$%^&*()\"`'|\\/?<>";

bool Unlisted(const std::string& name, const std::string& provider) {
  return platform::unicode::ToLower(provider) == "internal" ||
         platform::unicode::ToLower(name).starts_with("internal_") ||
         name.find_first_of(kUnlistedNameCharacters) != std::string::npos;
}

std::vector<std::string> Categories(const schemas::WASMGene& gene) {
  std::vector<std::string> out;
  for (const auto& [category, letters] : gene.permissions_needed)
    if (!category.empty()) out.push_back(category);
  return out;  // a std::map walks its keys in byte order
}

bool StrictlyBelow(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path rel = path.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// An existing folder, links resolved, strictly below `root`.
bool FolderInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return !ec && std::filesystem::is_directory(real, ec) && StrictlyBelow(real, root);
}

// Strictly below `root` with the links of what exists resolved; a path that does not
// exist yet is judged by its existing part.
bool StaysInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return !ec && StrictlyBelow(real, root);
}

}  // namespace

std::vector<StudioToolInfo> ToolInventory(const std::vector<schemas::Tool>& tools,
                                          const GeneOfTool& gene_of) {
  std::vector<StudioToolInfo> out;
  for (const auto& tool : tools) {
    const std::string& name = tool.function.name;
    auto [provider, label] = SplitToolName(name);
    if (Unlisted(name, provider)) continue;
    StudioToolInfo info{name, label, provider, "", tool.function.description, {}};
    auto [found, gene] = gene_of(label);
    if (!found) std::tie(found, gene) = gene_of(name);
    if (found && gene) {
      info.gene_name = gene->name;
      info.categories = Categories(*gene);
    }
    out.push_back(std::move(info));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.provider, a.label) < std::tie(b.provider, b.label);
  });
  return out;
}

std::vector<IconOption> AvatarIcons(base::EmbeddedFiles files) {
  const std::string prefix = std::string(kAvatarFolder) + "/";
  std::vector<IconOption> out;
  for (const auto& file : files) {
    if (!file.path.starts_with(prefix)) continue;
    const std::string_view name = file.path.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string_view::npos) continue;
    if (!platform::unicode::ToLower(name).ends_with(".jpg")) continue;
    std::string_view id = name;
    for (std::string_view suffix : {".jpg", ".JPG"})
      if (id.ends_with(suffix)) id.remove_suffix(suffix.size());
    out.push_back({std::string(id), std::string(kAvatarURLPrefix) + std::string(name)});
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.image_url < b.image_url; });
  return out;
}

std::optional<std::vector<StudioDataspaceInfo>> DataspaceFolders(const std::string& root) {
  namespace fs = std::filesystem;
  if (!base::MakeDirs(root, 0750).ok()) return std::nullopt;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::directory_iterator it(real_root, ec);
  if (ec) return std::nullopt;
  std::vector<StudioDataspaceInfo> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name(base::TrimSpace(it->path().filename().string()));
    if (name.empty() || name.front() == '.') continue;
    // A link is a data space only where it leads to a folder inside this one: one leading
    // elsewhere would offer blocks a folder outside every data space. The path offered is
    // the trimmed name's, which may be another entry than the one listed, so both must
    // stay inside.
    const std::string path = base::JoinPath({root, name});
    if (!FolderInside(it->path(), real_root) || !StaysInside(path, real_root)) continue;
    out.push_back({name, name, path});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return platform::unicode::ToLower(a.label) < platform::unicode::ToLower(b.label);
  });
  return out;
}

std::optional<std::vector<StudioToolInfo>> StudioService::GetToolInventory() const {
  const auto offered = tools().GetTools();
  if (offered.empty()) return std::nullopt;
  return ToolInventory(offered, [this](const std::string& name) {
    auto [entry, found] = registries().GetMCPTool(name);
    return std::make_pair(found, entry.org_gene);
  });
}

base::Result<flowmanager::ToolOffer> StudioService::GetNodeToolOffer(const base::Json& node) const {
  // The node goes the way Save takes it, so the answer is what the saved block will offer.
  const std::string text =
      TRY(FlowToSaveFormat("default", base::Json::array({node}), base::Json::array()));
  const auto stored = TRY(flowmanager::ParseFlowDocument(text));
  return flowmanager::FlowToolOffer(stored, tools());
}

ToolVariants StudioService::GetToolVariants(const std::string& gene) const {
  return {registrymanager::ListSettingVariants(gene), gene_vault().ListSecretVariants(gene)};
}

std::optional<std::vector<StudioDataspaceInfo>> StudioService::GetDataspaceInventory() const {
  const std::string data = DataDir();
  if (data.empty()) return std::nullopt;
  return DataspaceFolders(base::JoinPath({data, "Gene"}));
}

std::vector<IconOption> StudioService::GetAvailableIcons() const {
  return AvatarIcons(options_.frontend);
}

}  // namespace serviceStudio
