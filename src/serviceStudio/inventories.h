// The pure halves of the Studio's inventories, apart from where their sources live.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "schemas/chat.h"
#include "schemas/wasm_gene.h"
#include "serviceStudio/records.h"

namespace serviceStudio {

// Where the page tree keeps the avatar images, and the path the page loads them under.
inline constexpr std::string_view kAvatarFolder = "assets/blockAvatars";
inline constexpr std::string_view kAvatarURLPrefix = "/assets/blockAvatars/";

// The gene a tool came from, by registry name: whether an entry was found, and its gene
// (null for a built-in tool).
using GeneOfTool = std::function<std::pair<bool, schemas::WASMGenePtr>(const std::string&)>;

// The tools LLM blocks may use: those of the engine's own provider "internal" and names
// the page cannot show as one choice are left out; by provider, then label.
std::vector<StudioToolInfo> ToolInventory(const std::vector<schemas::Tool>& tools,
                                          const GeneOfTool& gene_of);

// The ".jpg" images directly in the avatar folder, by file name.
std::vector<IconOption> AvatarIcons(base::EmbeddedFiles files);

// The data spaces below `root` (the data folder's "Gene", made when missing): folders, after
// following links that stay inside it; names trimmed, blank and dot names left out; by
// lower-cased name. None when the folder cannot be made or read.
std::optional<std::vector<StudioDataspaceInfo>> DataspaceFolders(const std::string& root);

}  // namespace serviceStudio
