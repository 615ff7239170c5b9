// The Generate Image block: turns the text of the message that reaches it into
// one picture through the image face of its provider's client, scales it back
// to the requested size when the provider had to be asked for a larger one,
// optionally saves copies into data spaces, and passes on an LLM message whose
// content is the picture. Every failure becomes a message on the Image
// Generation error connection; Execute itself never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"
#include "providers/llm_provider.h"

namespace flowmanager::blocks {

// A new client for a provider and model; the provider layer's own by default.
using ImageClientMaker = std::function<base::Result<providers::LLMProviderPtr>(
    const std::string& provider, const std::string& model)>;

// Seconds for the generation and the download together when none are set.
inline constexpr std::int64_t kDefaultGenImageTimeoutSeconds = 60;

struct GenImageSettings {
  std::string provider_name;
  std::string model;
  std::string size;  // normalised, "1024x1024" when unset
  std::string quality;
  std::string style;
  std::string response_format;  // "url" or "b64_json"
  std::string save_filename_prefix;
  TextList save_to_dataspaces;
  std::int64_t timeout = kDefaultGenImageTimeoutSeconds;  // 0 or below means the default

  // Never fails: the size and response format normalized, the file prefix
  // trimmed, the dataspace list deduplicated; a member of another kind gives
  // its default.
  static GenImageSettings FromJson(const base::OrderedJson& parameters);
};

class BlockGenImage : public BlockBase {
 public:
  // Keeps a copy of the table normalised to `settings` as its definition,
  // never the caller's table.
  BlockGenImage(std::string name, std::string description, const ParamsPtr& parameters,
                GenImageSettings settings, ImageClientMaker make_client = {});
  // Reads the settings from `parameters` first.
  BlockGenImage(std::string name, std::string description, const ParamsPtr& parameters,
                ImageClientMaker make_client = {});

  // Runs one generation; may run on several threads at once, each with its own
  // client, deadline and picture.
  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  std::vector<TypeConnection> GetAllowedOutputConnections() const override;
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection kind) const override;
  bool ValidOutputConnection(TypeConnection kind) const override;

  const GenImageSettings& Settings() const { return settings_; }

 private:
  struct Failure;
  struct Image;
  struct Run;

  ExecuteResult Generate(Run& run);
  ExecuteResult Fail(const Run& run, Failure failure) const;
  MessagePtr SuccessMessage(const Run& run, Image image, const std::string& revised_prompt) const;

  GenImageSettings settings_;
  ImageClientMaker make_client_;
};

// The parameters as the kind keeps them (a new table): size, response format,
// file prefix and dataspace list as `settings` has them, the last two left out
// when empty.
ParamsPtr GenImageStoredParameters(const ValueMap* parameters, const GenImageSettings& settings);

// The stored parameters with the same members put in their normal form, the
// members by key bytes as the Studio has always saved the kind.
base::OrderedJson ToJson(const GenImageSettings& settings, const base::OrderedJson& parameters);

bool GenImageAcceptsInput(TypeConnection kind);
bool GenImageSendsOutput(TypeConnection kind);

// Never fails.
base::Result<BlockPtr> NewGenImageBlockFromParams(const std::string& name,
                                                  const std::string& description,
                                                  ParamsPtr parameters);

StudioBlockDefinition GenImagePaletteEntry();

}  // namespace flowmanager::blocks
