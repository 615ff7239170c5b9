// The records of the chat-completions endpoint of the Mistral service: the
// configuration a client starts from, the request it sends and the answers
// it reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "providers/openai/wire.h"
#include "schemas/chat.h"

namespace mistral {

// A client's generation defaults. Every JSON key is always written.
struct Params {
  double temperature = 0;
  double top_p = 0;
  std::int64_t max_tokens = 0;
  std::int64_t n = 0;
  std::vector<std::string> stop_words;
};

base::OrderedJson ParamsToJson(const Params& params);
base::Result<Params> ParamsFromJson(const base::Json& j);

// One client's settings. The key is never written to JSON.
struct Config {
  std::string base_url;
  std::string chat_endpoint;
  // Kept with the config; listing always asks "/v1/models" under the base.
  std::string models_url;
  std::string model_name;
  std::string api_key;
  std::shared_ptr<const Params> default_params;  // none: no defaults
};

// "base_url", "chat_endpoint", "models_url", "model", "default_params";
// reading takes "api_key" too.
base::OrderedJson ConfigToJson(const Config& config);
base::Result<Config> ConfigFromJson(const base::Json& j);

// ---- The request ----

struct ImageURL {
  std::string url;
  std::string detail;  // left out when empty
};

// {"type": "text", "text"} or {"type": "image_url", "image_url"}.
struct ContentPartOut {
  std::string type;
  std::string text;
  std::optional<ImageURL> image_url;
};

struct FunctionCallOut {
  std::string name;
  std::string arguments;
};

// All three keys are always written, an empty type included.
struct ToolCallOut {
  std::string id;
  std::string type;
  FunctionCallOut function;
};

// One request message; its content is a text (possibly empty) or a list of parts.
struct MultimodalMessage {
  std::string role;
  std::variant<std::string, std::vector<ContentPartOut>> content;
  std::string name;
  std::vector<ToolCallOut> tool_calls;
  std::string tool_call_id;
};

// The request body, keys in this order. "model" and "messages" are always
// written; an absent optional stays out and a present one is sent, zero
// included, so a caller can ask for a temperature of 0.
struct ChatRequest {
  std::string model;
  std::vector<MultimodalMessage> messages;
  std::vector<schemas::Tool> tools;
  base::Json tool_choice;  // null when absent
  std::optional<bool> parallel_tool_calls;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::int64_t> n;
  std::vector<std::string> stop_words;
  bool stream = false;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<std::int64_t> random_seed;
  bool safe_prompt = false;
  base::Json response_format;  // null when absent
};

base::OrderedJson ToJson(const ChatRequest& request);

// ---- The answers ----

struct Choice {
  std::int64_t index = 0;
  schemas::ChatMessage message;
  std::string finish_reason;
};

struct ChatCompletion {
  std::string id;
  std::int64_t created = 0;
  std::string model;
  std::vector<Choice> choices;
  openai::Usage usage;  // zero when missing
};

// A known key whose value has another JSON type fails; unknown keys are
// ignored. A message's "content" may be a text or a list of chunks; the texts
// of its "text" chunks are the content (thinking and other chunks are not part
// of the answer). A streamed chunk reads as the chat-completions chunk of
// openai/wire.h, content lists included (openai::ParseStreamEvent); the
// service puts the answer's token counts on its last one.
base::Result<ChatCompletion> ParseChatCompletion(std::string_view text);

}  // namespace mistral
