/*
 * Turns the stored parameters of a Generate Image block into typed settings, and those settings
 * back into a parameter table, saved JSON and a Studio palette entry. Parameters enter through
 * GenImageSettings::FromJson; NormalMembers then says which members are rewritten or dropped, and
 * both the in-memory table and the JSON form follow it. The connection kinds live in two shared
 * lists that the block's getters, its checks and the palette entry read. A block built without a
 * client maker gets its clients from the provider registry.
 */
#include "flowmanager/blocks/genimage_block.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "flowmanager/blocks/genimage_copies.h"
#include "flowmanager/blocks/genimage_sizes.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"
#include "providers/registry.h"

namespace flowmanager::blocks {
namespace {

// Built once on first use and then only read, so threads can share it. The getter, the check and
// the palette entry use this one list, so a kind added here reaches all three.
const std::vector<TypeConnection>& InputKinds() {
  static const std::vector<TypeConnection> kinds{ConnectionTypeDefault, ConnectionTypeLLMMessage};
  return kinds;
}

// Same arrangement as the input kinds, plus the error kind, which a block can send but not
// receive.
const std::vector<TypeConnection>& OutputKinds() {
  static const std::vector<TypeConnection> kinds{ConnectionTypeDefault, ConnectionTypeLLMMessage,
                                                 ConnectionTypeErrorImageGeneration};
  return kinds;
}

// A float truncated toward zero, an integer as it is; anything else, and a
// float beyond the integer range, gives the default.
std::int64_t ReadTimeout(const Value* value) {
  if (value == nullptr) return kDefaultGenImageTimeoutSeconds;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  if (const auto* d = value->get_if<double>()) {
    // 90.7 becomes 90 and -3.9 becomes -3. Zero and negative values are returned as they are, not
    // replaced here.
    const double t = std::trunc(*d);
    // Casting a double outside the integer range is undefined behaviour, so the bounds stay just
    // inside the 64-bit limit of about 9.22e18. 1e300 fails them, and NaN and infinity fail
    // isfinite; all fall through to the default.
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

// The members the kind keeps in their normal form, each with its value, or
// none where the kind leaves the member out.
std::vector<std::pair<std::string, std::optional<Value>>> NormalMembers(const GenImageSettings& s) {
  // Takes both the text and the list member. The explicit std::optional<Value> gives the
  // conditional a common type with std::nullopt.
  const auto unless_empty = [](const auto& value) {
    return value.empty() ? std::nullopt : std::optional<Value>(value);
  };
  // Size and response format are always written, because FromJson fills them even when the
  // parameters have none.
  return {{"size", Value(s.size)},
          {"response_format", Value(s.response_format)},
          {"save_filename_prefix", unless_empty(s.save_filename_prefix)},
          {"save_to_dataspaces", unless_empty(s.save_to_dataspaces)}};
}

}  // namespace

GenImageSettings GenImageSettings::FromJson(const base::OrderedJson& parameters) {
  GenImageSettings s;
  // Provider, model, quality and style are taken as written, so " hd " keeps its spaces.
  s.provider_name = StoredText(parameters, "provider_name");
  s.model = StoredText(parameters, "model");
  s.quality = StoredText(parameters, "quality");
  s.style = StoredText(parameters, "style");
  s.size = NormalizeRequestedImageSize(StoredText(parameters, "size"));
  s.response_format = NormalizeResponseFormat(StoredText(parameters, "response_format"));
  s.save_filename_prefix = base::TrimSpace(StoredText(parameters, "save_filename_prefix"));
  const Value spaces = StoredMember(parameters, "save_to_dataspaces");
  // The list " notes ", "notes", "", 7.0 ends up as "notes", "7".
  s.save_to_dataspaces = DedupeStringSlice(ParseStringSlice(&spaces));
  const Value timeout = StoredMember(parameters, "timeout");
  s.timeout = ReadTimeout(&timeout);
  return s;
}

ParamsPtr GenImageStoredParameters(const ValueMap* parameters, const GenImageSettings& settings) {
  // The copy comes first so that the caller's table stays untouched and keys unknown to the
  // settings survive. A null table counts as an empty one.
  auto copy = std::make_shared<ValueMap>(parameters != nullptr ? *parameters : ValueMap{});
  for (auto& [key, value] : NormalMembers(settings)) {
    if (value) {
      (*copy)[key] = std::move(*value);
    } else {
      // A prefix of only spaces is trimmed to nothing, so its old entry has to go rather than stay
      // beside the normalised members.
      copy->erase(key);
    }
  }
  return copy;
}

base::OrderedJson ToJson(const GenImageSettings& settings, const base::OrderedJson& parameters) {
  // OrderedJson keeps insertion order, so the members pass through a sorted map and are then
  // inserted by key.
  std::map<std::string, base::OrderedJson> members;
  // Anything but an object adds no members; the result still holds the size and response format.
  if (parameters.is_object()) {
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
      members.emplace(it.key(), *it);
  }
  for (const auto& [key, value] : NormalMembers(settings)) {
    if (value) {
      members.insert_or_assign(key, ValueToJson(*value));
    } else {
      members.erase(key);
    }
  }
  base::OrderedJson out = base::OrderedJson::object();
  for (auto& [key, value] : members)
    out[key] = std::move(value);
  return out;
}

// The base is initialised before the members, so the stored table is made from `settings` before
// it is moved into settings_. An empty maker is replaced by the registry's, so make_client_ can be
// called without a check.
BlockGenImage::BlockGenImage(std::string name, std::string description, const ParamsPtr& parameters,
                             GenImageSettings settings, ImageClientMaker make_client)
    : BlockBase(std::move(name), std::move(description), BlockTypeGenImage,
                GenImageStoredParameters(parameters.get(), settings), kGenImageIcon),
      settings_(std::move(settings)),
      make_client_(make_client ? std::move(make_client) : ProviderLayerClient) {}

BlockGenImage::BlockGenImage(std::string name, std::string description, const ParamsPtr& parameters,
                             ImageClientMaker make_client)
    : BlockGenImage(std::move(name), std::move(description), parameters,
                    GenImageSettings::FromJson(ParametersJson(parameters)),
                    std::move(make_client)) {}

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

// Adds the settings to the base record. Provider, model and timeout are written even when empty or
// zero, the other settings only when they hold something.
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

// Passes no maker, so the provider layer supplies the client. An unknown provider is not noticed
// here but when the block runs.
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
  // Apart from name and description, the field names must match the keys that FromJson reads, or a
  // value typed in the Studio would not reach the settings.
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
