// One run of the Generate Image block.
#include <chrono>
#include <string>
#include <variant>

#include "base/context.h"
#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/genimage_block.h"
#include "flowmanager/blocks/genimage_copies.h"
#include "flowmanager/blocks/genimage_sizes.h"
#include "flowmanager/flow.h"
#include "flowmanager/preview.h"
#include "platform/http/client.h"
#include "providers/image_generation.h"

namespace flowmanager::blocks {

// `text` and `reason` travel to the next block in the outgoing message, while `error` goes to
// EmitError alone. The three are kept apart because the message wording is for the user and the
// error keeps the original cause.
struct BlockGenImage::Failure {
  std::string text;
  std::string reason;
  base::Error error;
};

// Bytes and their MIME type move through Generate as a pair: a step that replaces one must replace
// the other, since scaling may encode in another format.
struct BlockGenImage::Image {
  Bytes data;
  std::string mime_type;
};

// The prompt stays empty until Execute has passed the provider check, so Fail must not count on
// it. The message may be null on the failure path.
struct BlockGenImage::Run {
  MessagePtr message;
  std::string prompt;
};

namespace {

constexpr std::size_t kActivityPromptBytes = 50;
constexpr std::size_t kTracePromptBytes = 100;
// Beyond this a deadline would overflow the clock; nobody waits a century.
constexpr std::int64_t kMaxTimeoutSeconds = std::int64_t{100} * 365 * 24 * 3600;
constexpr std::size_t kReadChunk = 64 * 1024;

// The limit counts bytes, not characters, and the dots come on top of it: with a limit of 50, a
// longer prompt gives up to 53 bytes.
std::string Shorten(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(CutUtf8(text, max_bytes)) + "...";
}

// The payload text of an LLM message, else its first non-empty text part;
// a plain message's payload when it is a text.
std::string PromptOf(const MessagePtr& message) {
  // A null message gives an empty prompt, which Execute turns into the "no_prompt" failure. That
  // keeps null messages out of Generate and SuccessMessage.
  if (message == nullptr) return "";
  const PayloadView payload = message->GetPayload();
  if (const auto* llm = std::get_if<const LLMFlowMessagePayload*>(&payload)) {
    std::string_view text = base::TrimSpace((*llm)->message);
    if (!text.empty()) return std::string(text);
    for (const auto& part : (*llm)->content_parts) {
      if (part.type == schemas::ContentTypeText && !part.text.empty()) {
        return std::string(base::TrimSpace(part.text));
      }
    }
    return "";
  }
  // The pointer can be null and the value can hold something other than a string; both end as an
  // empty prompt.
  const Value* value = std::get<const Value*>(payload);
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr ? std::string(base::TrimSpace(*text)) : "";
}

// Whether the URL is one the block fetches: http or https only, so a
// provider's answer cannot make it read local files or other services.
base::Status CheckImageURL(std::string_view url) {
  // Position 0 is refused along with a missing separator, since "://host" has no scheme to
  // compare.
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return base::Error("invalid image URL " + base::Quote(url));
  }
  const std::string_view scheme = url.substr(0, colon);
  if (!base::EqualFoldASCII(scheme, "http") && !base::EqualFoldASCII(scheme, "https")) {
    return base::Error("unsupported URL scheme " + base::Quote(scheme));
  }
  return base::Ok();
}

// Header names compare without regard to case and the first match wins. A missing header gives "",
// which lets the download fall back to the provider's MIME type.
std::string HeaderValue(const platform::http::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::EqualFoldASCII(key, name)) return value;
  }
  return "";
}

}  // namespace

// Every failure of a run leaves through here. The returned status is Ok even so: the failure is
// routed as a message along the image generation error connection, where the flow can handle it.
ExecuteResult BlockGenImage::Fail(const Run& run, Failure failure) const {
  MessagePtr out;
  if (dynamic_cast<const LLMFlowMessage*>(run.message.get()) != nullptr) {
    // The failure is written into a copy, so other holders of the incoming message do not see
    // their payload change.
    out = run.message->DeepCopy();
    auto& payload = dynamic_cast<LLMFlowMessage&>(*out).llm_payload;
    payload.message = failure.text;
    payload.reason = failure.reason;
  } else {
    // A plain message (raw image or audio bytes from an Input Channel block)
    // has no text payload to carry the failure: a new text message does,
    // with the incoming labels and flow.
    auto made = NewLLMFlowMessage(GetName(), failure.text, failure.reason, {});
    // A run without a message gets here by way of its empty prompt, so there may be nothing to
    // take labels and flow from.
    if (run.message != nullptr) {
      made->labels = run.message->GetLabels();
      made->flow = run.message->GetFlow();
    }
    out = made;
  }
  if (run.message != nullptr) out->AddHistory(run.message);

  EmitError(*this, failure.error);
  EmitFinish(*this, out, ConnectionTypeErrorImageGeneration);
  return {out, ConnectionTypeErrorImageGeneration, base::Ok()};
}

