#include "flowmanager/blocks/genimage_block.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "flowmanager/blocks/genimage_copies.h"
#include "flowmanager/blocks/genimage_sizes.h"
#include "flowmanager/blocks/icons.h"
#include "providers/registry.h"

namespace flowmanager::blocks {
namespace {

const std::vector<TypeConnection>& InputKinds() {
  static const std::vector<TypeConnection> kinds{ConnectionTypeDefault, ConnectionTypeLLMMessage};
  return kinds;
}

const std::vector<TypeConnection>& OutputKinds() {
  static const std::vector<TypeConnection> kinds{ConnectionTypeDefault, ConnectionTypeLLMMessage,
                                                 ConnectionTypeErrorImageGeneration};
  return kinds;
}

std::string Text(const ValueMap& params, std::string_view key) {
  const Value* value = Find(params, key);
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr ? *text : "";
}

// A float truncated toward zero, an integer as it is; anything else, and a
// float beyond the integer range, gives the default.
std::int64_t ReadTimeout(const Value* value) {
  if (value == nullptr) return kDefaultGenImageTimeoutSeconds;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  if (const auto* d = value->get_if<double>()) {
    const double t = std::trunc(*d);
    if (std::isfinite(t) && t > -9.2e18 && t < 9.2e18) return static_cast<std::int64_t>(t);
  }
  return kDefaultGenImageTimeoutSeconds;
}

base::Result<providers::LLMProviderPtr> ProviderLayerClient(const std::string& provider,
                                                            const std::string& model) {
  return providers::DefaultRegistry().NewClient(provider, model);
}

StudioBlockTemplateField Field(std::string_view name, std::string_view label,
                               std::string_view input_type, std::string_view placeholder,
                               std::int64_t rows = 0, std::vector<std::string> options = {}) {
  return StudioBlockTemplateField{.name = std::string(name),
                                  .label = std::string(label),
                                  .input_type = std::string(input_type),
                                  .placeholder = std::string(placeholder),
                                  .options = std::move(options),
                                  .rows = rows,
                                  .editable = true};
}

}  // namespace

ParamsPtr GenImageStoredParameters(const ValueMap* parameters) {
  auto copy = std::make_shared<ValueMap>(parameters != nullptr ? *parameters : ValueMap{});
  ValueMap& out = *copy;
  out["size"] = NormalizeRequestedImageSize(Text(out, "size"));
  out["response_format"] = NormalizeResponseFormat(Text(out, "response_format"));
  const std::string prefix(base::TrimSpace(Text(out, "save_filename_prefix")));
  if (prefix.empty()) {
    out.erase("save_filename_prefix");
  } else {
    out["save_filename_prefix"] = prefix;
  }
  TextList spaces = DedupeStringSlice(ParseStringSlice(Find(out, "save_to_dataspaces")));
  if (spaces.empty()) {
    out.erase("save_to_dataspaces");
  } else {
    out["save_to_dataspaces"] = std::move(spaces);
  }
  return copy;
}

BlockGenImage::BlockGenImage(std::string name, std::string description, const ParamsPtr& parameters,
                             ImageClientMaker make_client)
    : BlockBase(std::move(name), std::move(description), BlockTypeGenImage,
                GenImageStoredParameters(parameters.get()), kGenImageIcon),
      make_client_(make_client ? std::move(make_client) : ProviderLayerClient) {
  const ValueMap& stored = *GetBlockDefinition().GetParametersDefinition();
  settings_.provider_name = Text(stored, "provider_name");
  settings_.model = Text(stored, "model");
  settings_.quality = Text(stored, "quality");
  settings_.style = Text(stored, "style");
  settings_.size = Text(stored, "size");
  settings_.response_format = Text(stored, "response_format");
  settings_.save_filename_prefix = Text(stored, "save_filename_prefix");
  if (const Value* spaces = Find(stored, "save_to_dataspaces")) {
    if (const auto* list = spaces->get_if<TextList>()) settings_.save_to_dataspaces = *list;
  }
  settings_.timeout = ReadTimeout(Find(stored, "timeout"));
}

std::vector<TypeConnection> BlockGenImage::GetAllowedInputConnections() const {
  return InputKinds();
}

std::vector<TypeConnection> BlockGenImage::GetAllowedOutputConnections() const {
  return OutputKinds();
}

bool BlockGenImage::ValidInputConnection(TypeConnection kind) const {
  return GenImageAcceptsInput(kind);
}

bool BlockGenImage::ValidOutputConnection(TypeConnection kind) const {
  return GenImageSendsOutput(kind);
}

bool GenImageAcceptsInput(TypeConnection kind) {
  return std::ranges::find(InputKinds(), kind) != InputKinds().end();
}

bool GenImageSendsOutput(TypeConnection kind) {
  return std::ranges::find(OutputKinds(), kind) != OutputKinds().end();
}

base::Result<std::string> BlockGenImage::Serialize() const {
  base::OrderedJson out = RecordJson();
  out["provider_name"] = settings_.provider_name;
  out["model"] = settings_.model;
  auto put_text = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  put_text("size", settings_.size);
  put_text("quality", settings_.quality);
  put_text("style", settings_.style);
  put_text("response_format", settings_.response_format);
  put_text("save_filename_prefix", settings_.save_filename_prefix);
  if (!settings_.save_to_dataspaces.empty())
    out["save_to_dataspaces"] = settings_.save_to_dataspaces;
  out["timeout"] = settings_.timeout;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewGenImageBlockFromParams(const std::string& name,
                                                  const std::string& description,
                                                  ParamsPtr parameters) {
  return BlockPtr(std::make_shared<BlockGenImage>(name, description, parameters));
}

StudioBlockDefinition GenImagePaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "generate_image";
  entry.label = "Generate Image";
  entry.description = "Generates an image from a text prompt using AI image generation";
  entry.node_template = StudioBlockTemplate{
      .class_name = "studio-node-genimage",
      .header = "Generate Image",
      .provider_field = "provider_name",
      .model_field = "model",
      .fields =
          {
              Field("name", "Name", "input", "Block name"),
              Field("description", "Description", "textarea", "Short description", 2),
              Field("provider_name", "Provider", "provider", "Select provider"),
              Field("model", "Model", "model", "Select model (e.g., dall-e-3)"),
              Field("size", "Size", "input", "1024x1024"),
              Field("quality", "Quality", "input", "standard or hd"),
              Field("style", "Style", "input", "vivid or natural"),
              Field("response_format", "Response Format", "select", "Select response format", 0,
                    {"url", "b64_json"}),
              Field("save_filename_prefix", "Saved copy prefix", "input", "generated-image"),
              Field("save_to_dataspaces", "Save a copy to dataspaces", "dataspace-selection", ""),
              Field("timeout", "Timeout (seconds)", "input", "60"),
          },
  };
  entry.allowed_input_connections = NewStudioBlockConnectorsFromSlice(InputKinds());
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice(OutputKinds());
  return entry;
}

}  // namespace flowmanager::blocks
