// The records of the chat-completions endpoint: the request the adapter
// sends, the answers it reads, and the configuration a client starts from.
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
#include "schemas/chat.h"

namespace openai {

// A client's default request parameters. Every JSON key is always written;
// the YAML form leaves out what is zero, empty or absent.
struct Params {
  double temperature = 0;
  double top_p = 0;
  std::int64_t max_tokens = 0;
  std::int64_t n = 0;
  std::vector<std::string> stop_words;
  double frequency_penalty = 0;
  double presence_penalty = 0;
  std::optional<std::map<std::int64_t, double>> logit_bias;
  std::optional<std::string> user;
  std::optional<std::int64_t> seed;
  std::vector<schemas::Tool> tools;
  base::Json tool_choice;      // null when absent
  base::Json response_format;  // null when absent
};

// Temperature 0.8, top-p 1, 8192 tokens, n 1; everything else zero or absent.
Params DefaultParams();
// The defaults with what the YAML mapping names over them.
base::Result<Params> ParamsFromYAML(std::string_view yaml);
std::string ParamsToYAML(const Params& params);
base::OrderedJson ParamsToJson(const Params& params);
// The defaults with what the object names over them.
base::Result<Params> ParamsFromJson(const base::Json& j);

// One client's configuration. The key is never written to JSON.
struct Config {
  std::string base_url;
  std::string chat_endpoint;
  std::string model_name;
  std::string models_url;
  std::string api_key;
  // Always set on a client's config.
  std::shared_ptr<const Params> default_params;
};

// "base_url", "chat_endpoint", "model", "models_url", "default_params"; the
// key never. Reading takes "api_key" too, as the YAML form carries it.
base::OrderedJson ConfigToJson(const Config& config);
base::Result<Config> ConfigFromJson(const base::Json& j);
base::Result<Config> ConfigFromYAML(std::string_view yaml);

// ---- The request ----

struct ImageURL {
  std::string url;
  std::string detail;  // left out when empty
};

// Audio the model hears: base64 data and its format ("wav" or "mp3").
struct InputAudio {
  std::string data;
  std::string format;
};

// "text", "image_url" or "input_audio", with the field of that type.
struct ContentPartOut {
  std::string type;
  std::string text;
  std::optional<ImageURL> image_url;
  std::optional<InputAudio> input_audio;
};

struct FunctionCallOut {
  std::string name;
  std::string arguments;
};

struct ToolCallOut {
  std::string id;
  std::string type;
  FunctionCallOut function;
  base::Json extra_content;  // sent back exactly as it came; null when none
};

// One request message; its content is a text (possibly empty) or a list of parts.
struct MultimodalMessage {
  std::string role;
  std::variant<std::string, std::vector<ContentPartOut>> content;
  std::string name;
  std::vector<ToolCallOut> tool_calls;
  std::string tool_call_id;
};

struct AudioOutputConfig {
  std::string voice;
  std::string format;
};

// The request body. An absent optional stays out; a present one is sent,
// zero included, so a caller can ask for a temperature of 0.
struct ChatRequest {
  std::string model;
  std::vector<MultimodalMessage> messages;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::int64_t> max_completion_tokens;
  std::optional<std::int64_t> n;
  std::vector<std::string> stop_words;  // left out when empty
  bool stream = false;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<std::map<std::int64_t, double>> logit_bias;
  std::optional<std::string> user;
  std::optional<std::int64_t> seed;
  std::vector<schemas::Tool> tools;  // left out when empty
  base::Json tool_choice;            // null when absent
  std::optional<bool> parallel_tool_calls;
  base::Json response_format;  // null when absent
  bool include_usage = false;  // "stream_options": {"include_usage": true}
  std::vector<std::string> modalities;
  std::optional<AudioOutputConfig> audio;
};

base::OrderedJson ToJson(const ChatRequest& request);

// ---- The answers ----

struct AudioResponse {
  std::string id;
  std::string data;  // base64
  std::int64_t expires_at = 0;
  std::string transcript;
};

struct ImageResponse {
  std::string url;
  std::string b64_json;
  std::string revised_prompt;
};

struct ResponseMessage {
  std::string role;
  std::string content;
  std::string name;
  std::vector<schemas::ToolCall> tool_calls;
  std::string tool_call_id;
  std::optional<AudioResponse> audio;
  std::vector<ImageResponse> images;
};

struct Choice {
  std::int64_t index = 0;
  ResponseMessage message;
  std::string finish_reason;
};

struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
};

struct ChatCompletion {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;
  std::string system_fingerprint;
  std::vector<Choice> choices;
  Usage usage;  // zero when missing
};

struct StreamFunction {
  std::string name;
  std::string arguments;
};

struct StreamToolCall {
  std::int64_t index = 0;
  std::string id;
  std::string type;
  StreamFunction function;
  base::Json extra_content;
};

struct StreamDelta {
  std::string role;
  std::string content;
  std::vector<StreamToolCall> tool_calls;
};

struct StreamChoice {
  std::int64_t index = 0;
  StreamDelta delta;
  std::string finish_reason;
};

// "object" is only checked to be a text: nothing reads it.
struct ChatCompletionChunk {
  std::string id;
  std::int64_t created = 0;
  std::string model;
  std::string system_fingerprint;
  std::vector<StreamChoice> choices;
  std::optional<Usage> usage;
};

// The error body of a failed request.
struct APIError {
  std::string code;
  std::string type;
  std::string message;
};

base::Result<ChatCompletion> ParseChatCompletion(std::string_view text);

// One event of a streamed answer, read straight from its text: a chunk, or the error the
// service sent in its place.
struct StreamEvent {
  ChatCompletionChunk chunk;
  std::optional<APIError> error;  // the event is {"error": {...}}
  // The first field of the chunk that is of the wrong kind ("cannot decode number into field
  // \"content\""); empty when none.
  std::string decode_error;
};

// Fails only for a text that is not JSON ("invalid JSON"). With `content_lists` a delta's
// "content" may also be a list of content chunks, which reads as the texts of its "text" chunks.
base::Result<StreamEvent> ParseStreamEvent(std::string_view text, bool content_lists = false);
// The same into `out`, which a stream keeps from one event to the next for its buffers.
base::Status ParseStreamEvent(std::string_view text, bool content_lists, StreamEvent& out);
// None when the body is not an error body.
std::optional<APIError> ParseAPIError(std::string_view text);
std::optional<APIError> APIErrorFromJson(const base::Json& body);

}  // namespace openai
