// The events of a streamed answer, decoded straight from their text: a stream brings thousands
// of them a second, and a tree built for each only to be searched cost most of the time the
// stream took.
#include "providers/anthropic/wire.h"
#include "providers/clients/field_reader.h"

namespace anthropic {

namespace {

using clients::FieldReader;

constexpr std::array<std::string_view, 2> kUsageKeys = {"input_tokens", "output_tokens"};
constexpr std::array<std::string_view, 4> kMessageKeys = {"id", "model", "role", "usage"};
constexpr std::array<std::string_view, 3> kBlockKeys = {"type", "id", "name"};
constexpr std::array<std::string_view, 3> kDeltaKeys = {"text", "partial_json", "stop_reason"};
constexpr std::array<std::string_view, 1> kErrorKeys = {"type"};
constexpr std::array<std::string_view, 9> kEventKeys = {
    "type", "role", "message", "index", "content_block", "stop_reason", "delta", "usage", "error"};

// The member as an object read into a fresh `out`; anything else leaves it absent.
template <typename T, typename F>
void Object(FieldReader& in, std::optional<T>& out, F&& read) {
  out.reset();
  if (in.IsObject()) read(out.emplace());
}

void ReadUsage(FieldReader& in, StreamEvent::Usage& u) {
  in.Members(kUsageKeys, [&](int field, bool) {
    if (field == 1) {
      u.output_tokens = in.IntOr();
    } else if (in.Peek() == base::JsonReader::Kind::kNumber) {
      base::JsonReader::Number n;
      if (in.json().ReadNumber(n))
        u.input_tokens = n.integer() ? std::optional(n.AsInt64()) : std::nullopt;
    } else {
      u.input_tokens.reset();
      in.json().Skip();
    }
  });
}

}  // namespace

base::Result<StreamEvent> ParseStreamEvent(std::string_view text) {
  FieldReader in(text);
  const base::JsonReader::Kind kind = in.Peek();
  if (kind != base::JsonReader::Kind::kObject) {
    if (!in.json().Skip() || !in.Finish()) return base::Error(in.json().error());
    return base::Error(std::string("its data is JSON ") + base::JsonReader::KindName(kind));
  }
  StreamEvent e;
  in.Members(kEventKeys, [&](int field, bool) {
    switch (field) {
      case 0:
        e.type = in.TextOr();
        return;
      case 1:
        e.role = in.TextOr();
        return;
      case 2:
        return Object(in, e.message, [&](StreamEvent::Message& m) {
          in.Members(kMessageKeys, [&](int f, bool) {
            if (f == 3)
              return Object(in, m.usage, [&](StreamEvent::Usage& u) { ReadUsage(in, u); });
            (f == 0 ? m.id : f == 1 ? m.model : m.role) = in.TextOr();
          });
        });
      case 3:
        e.index = in.IntOr();
        return;
      case 4:
        return Object(in, e.content_block, [&](StreamEvent::Block& b) {
          in.Members(kBlockKeys, [&](int f, bool) {
            (f == 0 ? b.type : f == 1 ? b.id : b.name) = in.TextOr();
          });
        });
      case 5:
        e.stop_reason = in.TextOr();
        return;
      case 6:
        return Object(in, e.delta, [&](StreamEvent::Delta& d) {
          in.Members(kDeltaKeys, [&](int f, bool) {
            if (f == 0) {
              d.text = in.TextOr();
            } else if (f == 2) {
              d.stop_reason = in.TextOr();
            } else if (in.Peek() == base::JsonReader::Kind::kString) {
              in.json().String(d.partial_json.emplace());
            } else {
              d.partial_json.reset();
              in.json().Skip();
            }
          });
        });
      case 7:
        return Object(in, e.usage, [&](StreamEvent::Usage& u) { ReadUsage(in, u); });
      default: {
        std::optional<std::string> type;
        Object(in, type, [&](std::string& t) {
          in.Members(kErrorKeys, [&](int, bool) { t = in.TextOr(); });
        });
        e.error_type = std::move(type);
        return;
      }
    }
  });
  if (!in.Finish()) return base::Error(in.json().error());
  return e;
}

}  // namespace anthropic
