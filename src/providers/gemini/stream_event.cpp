// The events of a streamed answer, decoded straight from their text: a stream brings thousands
// of them a second, and a tree built for each only to be searched cost most of the time the
// stream took. A part that calls a function is the exception: it goes back to the service as it
// came, so it is kept whole as a tree.
#include "providers/clients/field_reader.h"
#include "providers/gemini/response.h"

namespace gemini {

namespace {

using clients::FieldReader;
using Kind = base::JsonReader::Kind;

// The position of a key in each of these lists is the field number its handler receives, so the
// lists and the handlers' branches must change together. Here 0 is the prompt count, 1 the
// candidates count and 2 the total.
constexpr std::array<std::string_view, 3> kUsageKeys = {"promptTokenCount", "candidatesTokenCount",
                                                        "totalTokenCount"};
constexpr std::array<std::string_view, 2> kInlineKeys = {"data", "mimeType"};
constexpr std::array<std::string_view, 3> kPartKeys = {"text", "functionCall", "inlineData"};
constexpr std::array<std::string_view, 1> kContentKeys = {"parts"};
constexpr std::array<std::string_view, 2> kCandidateKeys = {"content", "finishReason"};
constexpr std::array<std::string_view, 1> kCodeKeys = {"code"};
constexpr std::array<std::string_view, 1> kFeedbackKeys = {"blockReason"};
// The cases in ParseStreamEvent follow this order, with "promptFeedback" falling to the default
// branch.
constexpr std::array<std::string_view, 6> kEventKeys = {
    "error", "usageMetadata", "candidates", "responseId", "modelVersion", "promptFeedback"};

// Reads the part at the reader's position. `text` must be the same text the reader was built on,
// because the offsets noted before and after the part are used to cut it out again.
void ReadPart(FieldReader& in, std::string_view text, CandidatePart& p) {
  const std::size_t start = in.json().Offset();
  bool call = false;
  if (in.IsObject()) {
    in.Members(kPartKeys, [&](int field, bool) {
      switch (field) {
        case 0:
          in.TextOr(p.text);
          return;
        case 1:
          // Assigned anew for each "functionCall" key, so the last one decides if the key is
          // repeated. The value is skipped here, since the whole part is parsed further down.
          call = in.Peek() == Kind::kObject;
          in.json().Skip();
          return;
        default:
          // Cleared first, so a repeated "inlineData" cannot mix its data with the type of an
          // earlier one.
          p.inline_data.clear();
          p.inline_mime.clear();
          if (!in.IsObject()) return;
          in.Members(kInlineKeys,
                     [&](int f, bool) { (f == 0 ? p.inline_data : p.inline_mime) = in.TextOr(); });
      }
    });
  }
  // Waits until the whole part has been read, so members after "functionCall", such as a thought
  // signature, fall inside the slice.
  if (call) {
    auto part = base::ParseJson(text.substr(start, in.json().Offset() - start));
    if (part.ok()) p.call_part = std::move(*part);
  }
}

// The caller has checked that the candidate is an object. The content and the finish reason may
// come in either order.
void ReadCandidate(FieldReader& in, std::string_view text, StreamEvent& e) {
  in.Members(kCandidateKeys, [&](int field, bool) {
    if (field == 1) {
      in.TextOr(e.finish_reason);
      return;
    }
    e.parts.clear();
    e.part_count = 0;
    if (!in.IsObject()) return;
    in.Members(kContentKeys, [&](int, bool) {
      e.parts.clear();
      if (!in.IsList() || !in.json().BeginArray()) return;
      // The slot is added before the element is looked at, so an element that is no object still
      // counts. This keeps part indexes, and the call ids made from them, equal to the positions
      // in the service's list.
      while (in.json().NextElement())
        ReadPart(in, text, e.parts.emplace_back());
      e.part_count = e.parts.size();
    });
  });
}

}  // namespace

base::Result<StreamEvent> ParseStreamEvent(std::string_view text) {
  StreamEvent e;
  TRY(ParseStreamEvent(text, e));
  return e;
}

base::Status ParseStreamEvent(std::string_view text, StreamEvent& e) {
  // The event may still hold the previous one's values. Without this reset an event with no finish
  // reason, for example, would repeat the last one.
  e.error = false;
  e.error_code.reset();
  e.usage.reset();
  e.has_candidate = false;
  e.parts.clear();
  e.part_count = 0;
  e.finish_reason.clear();
  e.response_id.clear();
  e.model_version.clear();
  e.block_reason.clear();
  FieldReader in(text);
  if (in.Peek() != Kind::kObject) {
    // The value is read to its end first, so broken text is reported as a JSON error, while
    // well-formed JSON such as "[]" gets the message below.
    if (!in.json().Skip() || !in.Finish()) return base::Error(in.json().error());
    return base::Error("not a response object");
  }
  in.Members(kEventKeys, [&](int field, bool) {
    switch (field) {
      case 0:
        e.error = false;
        e.error_code.reset();
        if (!in.IsObject()) return;
        // An error object counts even if it has no usable code.
        e.error = true;
        in.Members(kCodeKeys, [&](int, bool) {
          base::JsonReader::Number n;
          e.error_code.reset();
          if (in.Peek() != Kind::kNumber) return (void)in.json().Skip();
          // Only a whole number is kept; a code given as a string was skipped just above and
          // leaves the field empty.
          if (in.json().ReadNumber(n) && n.integer()) e.error_code = n.AsInt64();
        });
        return;
      case 1:
        e.usage.reset();
        if (!in.IsObject()) return;
        // An empty usage object is present usage, unlike a missing one.
        e.usage.emplace();
        in.Members(kUsageKeys, [&](int f, bool) {
          (f == 0   ? e.usage->prompt_tokens
           : f == 1 ? e.usage->response_tokens
                    : e.usage->total_tokens) = in.IntOr();
        });
        return;
      case 2:
        e.has_candidate = false;
        e.parts.clear();
        e.part_count = 0;
        e.finish_reason.clear();
        if (!in.IsList() || !in.json().BeginArray()) return;
        // The first candidate is the answer; the others are skipped.
        while (in.json().NextElement()) {
          if (e.has_candidate) {
            in.json().Skip();
            continue;
          }
          // Set before the kind is checked: a first candidate that is no object still holds the
          // place, and the second is not read in its stead.
          e.has_candidate = true;
          if (in.IsObject()) ReadCandidate(in, text, e);
        }
        return;
      case 3:
        in.TextOr(e.response_id);
        return;
      case 4:
        in.TextOr(e.model_version);
        return;
      default:
        e.block_reason.clear();
        if (!in.IsObject()) return;
        in.Members(kFeedbackKeys, [&](int, bool) { in.TextOr(e.block_reason); });
    }
  });
  // Read errors inside the handlers are not checked there; they surface here. On failure `e` may
  // therefore be partly filled and should not be used.
  if (!in.Finish()) return base::Error(in.json().error());
  return base::Ok();
}

}  // namespace gemini
