/*
 * Builds the parts of a chat message and answers questions about them. Each New...Part function
 * sets the type together with the one field that belongs to it, and the ChatMessage methods then
 * select parts by that type. The remaining methods prepare a tool's parameters and test whether
 * any override is set.
 */
#include "schemas/chat.h"

#include <utility>

namespace schemas {

// As soon as there are parts, content is ignored, even if none of them is text. The texts are
// joined without a separator, so "a" and "b" give "ab".
std::string ChatMessage::GetTextContent() const {
  if (content_parts.empty()) return content;
  std::string out;
  for (const auto& part : content_parts) {
    if (part.type == ContentTypeText) out += part.text;
  }
  return out;
}

bool ChatMessage::HasFeature(std::string_view type) const {
  for (const auto& part : content_parts) {
    if (part.type == type) return true;
  }
  return false;
}

bool ChatMessage::HasGeneratedImages() const {
  return !GetGeneratedImages().empty();
}

std::vector<const ImageContent*> ChatMessage::GetGeneratedImages() const {
  std::vector<const ImageContent*> out;
  for (const auto& part : content_parts) {
    // The type alone does not guarantee that the image is present, so the optional is tested
    // before it is read.
    if (part.type == ContentTypeImage && part.image && part.image->is_generated) {
      // Points into content_parts, so adding or removing parts can invalidate the result.
      out.push_back(&*part.image);
    }
  }
  return out;
}

ContentPart NewTextPart(std::string text) {
  ContentPart p;
  p.type = ContentTypeText;
  p.text = std::move(text);
  return p;
}

// Leaves is_generated false, so GetGeneratedImages passes over this part while HasImages still
// counts it.
ContentPart NewImagePartFromData(Bytes data, std::string mime_type) {
  ContentPart p;
  p.type = ContentTypeImage;
  p.image = ImageContent{.data = std::move(data), .mime_type = std::move(mime_type)};
  return p;
}

ContentPart NewGeneratedImagePart(std::string url, std::string revised_prompt) {
  ContentPart p;
  p.type = ContentTypeImage;
  p.image = ImageContent{
      .url = std::move(url), .is_generated = true, .revised_prompt = std::move(revised_prompt)};
  return p;
}

ContentPart NewGeneratedImagePartFromData(Bytes data, std::string mime_type,
                                          std::string revised_prompt) {
  ContentPart p;
  p.type = ContentTypeImage;
  p.image = ImageContent{.data = std::move(data),
                         .mime_type = std::move(mime_type),
                         .is_generated = true,
                         .revised_prompt = std::move(revised_prompt)};
  return p;
}

ContentPart NewAudioPart(Bytes data, std::string format) {
  return NewAudioPartWithTranscript(std::move(data), std::move(format), "");
}

ContentPart NewAudioPartWithTranscript(Bytes data, std::string format, std::string transcript) {
  ContentPart p;
  p.type = ContentTypeAudio;
  p.audio = AudioContent{
      .data = std::move(data), .format = std::move(format), .transcript = std::move(transcript)};
  return p;
}

ContentPart NewDocumentPart(Bytes data, std::string mime_type, std::string filename) {
  ContentPart p;
  p.type = ContentTypeDocument;
  p.document = DocumentContent{
      .data = std::move(data), .mime_type = std::move(mime_type), .filename = std::move(filename)};
  return p;
}

// Copies chosen keys one by one, so a field added to the schema does not appear here by itself.
base::Json ToolFunction::SanitizedParameters() const {
  base::Json out = base::Json::object();
  out["type"] = parameters.type;
  if (!parameters.defs.empty()) out["$defs"] = parameters.defs;
  out["properties"] =
      parameters.properties.empty() ? base::Json::object() : base::Json(parameters.properties);
  if (!parameters.required.empty()) out["required"] = parameters.required;
  // Tests for null and not for truth, so an explicit false is still written out.
  if (!parameters.additional_properties.is_null()) {
    out["additionalProperties"] = parameters.additional_properties;
  }
  return out;
}

// Asks whether a value is present, not what it is: a temperature of 0 counts as set.
bool ChatParamOverrides::IsZero() const {
  return !temperature && !top_p && !max_tokens && !stop_sequences && tool_choice.is_null();
}

}  // namespace schemas
