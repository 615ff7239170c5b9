// The page's canvas edits stay in the page until the canvas is converted as a whole; these
// only check what the page sends, so that it can keep a node or edge the service refuses.
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

// "Present" is a length of one or more: a text of blanks counts.
bool Present(const std::string& text) {
  return !text.empty();
}

base::Result<const PaletteBlock*> Known(const std::vector<PaletteBlock>& palette,
                                        const std::string& block_type) {
  const PaletteBlock* block = FindPaletteBlock(palette, block_type);
  if (block == nullptr) return base::Error("unknown block type: " + block_type);
  return block;
}

}  // namespace

base::Result<std::string> StudioService::NewNodeInFlow(const std::string& block_type,
                                                       const NodeSpatialData&) const {
  const auto palette = Palette(/*with_tools=*/false);
  const PaletteBlock* block = TRY(Known(palette, block_type));
  return "created new " + block->display_name + " node";
}

base::Result<std::string> StudioService::SaveNodeEdits(const NodeEditPayload& payload) const {
  if (!Present(payload.node_id)) return base::Error("missing node id");
  if (!Present(payload.block_type)) return base::Error("missing block type");
  const auto palette = Palette(/*with_tools=*/false);
  const PaletteBlock* block = TRY(Known(palette, payload.block_type));
  return "saved " + block->display_name + " for node " + payload.node_id;
}

base::Status StudioService::UpdateNodePosition(const std::string& node_id,
                                               const NodeSpatialData&) const {
  if (!Present(node_id)) return base::Error("missing node id");
  return base::Ok();
}

base::Status StudioService::DeleteNode(const std::string& node_id) const {
  if (!Present(node_id)) return base::Error("missing node id");
  return base::Ok();
}

base::Status StudioService::NewConnection(const std::string& id, const std::string& from,
                                          const std::string& to) const {
  if (!Present(id) || !Present(from) || !Present(to)) {
    return base::Error("missing connection parameters");
  }
  return base::Ok();
}

base::Status StudioService::DeleteConnection(const std::string& id, bool) const {
  if (!Present(id)) return base::Error("missing connection id");
  return base::Ok();
}

base::Status StudioService::SetConnectionFilter(const std::string& id, const std::string&) const {
  if (!Present(id)) return base::Error("missing connection id");
  return base::Ok();
}

}  // namespace serviceStudio
