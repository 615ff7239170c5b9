// The part of a streamed answer that every dialect shares: the request sent by
// Open, a refusal mapped by the dialect, the response headers, the reading of
// server-sent events and the release of the connection. A dialect adds how it
// reads one event (Recv) and, when its stream reports them, the token counts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/client.h"
#include "providers/clients/clients.h"
#include "providers/turn.h"
#include "schemas/chat.h"

namespace providers {

// The dialect's reading of a refused request (any status but 200).
using RefusalMapper = base::Error (*)(const platform::http::ResponseHead& head,
                                      std::string_view body);

class EventStream : public clients::ChatStream, public StreamUsage {
 public:
  EventStream(clients::HTTPClient client, base::ContextPtr ctx,
              platform::http::ClientRequest request, RefusalMapper map_refusal);
  ~EventStream() override;

  // Ends the exchange; the headers stay readable.
  base::Status Close() override;
  std::map<std::string, std::vector<std::string>> Headers() const override;
  base::Status Open() override;
  std::optional<schemas::TokenUsage> Usage() const override { return usage_; }
  // A chunk of its own each time, through the dialect's RecvInto.
  base::Result<std::optional<schemas::ChatStreamChunk>> Recv() final;
  base::Result<bool> RecvInto(schemas::ChatStreamChunk& chunk) override = 0;

 protected:
  // The data lines of the next event; ErrEOF at the end of a body that
  // brought the dialect's end (see MarkEnded), the cut-short error at the end
  // of one that did not, and ErrProviderNotAvailable for any other failure
  // (the context's end, a cut connection) and before a successful Open.
  base::Result<std::string_view> ReadEvent();
  // ParseSSEvent of what ReadEvent returned; the event is kept until the next one, in buffers
  // the stream reuses, as it reuses the one ReadEvent reads into.
  base::Result<const clients::Event*> ParseEvent(std::string_view raw);
  // The "event:" name of the event ReadEvent returned last; empty when none.
  const std::string& EventName() const;
  // The answer is whole: the dialect saw its end marker or final reason. A
  // body that ends before this was cut short, however cleanly it closed, and
  // what came of it is no answer.
  void MarkEnded() { ended_ = true; }
  // An error the service reported inside the stream, read as the same error
  // in a refused answer of `status` would be.
  base::Error StreamError(int status, std::string_view body) const;

  std::optional<schemas::TokenUsage> usage_;

 private:
  clients::HTTPClient client_;
  base::ContextPtr ctx_;
  platform::http::ClientRequest request_;
  RefusalMapper map_refusal_;
  std::unique_ptr<platform::http::ResponseStream> response_;
  std::unique_ptr<clients::EventStreamReader> reader_;
  std::string raw_;
  clients::Event event_;
  bool ended_ = false;
};

}  // namespace providers
