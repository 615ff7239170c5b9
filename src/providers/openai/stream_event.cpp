// The events of a streamed answer, decoded straight from their text: a stream brings thousands
// of them a second, and a tree built for each only to be copied into the records cost most of
// the time the stream took.
#include "providers/clients/field_reader.h"
#include "providers/openai/wire.h"

namespace openai {

namespace {

using clients::FieldReader;
using Kind = base::JsonReader::Kind;

// A key's position in its table is the field number that Members hands to the callback. The
// switches and conditionals below depend on that order, so moving a key means renumbering its case
// as well.
constexpr std::array<std::string_view, 3> kUsageKeys = {"prompt_tokens", "completion_tokens",
                                                        "total_tokens"};
constexpr std::array<std::string_view, 2> kFunctionKeys = {"name", "arguments"};
constexpr std::array<std::string_view, 5> kCallKeys = {"index", "id", "type", "function",
                                                       "extra_content"};
constexpr std::array<std::string_view, 3> kDeltaKeys = {"role", "content", "tool_calls"};
constexpr std::array<std::string_view, 3> kChoiceKeys = {"index", "delta", "finish_reason"};
constexpr std::array<std::string_view, 8> kChunkKeys = {
    "id", "object", "created", "model", "system_fingerprint", "choices", "usage", "error"};
constexpr std::array<std::string_view, 3> kErrorKeys = {"code", "type", "message"};
constexpr std::array<std::string_view, 2> kPartKeys = {"type", "text"};

void ReadUsage(FieldReader& in, Usage& u) {
  // Int writes through the reference chosen here: field 0 goes to prompt_tokens, 1 to
  // completion_tokens and 2 to total_tokens. A count the text does not name keeps the value it
  // had.
  in.Members(kUsageKeys, [&](int field, bool) {
    in.Int(kUsageKeys[static_cast<std::size_t>(field)], field == 0   ? u.prompt_tokens
                                                        : field == 1 ? u.completion_tokens
                                                                     : u.total_tokens);
  });
}

// Any value, kept as it came.
void ReadAny(FieldReader& in, base::Json& out) {
  std::string_view raw;
  // Null is consumed by hand and stored as a JSON null. Another value is skipped while its raw
  // text is captured, and that slice alone is parsed into a tree; if the skip fails, out keeps
  // what it held.
  if (in.Peek() == Kind::kNull) {
    in.json().Null();
    out = nullptr;
  } else if (in.json().Skip(raw)) {
    out = base::ParseJson(raw).value_or(base::Json());
  }
}

void ReadCall(FieldReader& in, StreamToolCall& c) {
  in.Members(kCallKeys, [&](int field, bool) {
    switch (field) {
      case 0:
        return in.Int("index", c.index);
      case 1:
        return in.Text("id", c.id);
      case 2:
        return in.Text("type", c.type);
      case 3:
        // Cleared before reading, so a repeated "function" key replaces the earlier record instead
        // of merging with it, and a value that is not a record leaves both texts empty.
        c.function = {};
        if (!in.Record()) return;
        return in.Members(kFunctionKeys, [&](int f, bool) {
          in.Text(kFunctionKeys[static_cast<std::size_t>(f)],
                  f == 0 ? c.function.name : c.function.arguments);
        });
      default:
        return ReadAny(in, c.extra_content);
    }
  });
}

// A list of content chunks as the texts of its "text" chunks; a list holding anything but
// chunks is of the wrong kind.
void ReadContentList(FieldReader& in, std::string& out) {
  // The loop below appends, so without this a repeated "content" key would add its text to that of
  // the first.
  out.clear();
  base::JsonReader& json = in.json();
  if (!json.BeginArray()) return;
  bool chunks = true;
  while (json.NextElement()) {
    // One element that is not an object spoils the list, but the remaining ones are still skipped
    // one by one, so that the reader ends past the array and can go on with the next key.
    if (!chunks || json.Peek() != Kind::kObject) {
      chunks = false;
      json.Skip();
      continue;
    }
    // Both texts are held until the object ends, because "text" may come before "type" and only
    // the type decides whether the text counts.
    std::string type;
    std::string text;
    in.Members(kPartKeys, [&](int field, bool) { (field == 0 ? type : text) = in.TextOr(); });
    if (type == "text") out += text;
  }
  // Text gathered before the bad element is thrown away: [{"type":"text","text":"a"},5] gives an
  // empty content and a mismatch, not "a".
  if (!chunks) {
    out.clear();
    in.Mismatch(Kind::kArray, "content");
  }
}

void ReadDelta(FieldReader& in, StreamDelta& d, bool content_lists) {
  in.Members(kDeltaKeys, [&](int field, bool exact) {
    switch (field) {
      case 0:
        return in.Text("role", d.role);
      case 1:
        // The list form needs both the caller's flag and a key that Members reports as exact.
        // Otherwise a list reaches Text, which records it as a value of the wrong kind.
        if (content_lists && exact && in.Peek() == Kind::kArray)
          return ReadContentList(in, d.content);
        return in.Text("content", d.content);
      default:
        return in.Records("tool_calls", d.tool_calls, [&](StreamToolCall& c) { ReadCall(in, c); });
    }
  });
}

void ReadChoice(FieldReader& in, StreamChoice& c, bool content_lists) {
  in.Members(kChoiceKeys, [&](int field, bool) {
    switch (field) {
      case 0:
        return in.Int("index", c.index);
      case 1:
        // As with "function" in ReadCall, a repeated "delta" starts from a blank record.
        c.delta = {};
        if (in.Record()) ReadDelta(in, c.delta, content_lists);
        return;
      default:
        return in.Text("finish_reason", c.finish_reason);
    }
  });
}

// As APIErrorFromJson reads it: texts as they are, other values as JSON text.
void ReadError(FieldReader& in, std::optional<APIError>& out) {
  // Returning here leaves the error unset, so {"error":"text"} is not reported as an error event.
  if (!in.IsObject()) return;
  APIError error;
  in.Members(kErrorKeys, [&](int field, bool) {
    std::string& into = field == 0 ? error.code : field == 1 ? error.type : error.message;
    // Cleared first, so that a null, or a repeated key with a null, ends as an empty text.
    into.clear();
    std::string_view raw;
    if (in.Peek() == Kind::kString) {
      in.json().String(into);
    } else if (in.Peek() == Kind::kNull) {
      in.json().Null();
    } else if (in.json().Skip(raw)) {
      // The value is written back as compact JSON: the number 429 becomes the text "429".
      into = base::ParseJson(raw).value_or(base::Json()).dump();
    }
  });
  // Assigned after the whole object is read. An empty object still sets the error, with its three
  // texts empty.
  out = std::move(error);
}

}  // namespace

base::Result<StreamEvent> ParseStreamEvent(std::string_view text, bool content_lists) {
  StreamEvent out;
  TRY(ParseStreamEvent(text, content_lists, out));
  return out;
}

// Fills an event the caller may use again. The fields read below are reset first, since a key
// missing from this text would otherwise keep the value of the event before.
base::Status ParseStreamEvent(std::string_view text, bool content_lists, StreamEvent& out) {
  ChatCompletionChunk& c = out.chunk;
  c.id.clear();
  c.created = 0;
  c.model.clear();
  c.system_fingerprint.clear();
  c.choices.clear();
  c.usage.reset();
  out.error.reset();
  FieldReader in(text);
  if (in.Record()) {
    in.Members(kChunkKeys, [&](int field, bool) {
      switch (field) {
        case 0:
          return in.Text("id", c.id);
        case 1:
          // Its kind is checked, but the value is not stored.
          return in.CheckText("object");
        case 2:
          return in.Int("created", c.created);
        case 3:
          return in.Text("model", c.model);
        case 4:
          return in.Text("system_fingerprint", c.system_fingerprint);
        case 5:
          return in.Records("choices", c.choices,
                            [&](StreamChoice& choice) { ReadChoice(in, choice, content_lists); });
        case 6:
          // Usage becomes present only once a record has opened: null leaves it absent, while {}
          // gives a usage of zeros.
          c.usage.reset();
          if (in.Record()) ReadUsage(in, c.usage.emplace());
          return;
        default:
          // Not a field of the chunk: the event that stands in for one.
          return ReadError(in, out.error);
      }
    });
  }
  // Two failures are kept apart. A value of the wrong kind lands in decode_error and the status
  // stays ok, with the other fields usable; text that is not valid JSON, such as "{} x", fails the
  // status, and out may then be partly filled.
  out.decode_error = in.decode_error();
  if (!in.Finish()) return base::Error(in.json().error());
  return base::Ok();
}

}  // namespace openai
