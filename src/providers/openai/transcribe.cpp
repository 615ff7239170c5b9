// Speech to text, and the turn that answers a user's audio with its transcript.
#include "providers/openai/client.h"

namespace openai {
namespace {

namespace http = platform::http;

// The status of a transcription answer that was not 200.
struct TranscriptionStatus {
  int status = 0;
};

std::string TrimSpace(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

}  // namespace

std::string AudioFormatToExtension(const std::string& format) {
  if (format == "mp3" || format == "mpeg") return "mp3";
  if (format == "mp4" || format == "m4a") return "m4a";
  if (format == "ogg" || format == "vorbis") return "ogg";
  if (format == "wav" || format == "wave") return "wav";
  return format;  // "aac", "webm", "flac" and anything else as they are
}

base::Result<std::string> TranscriptionsURL(const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  const bool v1 = base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0;
  return JoinURLPath(base, v1 ? "audio/transcriptions" : "v1/audio/transcriptions");
}

std::optional<TurnAudio> ExtractAudioFromMessages(
    const std::vector<schemas::ChatMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != "user") continue;
    // Only the turn's own user message counts: passing over a later text
    // message would answer every later turn with the same old transcript.
    if (it->content_parts.empty()) return std::nullopt;
    TurnAudio found;
    std::string prompt;
    bool has_audio = false;
    for (const schemas::ContentPart& part : it->content_parts) {
      if (part.type == schemas::ContentTypeText && !part.text.empty()) {
        if (!prompt.empty()) prompt += ' ';
        prompt += part.text;
      } else if (part.type == schemas::ContentTypeAudio && part.audio &&
                 !part.audio->data.empty()) {
        found.data = part.audio->data;
        found.format = part.audio->format;
        has_audio = true;
      }
    }
    if (!has_audio) return std::nullopt;
    found.prompt = std::move(prompt);
    return found;
  }
  return std::nullopt;
}

base::Result<std::string> Client::Transcribe(const base::ContextPtr& ctx,
                                             const schemas::Bytes& audio, const std::string& format,
                                             const std::string& prompt) {
  http::ClientRequest request;
  request.method = "POST";
  request.url = TRY_WRAP("failed to build transcriptions URL", TranscriptionsURL(config_.base_url));
  request.headers = clients::BearerAuth(config_.api_key);
  request.form.push_back({"file", std::string(audio.begin(), audio.end()),
                          "audio." + AudioFormatToExtension(format), "application/octet-stream"});
  request.form.push_back({"model", config_.model_name, "", ""});
  if (!prompt.empty()) request.form.push_back({"prompt", prompt, "", ""});
  request.form.push_back({"response_format", "json", "", ""});
  auto response = TRY_WRAP("transcription request failed", http().Do(ctx, std::move(request)));
  if (response.status != 200) {
    return base::Error("openai transcription error: status=" + std::to_string(response.status) +
                       " body=" + std::string(clients::QuotedBody(response.body)))
        .WithDetail(TranscriptionStatus{response.status});
  }
  if (auto parsed = base::ParseJson(response.body); parsed.ok() && parsed->is_object()) {
    const auto text = parsed->find("text");
    if (text != parsed->end() && text->is_string()) return text->get<std::string>();
  }
  return TrimSpace(response.body);
}

std::optional<base::Result<std::string>> Client::TranscribeTurn(
    const base::ContextPtr& ctx, const std::vector<schemas::ChatMessage>& history) {
  std::optional<TurnAudio> audio = ExtractAudioFromMessages(history);
  if (!audio) return std::nullopt;
  auto transcript = Transcribe(ctx, audio->data, audio->format, audio->prompt);
  if (transcript.ok()) return transcript;
  // A service without a transcription endpoint, or one that refuses the chat
  // model for it, hears the audio in the chat request instead.
  if (const auto* status = transcript.error().Detail<TranscriptionStatus>();
      status != nullptr && (status->status == 400 || status->status == 404))
    return std::nullopt;
  return base::Error::Wrap("openai provider error", std::move(transcript).error());
}

}  // namespace openai
