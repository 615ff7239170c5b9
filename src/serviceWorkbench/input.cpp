// A person's message into the current flow, its answers back to the page, the activity
// lines of the run and cancellation. No lock of the service is held while a flow runs,
// so a cancel, a selection or a history read always reaches the service meanwhile.
#include "base/utf8.h"
#include "flowactivity/render.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"
#include "schemas/base64.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

// Base64 text longer than this cannot decode to an attachment within the bound.
constexpr std::size_t kMaxAttachmentBase64 = (kMaxAttachmentBytes + 2) / 3 * 4;

std::string SizeLimitMessage(const Attachment& attachment) {
  const std::string what = attachment.filename.empty() ? "the " + attachment.type + " attachment"
                                                       : "\"" + attachment.filename + "\"";
  return "attachment too large: " + what + " is larger than 20 MiB";
}

base::Result<schemas::Bytes> Decode(const Attachment& attachment) {
  const std::string_view data = base::TrimSpace(attachment.data);
  if (data.size() > kMaxAttachmentBase64) return base::Error(SizeLimitMessage(attachment));
  auto bytes = schemas::DecodeBase64(data);
  if (!bytes.ok()) {
    return base::Error::Wrap("invalid " + attachment.type + " data", std::move(bytes).error());
  }
  if (bytes->size() > kMaxAttachmentBytes) return base::Error(SizeLimitMessage(attachment));
  return bytes;
}

// The part of one attachment; none for a type the flow does not take.
base::Result<std::optional<schemas::ContentPart>> AttachmentPart(const Attachment& attachment) {
  if (attachment.type != "audio" && attachment.type != "image" && attachment.type != "document") {
    return std::optional<schemas::ContentPart>();
  }
  auto bytes = Decode(attachment);
  if (!bytes.ok()) return std::move(bytes).error();
  schemas::ContentPart part;
  part.type = attachment.type;
  if (attachment.type == "audio") {
    part.audio = schemas::AudioContent{.data = std::move(*bytes),
                                       .format = NormalizeAudioFormat(attachment.mime_type)};
  } else if (attachment.type == "image") {
    part.image = schemas::ImageContent{
        .data = std::move(*bytes),
        .mime_type = attachment.mime_type.empty() ? "image/png" : attachment.mime_type};
  } else {
    part.document = schemas::DocumentContent{
        .data = std::move(*bytes),
        .mime_type = attachment.mime_type.empty() ? "application/pdf" : attachment.mime_type,
        .filename = attachment.filename};
  }
  return std::optional(std::move(part));
}

// The answer of one result in Markdown: its text, then its images inline.
std::string ResponseMarkdown(const flowmanager::LLMFlowMessagePayload& payload) {
  std::vector<std::string> pieces;
  if (!payload.message.empty()) pieces.push_back(payload.message);
  for (const auto& part : payload.content_parts) {
    if (part.type != schemas::ContentTypeImage || !part.image) continue;
    const schemas::ImageContent& image = *part.image;
    const std::string address =
        image.data.empty()
            ? image.url
            : "data:" + (image.mime_type.empty() ? std::string("image/png") : image.mime_type) +
                  ";base64," + schemas::EncodeBase64(image.data);
    if (address.empty()) continue;
    pieces.push_back("![Generated image](" + address + ")");
    if (!image.revised_prompt.empty())
      pieces.push_back("*Revised prompt: " + image.revised_prompt + "*");
  }
  std::string text;
  for (const auto& piece : pieces) {
    if (!text.empty()) text += '\n';
    text += piece;
  }
  return text;
}

}  // namespace

std::shared_ptr<flowmanager::Flow> WorkbenchService::FlowForInput() {
  std::string provider, model;
  {
    std::lock_guard lock(mu_);
    if (flow_.flow) return flow_.flow;
    provider = provider_;
    model = model_;
  }
  if (provider.empty() || model.empty()) {
    dialogs_.Error("Select a provider and model before sending a message.");
    return nullptr;
  }
  std::lock_guard change(change_mu_);
  bool built = false;
  {
    std::lock_guard lock(mu_);
    built = default_flow_.flow != nullptr;
  }
  if (!built) BuildDefaultFlow(provider, model);
  std::lock_guard lock(mu_);
  if (!flow_.flow) flow_ = default_flow_;
  return flow_.flow;
}

void WorkbenchService::Input(const std::string& input, const std::vector<Attachment>& attachments) {
  auto flow = FlowForInput();
  if (!flow) return;
  auto results = attachments.empty() ? flow->Input(flowmanager::Value(input))
                                     : InputWithAttachments(*flow, input, attachments);
  if (!results.ok()) {
    if (results.error().Is(flowmanager::ErrFlowCanceled)) return;
    dialogs_.Error("Error processing input: " + results.error().message());
    return;
  }
  HandleFlowOutput(*results);
}

base::Result<std::vector<flowmanager::MessagePtr>> WorkbenchService::InputWithAttachments(
    flowmanager::Flow& flow, const std::string& input, const std::vector<Attachment>& attachments) {
  std::vector<schemas::ContentPart> parts;
  for (const auto& attachment : attachments) {
    auto part = AttachmentPart(attachment);
    if (!part.ok()) return std::move(part).error();
    if (*part) parts.push_back(std::move(**part));
  }
  // No text part of its own: the LLM block appends the message text as the last part.
  return flow.InputMessage(flowmanager::NewLLMFlowMessage("", input, "", std::move(parts)), "text");
}

void WorkbenchService::HandleFlowOutput(const std::vector<flowmanager::MessagePtr>& results) {
  if (results.empty()) {
    CallbackOutput("<span class='workbench-block-error'>" + std::string(kNoOutput) + "</span>");
    Emit(kFlowResponseEvent, std::string(kNoOutput));
    return;
  }
  for (const auto& message : results) {
    if (message == nullptr) continue;
    const auto payload = message->GetPayload();
    std::string text;
    if (const auto* llm = std::get_if<const flowmanager::LLMFlowMessagePayload*>(&payload)) {
      text = ResponseMarkdown(**llm);
    } else {
      text = flowmanager::FormatPayload(message.get());
    }
    Emit(kFlowResponseEvent, text);
    CallbackOutput(flowactivity::LabelsActivityHTML(message->GetLabels()));
  }
}

void WorkbenchService::CancelExecution(const std::string& reason) {
  (void)reason;  // the page's wording; the flow stops the same way whatever it says
  Watched current, fallback;
  {
    std::lock_guard lock(mu_);
    current = flow_;
    fallback = default_flow_;
  }
  if (current.flow) current.flow->CancelExecution();
  if (fallback.flow) fallback.flow->CancelExecution();
}

void WorkbenchService::CallbackOutput(const std::string& html) {
  const std::string stamp = flowactivity::StampTime(std::chrono::system_clock::now());
  ring_.Append({html, "", stamp});
  Emit(kCallbackOutputEvent, base::Json{{"html", html}, {"timestamp", stamp}});
}

std::vector<flowactivity::ActivityEntry> WorkbenchService::GetActivityHistory() const {
  return ring_.Snapshot();
}

void WorkbenchService::ClearActivityHistory() {
  ring_.Clear();
}

void WorkbenchService::Emit(std::string_view event, const base::Json& payload) {
  if (auto* app = dialogs_.app()) app->Emit(event, payload);
}

}  // namespace serviceWorkbench
