/*
 * Turns the shared chat records into a wire request, and a wire answer back into a shared message.
 * A request starts as the template built from the config, and ApplyParams then lays the turn's
 * values over it, so the template has to come first. The messages are converted one by one, part
 * by part, and the first part that cannot be sent ends the whole request with its error. The way
 * back is lenient instead: media that does not decode is dropped and the rest of the answer kept.
 * The functions share no state and work from their arguments alone.
 */
#include "providers/openai/transform.h"

#include <algorithm>

namespace openai {

// The config must carry default_params: the pointer is dereferenced without a check.
ChatRequest NewChatRequestFromConfig(const Config& config) {
  ChatRequest r;
  r.model = config.model_name;
  const Params& p = *config.default_params;
  // In the config a zero and an unset number mean the same, so 0 becomes "absent" here. The seed
  // does not pass through this and is copied as it is.
  auto nonzero = [](auto v) { return v != 0 ? std::optional(v) : std::nullopt; };
  r.temperature = nonzero(p.temperature);
  r.top_p = nonzero(p.top_p);
  r.max_completion_tokens = nonzero(p.max_tokens);
  r.n = nonzero(p.n);
  r.stop_words = p.stop_words;
  r.frequency_penalty = nonzero(p.frequency_penalty);
  r.presence_penalty = nonzero(p.presence_penalty);
  r.logit_bias = p.logit_bias;
  r.user = p.user;
  r.seed = p.seed;
  r.tools = p.tools;
  r.tool_choice = p.tool_choice;
  r.response_format = p.response_format;
  return r;
}

base::Status ApplyParams(ChatRequest& request, const schemas::ChatParams& params) {
  // This runs first and returns on failure, so a request whose messages do not convert keeps its
  // earlier fields untouched.
  request.messages = TRY(TransformMessages(params.messages));
  // These test whether a value is present, not what it is: a caller's temperature of 0 replaces a
  // template's 0.7, although a 0 in the config would have been left out.
  if (params.temperature) request.temperature = params.temperature;
  if (params.top_p) request.top_p = params.top_p;
  if (params.max_tokens) request.max_completion_tokens = params.max_tokens;
  // An empty list counts as not set, so a caller can replace the template's stop words but not
  // clear them.
  if (!params.stop_sequences.empty()) request.stop_words = params.stop_sequences;
  // The template's tools never reach the wire: a turn offers its session's.
  request.tools = params.tools;
  if (!params.tool_choice.is_null()) request.tool_choice = params.tool_choice;
  return base::Ok();
}

namespace {

// For "image/png" and bytes that encode to iVBORw==, the result is
// "data:image/png;base64,iVBORw==".
std::string DataURL(std::string_view mime, const schemas::Bytes& data) {
  return "data:" + std::string(mime) + ";base64," + schemas::EncodeBase64(data);
}

base::Result<ContentPartOut> ConvertImage(const schemas::ImageContent& image) {
  std::string url;
  // When an image has both, the URL wins and the bytes are not sent.
  if (!image.url.empty()) {
    url = image.url;
  } else if (!image.data.empty()) {
    url = DataURL(image.mime_type.empty() ? "image/png" : image.mime_type, image.data);
  } else {
    return base::Error("image must have either URL or Data");
  }
  return ContentPartOut{
      .type = "image_url",
      .image_url = ImageURL{std::move(url), image.detail.empty() ? "auto" : image.detail}};
}

// The chat endpoint hears audio only as "input_audio" in its two formats; an
// audio data URL in an image part is refused by the service or misread.
base::Result<ContentPartOut> ConvertAudio(const schemas::AudioContent& audio) {
  if (audio.data.empty()) return base::Error("audio must have Data");
  // The two aliases are folded into the names sent on the wire. The comparison is exact, so "MP3"
  // is refused.
  std::string format = audio.format.empty() ? "wav" : audio.format;
  if (format == "wave") format = "wav";
  if (format == "mpeg") format = "mp3";
  if (format != "wav" && format != "mp3") {
    return base::Error("audio format " + audio.format +
                       " not supported in chat requests (only wav and mp3)");
  }
  return ContentPartOut{.type = "input_audio",
                        .input_audio = InputAudio{schemas::EncodeBase64(audio.data), format}};
}

base::Result<ContentPartOut> ConvertContentPart(const schemas::ContentPart& part) {
  if (part.type == schemas::ContentTypeText)
    return ContentPartOut{.type = "text", .text = part.text};
  if (part.type == schemas::ContentTypeImage) {
    // The type text does not guarantee its payload, so the pointer-like field is checked before it
    // is dereferenced; the audio branch does the same.
    if (!part.image) return base::Error("image content part has no image data");
    return ConvertImage(*part.image);
  }
  if (part.type == schemas::ContentTypeAudio) {
    if (!part.audio) return base::Error("audio content part has no audio data");
    return ConvertAudio(*part.audio);
  }
  if (part.type == schemas::ContentTypeDocument)
    return base::Error("document content type not supported by OpenAI");
  if (part.type == schemas::ContentTypeToolUse)
    return base::Error("tool_use content type should be in ToolCalls field");
  if (part.type == schemas::ContentTypeToolResult)
    return base::Error("tool_result content type should be a separate message");
  return base::Error("unsupported content type: " + part.type);
}

// Audio the chat endpoint cannot hear, in a message before the turn's own user
// message: it was answered already (by its transcript, most often), and
// refusing it would fail every later turn of the session.
bool Unsendable(const schemas::ContentPart& part) {
  // Audio without data does not count as unsendable, so it reaches ConvertAudio and fails there,
  // in an older message as well.
  if (part.type != schemas::ContentTypeAudio || !part.audio || part.audio->data.empty())
    return false;
  const std::string& f = part.audio->format;
  // This list has to match what ConvertAudio accepts. A format added there but not here would
  // silently vanish from older messages.
  return !(f.empty() || f == "wav" || f == "wave" || f == "mp3" || f == "mpeg");
}

base::Result<MultimodalMessage> TransformMessage(const schemas::ChatMessage& m, bool older) {
  MultimodalMessage out;
  out.role = m.role;
  out.name = m.name;
  out.tool_call_id = m.tool_call_id;
  out.tool_calls.reserve(m.tool_calls.size());
  for (const schemas::ToolCall& call : m.tool_calls) {
    // Copied field by field: of the function just the name and arguments go out, and extra_content
    // goes along unchanged.
    out.tool_calls.push_back(ToolCallOut{
        call.id, call.type, {call.function.name, call.function.arguments}, call.extra_content});
  }
  if (!m.IsMultimodal()) {
    out.content = m.content;
    return out;
  }
  // Parts alone: a caller that wants text beside an image puts it in a part.
  std::vector<ContentPartOut> parts;
  parts.reserve(m.content_parts.size());
  for (const schemas::ContentPart& part : m.content_parts) {
    if (older && Unsendable(part)) continue;
    parts.push_back(TRY(ConvertContentPart(part)));
  }
  out.content = std::move(parts);
  return out;
}

}  // namespace

base::Result<std::vector<MultimodalMessage>> TransformMessages(
    const std::vector<schemas::ChatMessage>& messages) {
  // Starting at the size covers a history without a user message: every index is then below turn,
  // so all messages count as older.
  std::size_t turn = messages.size();
  // The test runs before the decrement, so the unsigned index reaches 0 without wrapping and an
  // empty list never enters the loop.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == "user") {
      turn = i;
      break;
    }
  }
  std::vector<MultimodalMessage> out;
  out.reserve(messages.size());
  // For user, assistant, user the turn is index 2, so 0 and 1 are older. Messages after the turn's
  // own are held to the strict rule as well.
  for (std::size_t i = 0; i < messages.size(); ++i)
    out.push_back(TRY_WRAP("failed to transform message", TransformMessage(messages[i], i < turn)));
  return out;
}

