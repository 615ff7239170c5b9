/*
 * Sends one provider request and reads its answer as server-sent events. Open has to succeed
 * first: it keeps the response and builds the reader over it, and until then ReadEvent fails and
 * Headers is empty. A dialect's RecvInto pulls text with ReadEvent, decodes it with ParseEvent and
 * calls MarkEnded at its final event, which decides whether the end of the body counts as a whole
 * answer or as one cut short.
 */
#include "providers/event_stream.h"

namespace providers {

namespace http = platform::http;

EventStream::EventStream(clients::HTTPClient client, base::ContextPtr ctx,
                         http::ClientRequest request, RefusalMapper map_refusal)
    : client_(std::move(client)),
      ctx_(std::move(ctx)),
      request_(std::move(request)),
      map_refusal_(map_refusal) {}

EventStream::~EventStream() = default;

base::Status EventStream::Close() {
  if (response_) response_->Close();
  return base::Ok();
}

std::map<std::string, std::vector<std::string>> EventStream::Headers() const {
  std::map<std::string, std::vector<std::string>> out;
  if (!response_) return out;
  for (const auto& [name, value] : response_->head().headers)
    out[http::CanonicalHeaderName(name)].push_back(value);
  return out;
}

base::Status EventStream::Open() {
  auto opened = TRY(client_.Open(ctx_, request_));
  if (opened->head().status != 200) {
    // A refusal returns without setting response_, so Headers stays empty after it and ReadEvent
    // keeps failing.
    auto body = clients::ReadQuotedBody(*opened);
    if (!body.ok()) return base::Error(clients::ErrProviderNotAvailable);
    return map_refusal_(opened->head(), *body);
  }
  response_ = std::move(opened);
  // The reader's callback holds this bare pointer, so response_ must outlive reader_; the
  // declaration order of the members destroys the reader first.
  http::ResponseStream* body = response_.get();
  reader_ = std::make_unique<clients::EventStreamReader>(
      [body](char* buf, std::size_t size) { return body->Read(buf, size); }, 4096);
  return base::Ok();
}

base::Result<std::optional<schemas::ChatStreamChunk>> EventStream::Recv() {
  std::optional<schemas::ChatStreamChunk> chunk(std::in_place);
  if (!TRY(RecvInto(*chunk))) chunk.reset();
  return chunk;
}

base::Result<std::string_view> EventStream::ReadEvent() {
  if (!reader_) return base::Error(clients::ErrProviderNotAvailable);
  auto read = reader_->ReadEvent(raw_);
  if (read.ok()) return std::string_view(raw_);
  if (!read.error().Is(clients::ErrEOF)) return base::Error(clients::ErrProviderNotAvailable);
  if (!ended_) return clients::NewReplyCutShortError();
  return std::move(read).error();
}

base::Result<const clients::Event*> EventStream::ParseEvent(std::string_view raw) {
  TRY(clients::ParseSSEvent(raw, event_));
  return &event_;
}

const std::string& EventStream::EventName() const {
  static const std::string kNone;
  return reader_ ? reader_->EventName() : kNone;
}

base::Error EventStream::StreamError(int status, std::string_view body) const {
  http::ResponseHead head;
  // The received headers are kept and just the status is replaced, so the mapper can still read
  // them for an error inside the stream.
  if (response_) head = response_->head();
  head.status = status;
  return clients::InsideStream(map_refusal_(head, body));
}

}  // namespace providers
