/*
 * Converts in both directions between what a page exchanges and the message types of a flow.
 * Inbound, JSON is first read leniently into attachments, with unusable fields left empty; only
 * the second step, which builds the content parts, decodes the Base64, enforces the size bound and
 * reports errors. Outbound, an answer's text and images become one Markdown string, with image
 * bytes encoded back to Base64. No state is carried from one call to the next.
 */
#include "flowactivity/conversation.h"

#include <map>

#include "base/text.h"
#include "base/utf8.h"
#include "schemas/base64.h"

namespace flowactivity {
namespace {

// Base64 text longer than this cannot decode to an attachment within the bound.
constexpr std::size_t kMaxAttachmentBase64 = (kMaxAttachmentBytes + 2) / 3 * 4;

// A missing key, a value that is not a string and a non-object all give "", so callers cannot tell
// them apart.
std::string TextField(const base::Json& json, const char* key) {
  if (!json.is_object()) return "";
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string SizeLimitMessage(const Attachment& attachment) {
  const std::string what = attachment.filename.empty() ? "the " + attachment.type + " attachment"
                                                       : "\"" + attachment.filename + "\"";
  return "attachment too large: " + what + " is larger than 20 MiB";
}

base::Result<schemas::Bytes> Decode(const Attachment& attachment) {
  const std::string_view data = base::TrimSpace(attachment.data);
  // Checked before decoding, so oversized input costs no decoding work or memory.
  if (data.size() > kMaxAttachmentBase64) return base::Error(SizeLimitMessage(attachment));
  auto bytes = schemas::DecodeBase64(data);
  if (!bytes.ok()) {
    return base::Error::Wrap("invalid " + attachment.type + " data", std::move(bytes).error());
  }
  // Still needed after the check on the text: the longest text let through, 27962028 characters,
  // can decode to 20971521 bytes, one more than the bound.
  if (bytes->size() > kMaxAttachmentBytes) return base::Error(SizeLimitMessage(attachment));
  return bytes;
}

}  // namespace

Attachment Attachment::FromJson(const base::Json& json) {
  return {TextField(json, "type"), TextField(json, "data"), TextField(json, "mimeType"),
          TextField(json, "filename")};
}

// Only one level of nesting is opened. Bare strings or numbers in the outer list are dropped,
// while inside an inner list they become attachments with empty fields, which AttachmentParts
// later skips for their type.
std::vector<Attachment> AttachmentsOf(const base::Json& items) {
  std::vector<Attachment> out;
  if (!items.is_array()) return out;
  for (const base::Json& arg : items) {
    if (arg.is_array()) {
      for (const base::Json& item : arg)
        out.push_back(Attachment::FromJson(item));
    } else if (arg.is_object()) {
      out.push_back(Attachment::FromJson(arg));
    }
  }
  return out;
}

std::string NormalizeAudioFormat(const std::string& mime_type) {
  if (mime_type.empty()) return "wav";
  const auto slash = mime_type.find('/');
  // Anything without exactly one slash falls back to "wav", even a bare "mp3".
  if (slash == std::string::npos || mime_type.find('/', slash + 1) != std::string::npos)
    return "wav";
  // The part before the slash is not looked at, so "video/mp4" gives "aac" too.
  const std::string subtype = base::ToLowerASCII(std::string_view(mime_type).substr(slash + 1));
  static const std::map<std::string, std::string, std::less<>> kFormats = {
      {"aac", "aac"},      {"mp4", "aac"},    {"x-m4a", "aac"},   {"mp3", "mp3"},  {"mpeg", "mp3"},
      {"ogg", "ogg"},      {"vorbis", "ogg"}, {"wav", "wav"},     {"wave", "wav"}, {"x-wav", "wav"},
      {"vnd.wave", "wav"}, {"flac", "flac"},  {"x-flac", "flac"}, {"webm", "webm"}};
  auto it = kFormats.find(subtype);
  // A subtype outside the table passes through in lower case: "audio/Opus" gives "opus".
  return it != kFormats.end() ? it->second : subtype;
}

base::Result<std::vector<schemas::ContentPart>> AttachmentParts(
    const std::vector<Attachment>& attachments) {
  std::vector<schemas::ContentPart> parts;
  for (const Attachment& attachment : attachments) {
    // Skipping comes before decoding, so bad data in an unsupported type does not fail the call.
    if (attachment.type != "audio" && attachment.type != "image" && attachment.type != "document")
      continue;
    // The first attachment that fails ends the call with its error, and the parts already built
    // are discarded.
    schemas::Bytes bytes = TRY(Decode(attachment));
    schemas::ContentPart part;
    part.type = attachment.type;
    if (attachment.type == "audio") {
      part.audio = schemas::AudioContent{.data = std::move(bytes),
                                         .format = NormalizeAudioFormat(attachment.mime_type)};
    } else if (attachment.type == "image") {
      part.image = schemas::ImageContent{
          .data = std::move(bytes),
          .mime_type = attachment.mime_type.empty() ? "image/png" : attachment.mime_type};
    } else {
      part.document = schemas::DocumentContent{
          .data = std::move(bytes),
          .mime_type = attachment.mime_type.empty() ? "application/pdf" : attachment.mime_type,
          .filename = attachment.filename};
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string ResponseMarkdown(const flowmanager::LLMFlowMessagePayload& payload) {
  std::vector<std::string> pieces;
  if (!payload.message.empty()) pieces.push_back(payload.message);
  for (const auto& part : payload.content_parts) {
    // The type alone is not enough: the image member may be unset, and it is dereferenced below.
    if (part.type != schemas::ContentTypeImage || !part.image) continue;
    const schemas::ImageContent& image = *part.image;
    // Inline bytes win over the URL when an image has both.
    const std::string address =
        image.data.empty()
            ? image.url
            : "data:" + (image.mime_type.empty() ? std::string("image/png") : image.mime_type) +
                  ";base64," + schemas::EncodeBase64(image.data);
    // An image with neither bytes nor URL is left out together with its revised prompt.
    if (address.empty()) continue;
    pieces.push_back("![Generated image](" + address + ")");
    if (!image.revised_prompt.empty())
      pieces.push_back("*Revised prompt: " + image.revised_prompt + "*");
  }
  std::string text;
  for (const auto& piece : pieces) {
    // No piece is ever empty, so an empty text means the first piece, and line breaks fall only
    // between pieces.
    if (!text.empty()) text += '\n';
    text += piece;
  }
  return text;
}

}  // namespace flowactivity