// `run.message` is dereferenced without a check. That holds because a null message has no prompt,
// and Execute fails such a run before Generate is called.
MessagePtr BlockGenImage::SuccessMessage(const Run& run, Image image,
                                         const std::string& revised_prompt) const {
  schemas::ContentPart part;
  part.type = std::string(schemas::ContentTypeImage);
  part.image = schemas::ImageContent{};
  part.image->data = std::move(image.data);
  part.image->mime_type = std::move(image.mime_type);
  auto out = NewLLMFlowMessage(GetName(),
                               revised_prompt.empty()
                                   ? "Image generated successfully"
                                   : "Image generated. Revised prompt: " + revised_prompt,
                               "image_generated", {std::move(part)});
  // The outgoing message is new, not a copy of the incoming one. Labels, flow and the redaction
  // map are carried over one by one; anything else a later block should see has to be added here.
  out->labels = run.message->GetLabels();
  if (auto redactions = run.message->KVGet("redactionMap")) {
    out->kv_store["redactionMap"] = std::move(*redactions);
  }
  out->flow = run.message->GetFlow();
  out->AddHistory(run.message);
  TraceEvent event;
  event.timestamp = Clock::now();
  event.event_type = "block_activity";
  event.detail.info = "Image generated by " + GetName() + " using " + settings_.provider_name;
  out->trace = {std::move(event)};
  return out;
}

// A canceled flow hands its message on unchanged before any event is emitted. After that the
// provider is checked before the prompt, so a run lacking both reports the missing provider.
ExecuteResult BlockGenImage::Execute(const MessagePtr& message) {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  FlowTrace(*this, message, "Executing Generate Image block " + GetName());
  Run run{message, ""};
  if (settings_.provider_name.empty()) {
    return Fail(
        run, {"Provider not configured for block " + GetName() + ". Please configure the provider.",
              "provider_not_configured", base::Error("provider not configured")});
  }
  run.prompt = PromptOf(message);
  if (run.prompt.empty()) {
    return Fail(run, {"No prompt provided for image generation. Please provide a text description.",
                      "no_prompt", base::Error("no prompt provided")});
  }
  EmitActivity(
      *this, "Execute",
      Note("Generating image with prompt: ", Quoted{Shorten(run.prompt, kActivityPromptBytes)}));
  return Generate(run);
}

