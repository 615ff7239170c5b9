// What the owners that converse with a flow share (an interactive session, the
// Workbench): a person's attachments as content parts, and a result as the Markdown the
// page shows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/message.h"
#include "schemas/chat.h"

namespace flowactivity {

// The largest attachment taken, decoded.
inline constexpr std::size_t kMaxAttachmentBytes = 20u << 20;

struct Attachment {
  std::string type;  // "image", "audio" or "document"
  std::string data;  // standard Base64
  std::string mime_type;
  std::string filename;
  static Attachment FromJson(const base::Json& json);
};

// The attachments a bound call sends after its other arguments (`items`, a list): each one
// an argument, or one list of them.
std::vector<Attachment> AttachmentsOf(const base::Json& items);

// The format an audio part carries for a MIME type ("audio/x-m4a" gives "aac").
std::string NormalizeAudioFormat(const std::string& mime_type);

// The parts of the attachments, in order; other types than the three are skipped. Fails
// with "invalid <type> data: ..." on bad Base64 and on one larger than the bound.
base::Result<std::vector<schemas::ContentPart>> AttachmentParts(
    const std::vector<Attachment>& attachments);

// A model's answer in Markdown: its text, then each generated picture inline (a data URL
// or its address) with its revised prompt.
std::string ResponseMarkdown(const flowmanager::LLMFlowMessagePayload& payload);

}  // namespace flowactivity
