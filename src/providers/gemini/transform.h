// From the shared chat records to a native generate-content body.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "providers/openai/wire.h"
#include "schemas/chat.h"

namespace gemini {

// One client's configuration. The key is never written anywhere.
struct Config {
  std::string base_url;
  std::string model_name;  // possibly with a leading "models/"
  std::string models_url;
  std::string api_key;
  // Sampling defaults shared with the compatible dialect; null means
  // openai::DefaultParams().
  std::shared_ptr<const openai::Params> default_params;
};

// The generate-content body: system messages joined into one instruction,
// consecutive turns of one role merged, tool results as function responses.
// Only content parts the service cannot take fail the request. A zero
// default stays out; a value the request sets is sent, zero included.
base::Result<base::OrderedJson> BuildGenerateContentRequest(const Config& config,
                                                            const schemas::ChatParams& params);

// Arguments as the service wants them: JSON as it is, blank as {}, anything
// else as a JSON string.
std::string NormalizeJSONBytes(std::string_view text);

// "AUTO", "NONE", "ANY" (also "required"), or a named function; null when the
// choice means nothing to the service.
base::OrderedJson ToolChoice(const base::Json& choice);

// "mp3" → "audio/mpeg" and the like; unknown formats follow "audio/".
std::string AudioMimeType(std::string_view format);

}  // namespace gemini