// Takes the run from client to finished image: create the client, ask for one image, fetch it if
// the answer is a URL, scale, save copies, then build the message. Each step returns through Fail
// on its own error, so later steps can rely on what earlier ones produced.
ExecuteResult BlockGenImage::Generate(Run& run) {
  const ProviderRequestSize request_size = ComputeProviderRequestSize(settings_.size);
  const std::string& provider = settings_.provider_name;

  auto made = make_client_(provider, settings_.model);
  if (!made.ok()) {
    return Fail(run, {"Failed to create provider client: " + made.error().message(),
                      "provider_error", made.error()});
  }
  // `generator` below is a plain pointer obtained from this client, so the client has to stay in
  // scope until the generation call is over.
  const providers::LLMProviderPtr client = std::move(made).value();
  if (client == nullptr) {
    return Fail(run, {"Provider " + provider + " not found or not configured", "provider_not_found",
                      base::Error("provider not found: " + provider)});
  }
  providers::ImageGenerator* generator = providers::AsImageGenerator(client.get());
  if (generator == nullptr) {
    return Fail(run, {"Provider " + provider + " does not implement image generation interface",
                      "not_supported", base::Error(providers::ErrImageGenerationNotSupported)});
  }

  providers::ImageGenerationParams params;
  params.prompt = run.prompt;
  params.model = settings_.model;
  params.size = request_size.size;
  params.quality = settings_.quality;
  params.style = settings_.style;
  params.response_format = settings_.response_format;
  // One image is enough, as just the front of the answer is used.
  params.n = 1;
  // Creating the client may have taken a while, so cancellation is looked at again. This is the
  // last look: the context below hangs off Background, and past this point its deadline is what
  // cuts the work short.
  if (ShouldStopForCanceledFlow(run.message)) {
    return {run.message, ConnectionTypeDefault, base::Ok()};
  }

  // One deadline for the generation and the download, apart from the flow's
  // own cancellation; it ends with this call.
  const std::int64_t seconds =
      std::min(settings_.timeout > 0 ? settings_.timeout : kDefaultGenImageTimeoutSeconds,
               kMaxTimeoutSeconds);
  // A zero or negative setting has become the default by now, and a huge one has been capped.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(seconds));
  // Runs the cancel function on every return below. It is declared before the response stream, so
  // the stream is destroyed first, while the context is still live.
  struct CancelAtExit {
    base::CancelFunc& cancel;
    ~CancelAtExit() { cancel(); }
  } cancel_at_exit{cancel};

  FlowTrace(*this, run.message,
            "Calling image generation API with prompt: " + Shorten(run.prompt, kTracePromptBytes));
  auto images = generator->GenerateImages(ctx, &params);
  if (!images.ok()) {
    return Fail(run, {"Image generation failed: " + images.error().message(), "generation_error",
                      images.error()});
  }
  if (images->empty()) {
    return Fail(run, {"No image was generated", "no_image", base::Error("no image generated")});
  }
  // A reference into `images`: the bytes may be moved out below, but the URL, MIME type and
  // revised prompt are still read from it, the last one near the end of the function.
  schemas::ImageContent& first = images->front();

  Image image;
  // Inline bytes win over a URL. With neither, `image` stays empty and the check after this chain
  // reports it.
  if (!first.data.empty()) {
    image.data = std::move(first.data);
    image.mime_type =
        first.mime_type.empty() ? std::string(kDefaultImageMIMEType) : first.mime_type;
  } else if (!first.url.empty()) {
    if (auto checked = CheckImageURL(first.url); !checked.ok()) {
      return Fail(run, {"Failed to create image fetch request: " + checked.error().message(),
                        "fetch_error", checked.error()});
    }
    platform::http::RequestOptions options;
    options.timeout = std::chrono::milliseconds(0);  // the deadline above alone
    const platform::http::Client http;
    auto stream = http.Open(ctx, {"GET", first.url, {}, std::nullopt, {}}, options);
    if (!stream.ok()) {
      return Fail(run, {"Failed to fetch generated image from URL: " + stream.error().message(),
                        "fetch_error", stream.error()});
    }
    // `head` refers into the stream and is read again after the loop for the Content-Type, so the
    // stream must outlive both uses.
    const platform::http::ResponseHead& head = (*stream)->head();
    if (head.status != 200) {
      base::Error status("failed to fetch image: HTTP " + std::to_string(head.status));
      return Fail(run, {status.message(), "fetch_error", status});
    }
    // The client's bound on response bodies holds here too, so an answer
    // cannot make the block hold an unbounded amount of memory.
    for (;;) {
      // Grows the buffer by one chunk, reads into the new part, then trims it to what arrived. A
      // body of 100000 bytes read in full chunks goes 65536, then 131072 cut back to 100000; the
      // next read gives 0 and ends the loop. Trimming comes before both exits, so no padding bytes
      // stay behind.
      const std::size_t at = image.data.size();
      image.data.resize(at + kReadChunk);
      auto n = (*stream)->Read(reinterpret_cast<char*>(image.data.data() + at), kReadChunk);
      image.data.resize(at + (n.ok() ? *n : 0));
      if (!n.ok()) {
        return Fail(
            run, {"Failed to read image data: " + n.error().message(), "fetch_error", n.error()});
      }
      if (*n == 0) break;
    }
    // The server's header is preferred to the provider's claim, and the default fills in when both
    // are empty. Parameters such as "; charset=..." may still be attached here.
    image.mime_type = HeaderValue(head.headers, "Content-Type");
    if (image.mime_type.empty()) image.mime_type = first.mime_type;
    if (image.mime_type.empty()) image.mime_type = kDefaultImageMIMEType;
  }
  // Catches an answer with neither bytes nor URL as well as a 200 response with an empty body.
  if (image.data.empty()) {
    return Fail(run, {"Generated image payload was empty", "no_image_data",
                      base::Error("generated image payload was empty")});
  }

  // Scales to the size the user set, not the one sent to the provider. For "300x200" the provider
  // was asked for 1536x1024, and the answer is brought down to 300 by 200 here.
  if (request_size.resize) {
    auto resized = ResizeGeneratedImageBytes(
        image.data, image.mime_type, request_size.requested.width, request_size.requested.height);
    if (!resized.ok()) {
      return Fail(run, {"Generated image could not be resized to " + settings_.size + ": " +
                            resized.error().message(),
                        "resize_error", resized.error()});
    }
    image.data = std::move(resized->data);
    image.mime_type = std::move(resized->mime_type);
    FlowTrace(*this, run.message,
              "Resized generated image from provider size " + request_size.size +
                  " to requested size " + settings_.size);
  }

  // Saving follows scaling, so the copies hold the same bytes as the message. An error here fails
  // the run although the image exists.
  if (!settings_.save_to_dataspaces.empty()) {
    auto saved = SaveGeneratedImageCopies(image.data, image.mime_type, settings_.save_to_dataspaces,
                                          settings_.save_filename_prefix);
    if (!saved.ok()) {
      return Fail(run, {"Image generated, but saving copies to dataspaces failed: " +
                            saved.error().message(),
                        "dataspace_save_error", saved.error()});
    }
    if (!saved->empty()) {
      FlowTrace(*this, run.message,
                "Saved generated image copy to " + std::to_string(saved->size()) + " dataspaces");
    }
  }

  // Strips parameters and case for the message: "Image/PNG; q=1" becomes "image/png".
  image.mime_type = DefaultImageMIMEType(image.mime_type);
  const MessagePtr out = SuccessMessage(run, std::move(image), first.revised_prompt);
  ReportEvent(*this, run.message, GetType(),
              {.flow = "Image generated successfully by block " + GetName(),
               .category = "Complete",
               .activity = Note("Image generated successfully")});
  EmitFinish(*this, out, ConnectionTypeDefault);
  return {out, ConnectionTypeDefault, base::Ok()};
}

}  // namespace flowmanager::blocks