std::string AudioFormatToMimeType(std::string_view format) {
  if (format == "wav" || format == "wave") return "audio/wav";
  if (format == "mp3") return "audio/mpeg";
  if (format == "mp4" || format == "m4a") return "audio/mp4";
  if (format == "ogg") return "audio/ogg";
  if (format == "aac") return "audio/aac";
  if (format == "flac") return "audio/flac";
  if (format == "webm") return "audio/webm";
  // Formats outside the table pass through, which also serves "mpeg" as "audio/mpeg". Case is
  // kept: "MP3" gives "audio/MP3".
  return "audio/" + std::string(format);
}

base::Result<schemas::Bytes> Base64Decode(std::string_view text) {
  if (auto std_form = schemas::DecodeBase64(text); std_form.ok()) return std_form;
  // Maps the URL-safe characters onto the standard ones: "-_-_" becomes "+/+/", which decodes to
  // FB FF BF. The check for mixed alphabets reads the original text, because the mapped copy would
  // contain '+' and '/' either way.
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // Only the URL-safe alphabet is tried here: a text that mixes both is refused.
  if (text.find_first_of("+/") != std::string_view::npos) return base::Error("illegal base64 data");
  return schemas::DecodeBase64(standard);
}

schemas::ChatMessage ToChatMessage(const ResponseMessage& r) {
  schemas::ChatMessage m;
  m.role = r.role;
  m.content = r.content;
  m.name = r.name;
  m.tool_calls = r.tool_calls;
  m.tool_call_id = r.tool_call_id;
  const bool has_audio = r.audio && !r.audio->data.empty();
  if (!has_audio && r.images.empty()) return m;
  // The text is repeated as the first part because TransformMessage sends the parts alone once a
  // message has them; without this the words would be lost when the answer is sent back as
  // history.
  if (!r.content.empty()) m.content_parts.push_back(schemas::NewTextPart(r.content));
  if (has_audio) {
    // Audio that does not decode, or decodes to nothing, is left out and the rest of the message
    // kept.
    if (auto bytes = Base64Decode(r.audio->data); bytes.ok() && !bytes->empty()) {
      schemas::ContentPart part =
          schemas::NewAudioPartWithTranscript(std::move(*bytes), "wav", r.audio->transcript);
      part.audio->id = r.audio->id;
      part.audio->expires_at = r.audio->expires_at;
      m.content_parts.push_back(std::move(part));
    }
  }
  for (const ImageResponse& image : r.images) {
    // Inline data takes precedence. If it fails to decode, the image is dropped and its URL is not
    // tried.
    if (!image.b64_json.empty()) {
      if (auto bytes = Base64Decode(image.b64_json); bytes.ok() && !bytes->empty()) {
        m.content_parts.push_back(schemas::NewGeneratedImagePartFromData(
            std::move(*bytes), "image/png", image.revised_prompt));
      }
    } else if (!image.url.empty()) {
      m.content_parts.push_back(schemas::NewGeneratedImagePart(image.url, image.revised_prompt));
    }
  }
  return m;
}

}  // namespace openai
