// The records of the Messages endpoint: the request the adapter sends, the
// answer it reads, and the configuration a client starts from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "schemas/chat.h"

namespace anthropic {

// The service's public address, used when a provider names no base URL.
inline constexpr std::string_view kDefaultBaseURL = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultMessagesPath = "/v1/messages";
inline constexpr std::string_view kDefaultModelsPath = "/v1/models";
inline constexpr std::string_view kDefaultAPIVersion = "2023-06-01";
// Sent when neither the defaults nor the caller ask for a maximum: the
// service refuses a request without one.
inline constexpr std::int64_t kFallbackMaxTokens = 8192;

// A client's default sampling values; a zero stays out of the request.
struct Params {
  double temperature = 0;
  double top_p = 0;
  std::int64_t max_tokens = 0;
  std::vector<std::string> stop_words;
};

// 8192 tokens; no temperature, top-p or stop words.
Params DefaultParams();

// One client's configuration; the key never goes into logs or JSON.
struct Config {
  std::string base_url;
  std::string messages_path;
  std::string models_url;
  std::string model_name;
  std::string api_key;
  std::string api_version;
  // Always set on a client's config.
  std::shared_ptr<const Params> default_params;
};

// The public address, the default paths and version, DefaultParams.
Config DefaultConfig();

// "temperature", "top_p", "max_tokens", "stop_sequences", each always written.
base::OrderedJson ParamsToJson(const Params& params);
// Zero for what the object does not name.
base::Result<Params> ParamsFromJson(const base::Json& j);
// "base_url", "messages_path", "models_url", "model", "api_version",
// "default_params" (left out when absent); the key never.
base::OrderedJson ConfigToJson(const Config& config);
// Reading takes "api_key" too, as stored configurations carry it.
base::Result<Config> ConfigFromJson(const base::Json& j);

// The YAML forms: the same keys, each value left out when it is zero or
// empty. A config's key is read but never written: a written file must not
// carry the secret the provider vault keeps.
base::Result<Params> ParamsFromYAML(std::string_view yaml);
std::string ParamsToYAML(const Params& params);
base::Result<Config> ConfigFromYAML(std::string_view yaml);
std::string ConfigToYAML(const Config& config);

// ---- The request ----

struct ImageSource {
  std::string type;  // "base64" or "url"
  std::string media_type;
  std::string data;  // base64
  std::string url;
};

struct TextBlock {
  std::string text;
};
struct ImageBlock {
  ImageSource source;
};
struct DocumentBlock {
  std::string media_type;
  std::string data;  // base64
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  base::Json input;  // always an object
};
struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
};
using InputBlock =
    std::variant<TextBlock, ImageBlock, DocumentBlock, ToolUseBlock, ToolResultBlock>;

// One request message: a plain text or a list of blocks.
struct Message {
  std::string role;
  std::variant<std::string, std::vector<InputBlock>> content;
};

// The request body. An absent optional stays out; a present one is sent,
// zero included, so a caller can ask for a temperature of 0.
struct MessageRequest {
  std::string model;
  std::vector<Message> messages;
  std::int64_t max_tokens = 0;
  std::optional<std::string> system;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::vector<std::string> stop_sequences;  // left out when empty
  bool stream = false;
  std::vector<schemas::Tool> tools;  // left out when empty
  base::Json tool_choice;            // null when absent
};

// Tools as {"name", "description", "input_schema"}.
base::OrderedJson ToJson(const MessageRequest& request);

// ---- The answers ----

struct ContentBlock {
  std::string type;
  std::string text;
  std::string id;
  std::string name;
  std::string input;  // the raw JSON text of the value
};

struct Usage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct MessageResponse {
  std::string id;
  std::string model;
  std::string type;
  std::string role;
  std::vector<ContentBlock> content;
  std::string stop_reason;
  std::optional<std::string> stop_sequence;
  std::optional<Usage> usage;
};

base::Result<MessageResponse> ParseMessageResponse(std::string_view text);

// One event of a streamed answer, as the adapter reads it: texts that are not texts, numbers that
// are not whole and members that are not objects count as absent.
struct StreamEvent {
  struct Usage {
    std::optional<std::int64_t> input_tokens;
    std::int64_t output_tokens = 0;
  };
  struct Message {
    std::string id;
    std::string model;
    std::string role;
    std::optional<Usage> usage;
  };
  struct Block {
    std::string type;
    std::string id;
    std::string name;
  };
  struct Delta {
    std::string text;
    std::optional<std::string> partial_json;
    std::string stop_reason;
  };
  std::string type;
  std::string role;
  std::optional<Message> message;
  std::int64_t index = 0;
  std::optional<Block> content_block;
  std::string stop_reason;
  std::optional<Delta> delta;
  std::optional<Usage> usage;
  std::optional<std::string> error_type;  // the event is {"error": {"type": ...}}
};

// The event's data, read straight from its text. Fails for a text that is not JSON ("invalid
// JSON"), and for JSON that is not an object ("its data is JSON array").
base::Result<StreamEvent> ParseStreamEvent(std::string_view text);

// The texts of the "text" blocks, joined with nothing between them.
std::string GetTextContent(const MessageResponse& response);
// One call per "tool_use" block; its arguments are the raw input text.
std::vector<schemas::ToolCall> GetToolCalls(const MessageResponse& response);

}  // namespace anthropic
