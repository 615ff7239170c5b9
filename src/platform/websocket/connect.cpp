// Connect and the stream-specific half of a connection, for plain and TLS streams.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <string>
#include <type_traits>
#include <vector>

#include "base/descriptors.h"
#include "base/own_listeners.h"
#include "base/text.h"
#include "platform/http/proxy_guard.h"
#include "platform/websocket/connection_impl.h"
#include "platform/websocket/io_thread.h"
#include "platform/websocket/tls.h"
#include "platform/websocket/url.h"

namespace platform::websocket {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

// Most bytes one read may add, so message_ grows and the quota is asked in pieces of at most 65536
// bytes.
constexpr std::size_t kReadChunk = 64 * 1024;
// The longest reason a close frame can carry: 125 bytes of payload less the code.
constexpr std::size_t kMaxCloseReason = 123;

// Accepts only a non-empty run of letters, digits and the symbols listed: "X-Trace_1" passes, "X
// Trace" fails at the space, and a colon or a byte above 127 fails too.
bool IsHeaderName(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A line break inside a value would end its header line and start another in the handshake
// request. An empty value passes.
bool IsHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Binds the read and write machinery of Connection::Impl to one stream type. Its state after the
// connect is touched on the strand only, so it has no lock of its own; each pending operation
// holds a shared_ptr from Self(), which keeps the object alive until its handler has run.
template <class Stream>
class StreamConnection final : public Connection::Impl {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // Members are initialised in the order they are declared, not in the order written here, so tls_
  // is already set when MakeStream() dereferences it. A plain stream gets a null tls and never
  // looks at it.
  StreamConnection(std::size_t max_message_bytes, std::shared_ptr<net::ssl::context> tls,
                   base::DescriptorLease descriptor)
      : max_message_bytes_(max_message_bytes),
        descriptor_(std::move(descriptor)),
        tls_(std::move(tls)),
        stream_(MakeStream()) {}

  Stream& stream() { return stream_; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  // Only queues fn on the strand; it never runs inside this call, so a caller may hold a lock that
  // fn takes itself.
  void Post(std::function<void()> fn) override { net::post(stream_.get_executor(), std::move(fn)); }

  // Returns what a half-read message still holds of the quota. After CloseSocket() taken_ is 0 and
  // this does nothing.
  ~StreamConnection() override { GiveBack(); }

  // Resets the state of one message. KeepPiece() also comes here after skipping an oversized
  // message, while the same reader is still waiting.
  void StartRead() override {
    message_.clear();
    oversized_ = false;
    ReadSome();
  }

  // Callers may be on another thread, so the swap is posted to the strand, where KeepPiece() uses
  // quota_.
  void SetReadQuota(ReadQuota quota) override {
    Post([self = Self(), quota = std::move(quota)]() mutable { self->quota_ = std::move(quota); });
  }

  // Does nothing unless a piece is waiting, so a surplus call is harmless. stalled_ is cleared
  // first because KeepPiece() asks the quota again and may set it once more.
  void ResumeRead() override {
    Post([self = Self()] {
      if (!self->stalled_ || self->drop_cause() != DropCause::kNone) return;
      self->stalled_ = false;
      self->KeepPiece();
    });
  }

  // Each kind of job ends in FinishWrite() from a later handler, never from within this call. The
  // job stays at the front of the queue until then, which keeps job.data valid while the write is
  // still sending from it.
  void StartWrite(WriteJob& job) override {
    auto self = Self();
    // The defaulted size lets one handler serve both async_write, which passes a byte count, and
    // async_ping, which does not.
    auto done = [self](beast::error_code ec, std::size_t = 0) {
      self->FinishWrite(ec ? base::Status(base::Error(ec.message())) : base::Ok());
    };
    switch (job.kind) {
      case WriteJob::Kind::kMessage:
        stream_.binary(job.type == MessageType::kBinary);
        stream_.async_write(net::buffer(job.data), done);
        return;
      case WriteJob::Kind::kPing:
        stream_.async_ping({}, done);
        return;
      case WriteJob::Kind::kClose: {
        // A reason of 123 bytes still goes out, one of 124 does not. FinishWrite() is posted
        // because it pops the queue and calls NextWrite(), which is still running below this call.
        if (job.data.size() > kMaxCloseReason) {
          // No valid frame can carry this reason; the connection goes without one.
          Post([self] { self->FinishWrite(base::Ok()); });
          return;
        }
        ws::close_reason reason;  // left at "none", the frame goes without payload
        // Neither of these codes may appear in a frame, and a reason cannot be sent without a code
        // before it, so job.data is left out along with the code.
        if (job.code != static_cast<std::uint16_t>(ws::close_code::no_status) &&
            job.code != static_cast<std::uint16_t>(ws::close_code::none)) {
          reason.code = job.code;
          reason.reason = job.data;
        }
        // The error is ignored because FinishWrite() drops the connection and reports success for
        // a close in either case.
        stream_.async_close(reason, [self](beast::error_code) { self->FinishWrite(base::Ok()); });
        return;
      }
    }
  }

  // Cancelling ends the wait with an error, which is ignored here. An expiry already queued when
  // the cancel comes still arrives without one, so the generation travels along for
  // OnWriteTimeout() to compare.
  void ArmWriteTimer(base::Nanos timeout, std::uint64_t generation) override {
    write_timer_.expires_after(timeout);
    write_timer_.async_wait([self = Self(), generation](beast::error_code ec) {
      if (!ec) self->OnWriteTimeout(generation);
    });
  }

  void CancelWriteTimer() override { write_timer_.cancel(); }

  // Closing makes the pending read, write or connect finish with an error, and their handlers then
  // report to whoever waits. No close frame is sent from here.
  void CloseSocket() override {
    // A message cut off here is never handed out: what it took goes back now.
    GiveBack();
    std::string().swap(message_);
    descriptor_ = base::DescriptorLease();
    beast::error_code ignored;
    // A connect attempt that fails also ends here, perhaps with a socket that never connected, so
    // an error from the shutdown means nothing.
    tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp().close();
  }

 private:
  // Gives each connection its own strand on the shared io_context. The timers and the resolver
  // take their executor from this stream, so their handlers are serialised with its reads and
  // writes.
  Stream MakeStream() {
    auto strand = net::make_strand(IoContext());
    if constexpr (kTls) {
      return Stream(strand, *tls_);
    } else {
      return Stream(strand);
    }
  }

  // Works only once a shared_ptr owns the object, so it must not be called from the constructor.
  std::shared_ptr<StreamConnection> Self() {
    return std::static_pointer_cast<StreamConnection>(shared_from_this());
  }

  // Appends to buffer_, which KeepPiece() has emptied before asking for more. The stream allows
  // one read at a time; the next begins only from the handler of the last or from ResumeRead().
  void ReadSome() {
    stream_.async_read_some(
        buffer_, kReadChunk,
        [self = Self()](beast::error_code ec, std::size_t) { self->OnReadSome(ec); });
  }

  // An error ends the message for good: its partial text is dropped, its share of the quota
  // returned, and the error passed to the reader.
  void OnReadSome(beast::error_code ec) {
    if (ec) {
      GiveBack();
      std::string().swap(message_);
      FinishRead(ReadError(ec));
      return;
    }
    KeepPiece();
  }

  // Keeps the piece just read, unless the quota refuses it: the piece then
  // waits in the buffer, and nothing more is read, until ResumeRead.
  void KeepPiece() {
    if (!oversized_) {
      // With a limit of 100000, a first piece of 65536 bytes is kept; a second of 40000 would make
      // 105536, so the text so far is freed and its quota returned. Later pieces are read and
      // thrown away without asking the quota.
      if (message_.size() + buffer_.size() > max_message_bytes_) {
        oversized_ = true;
        GiveBack();
        std::string().swap(message_);
      } else {
        // Without a take function there is no accounting: taken_ stays 0 and GiveBack() has
        // nothing to return.
        if (quota_.take) {
          if (!quota_.take(buffer_.size())) {
            stalled_ = true;
            return;
          }
          taken_ += buffer_.size();
        }
        message_ += beast::buffers_to_string(buffer_.data());
      }
    }
    // By now the piece has been copied or discarded. Left in the buffer, it would be counted and
    // appended again with the next one.
    buffer_.consume(buffer_.size());
    if (!stream_.is_message_done()) {
      ReadSome();
    } else if (oversized_) {
      StartRead();  // dropped whole; go on with the next message
    } else {
      taken_ = 0;  // the reader holds it now
      FinishRead(Message{stream_.got_text() ? MessageType::kText : MessageType::kBinary,
                         std::move(message_)});
    }
  }

  // Clearing taken_ makes repeated calls harmless, which matters because a drop passes through
  // CloseSocket(), then the failed read, then the destructor.
  void GiveBack() {
    if (taken_ > 0 && quota_.give) quota_.give(taken_);
    taken_ = 0;
  }

  // A close by the peer is tested first, so its code and reason are kept even if this side has
  // dropped the connection as well. After a local drop the bare socket error would mislead, so
  // kClosedLocally replaces it. Code 1000 with reason "bye" reads "connection closed by peer (code
  // 1000): bye".
  base::Error ReadError(beast::error_code ec) {
    if (ec == ws::error::closed) {
      const auto& reason = stream_.reason();
      // Stored before FinishRead() wakes the reader, who can then ask for the code at once.
      SetPeerCloseCode(reason.code);
      std::string text = "connection closed by peer (code " + std::to_string(reason.code) + ")";
      if (!reason.reason.empty())
        text += ": " + std::string(reason.reason.data(), reason.reason.size());
      return base::Error(text);
    }
    if (drop_cause() != DropCause::kNone) return base::Error(kClosedLocally);
    return base::Error(ec.message());
  }

  std::size_t max_message_bytes_;
  base::DescriptorLease descriptor_;
  std::shared_ptr<net::ssl::context> tls_;  // before stream_, which refers to it
  Stream stream_;
  // Built from the executor of stream_, so it has to be declared after it.
  net::steady_timer write_timer_{stream_.get_executor()};
  // Holds the current piece only; it is empty between reads unless the quota has stalled one.
  beast::flat_buffer buffer_;
  std::string message_;
  // True while the rest of a message over the limit is being skipped.
  bool oversized_ = false;
  ReadQuota quota_;
  // What the message being read has taken of the quota.
  std::size_t taken_ = 0;
  // A piece waits in buffer_ for the quota.
  bool stalled_ = false;
};

// One connection attempt, run on the connection's strand step by step.
template <class Stream>
class ConnectOp : public std::enable_shared_from_this<ConnectOp<Stream>> {
 public:
  using Conn = StreamConnection<Stream>;

  // resolver_ is built from conn_, so conn_ must stay declared before it.
  ConnectOp(std::shared_ptr<Conn> conn, Endpoint endpoint, ConnectOptions options)
      : conn_(std::move(conn)),
        endpoint_(std::move(endpoint)),
        options_(std::move(options)),
        resolver_(conn_->stream().get_executor()) {}

  // The deadline is fixed once and shared by all steps: with a timeout of 10 s and a lookup of 3
  // s, 7 s are left for the connect and the handshakes. The future is taken before posting, as the
  // I/O thread may settle the promise straight away.
  std::future<base::Result<Connection>> Start() {
    auto future = promise_.get_future();
    deadline_ =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.handshake_timeout);
    net::post(conn_->stream().get_executor(),
              [self = this->shared_from_this()] { self->Resolve(); });
    return future;
  }

  // To be read only once the future is ready; setting the promise is what makes the I/O thread's
  // write visible to the caller.
  int http_status() const { return http_status_; }

 private:
  void Resolve() {
    // The resolver has no deadline of its own; the timer ends a slow lookup.
    resolve_timer_ = std::make_unique<net::steady_timer>(conn_->stream().get_executor());
    resolve_timer_->expires_at(deadline_);
    // The wait ends with an error when the lookup finishes first and cancels the timer; only a
    // real expiry cancels the resolver.
    resolve_timer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->resolver_.cancel();
    });
    resolver_.async_resolve(
        endpoint_.host, endpoint_.port,
        [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
          self->resolve_timer_->cancel();
          if (ec) return self->Fail("resolve " + self->endpoint_.host, ec);
          self->ConnectTcp(std::move(r));
        });
  }

  void ConnectTcp(const tcp::resolver::results_type& results) {
    for (const auto& result : results) {
      const tcp::endpoint& e = result.endpoint();
      // Checked on the resolved addresses rather than on the host name, since any name can resolve
      // to this machine. The remaining addresses are still tried.
      if (options_.keep_off_own_listeners &&
          base::ReachesOwnListener(e.data(), static_cast<socklen_t>(e.size())))
        continue;
      endpoints_.push_back(e);
    }
    // Reached when each address was refused above; the caller is told that reason instead of a
    // generic connect failure.
    if (endpoints_.empty()) {
      conn_->CloseSocket();
      return Finish(base::Error("connect: " + std::string(base::kOwnListenerRefused)));
    }
    // One deadline covers the whole walk over endpoints_, not each address. It has to be set
    // before the operation it limits is started.
    conn_->tcp().expires_at(deadline_);
    conn_->tcp().async_connect(
        endpoints_, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          if (ec) return self->Fail("connect", ec);
          if constexpr (Conn::kTls) {
            self->HandshakeTls();
          } else {
            self->HandshakeWebsocket();
          }
        });
  }

  void HandshakeTls() {
    // The body is compiled for TLS streams only; in a plain stream the next layer has no
    // handshake.
    if constexpr (Conn::kTls) {
      auto& tls = conn_->stream().next_layer();
      // The expected name must be in place before the handshake, which is when the certificate is
      // checked.
      if (auto named = RequirePeerName(tls.native_handle(), endpoint_); !named.ok()) {
        return Finish(std::move(named).error());
      }
      conn_->tcp().expires_at(deadline_);
      tls.async_handshake(net::ssl::stream_base::client,
                          [self = this->shared_from_this()](beast::error_code ec) {
                            if (ec) return self->Fail("TLS handshake", ec);
                            self->HandshakeWebsocket();
                          });
    }
  }

  void HandshakeWebsocket() {
    auto& stream = conn_->stream();
    // Turns off the stream's own handshake and idle timeouts and its keep-alive pings. The
    // deadline on the TCP layer limits the handshake, and the write timer limits later writes.
    stream.set_option(
        ws::stream_base::timeout{ws::stream_base::none(), ws::stream_base::none(), false});
    // insert() adds a field without replacing one of the same name, so a repeated header is sent
    // repeatedly.
    stream.set_option(
        ws::stream_base::decorator([headers = options_.headers](ws::request_type& request) {
          for (const auto& [name, value] : headers)
            request.insert(name, value);
        }));
    // Our own limit is applied while reading, with the message skipped rather
    // than the connection failed.
    stream.read_message_max(0);
    conn_->tcp().expires_at(deadline_);
    // The answer is written into response_ while the operation runs, so it is a member, kept alive
    // by self.
    stream.async_handshake(
        response_, endpoint_.host_header, endpoint_.target,
        [self = this->shared_from_this()](beast::error_code ec) {
          if (ec) {
            // Errors of the websocket category come after the
            // peer's HTTP answer was read.
            if (ec.category() == ws::make_error_code(ws::error::closed).category()) {
              // A server that answers 403 fails with an error of this category, and 403 reaches
              // the caller. A timeout belongs to another category and leaves the status at 0.
              self->http_status_ = static_cast<int>(self->response_.result_int());
            }
            return self->Fail("websocket handshake", ec);
          }
          // The deadline would otherwise stay in force and cut off the first reads or writes of an
          // established connection.
          self->conn_->tcp().expires_never();
          self->Finish(Connection(self->conn_));
        });
  }

  // The socket is closed first because Finish() lets go of conn_.
  void Fail(const std::string& what, beast::error_code ec) {
    conn_->CloseSocket();
    Finish(base::Error(what + ": " + ec.message()));
  }

  // Must run once per attempt, as a promise takes one value only; each caller returns right after
  // it. A failed connection is released before the caller wakes.
  void Finish(base::Result<Connection> result) {
    if (!result.ok()) conn_.reset();
    promise_.set_value(std::move(result));
  }

  std::shared_ptr<Conn> conn_;
  Endpoint endpoint_;
  ConnectOptions options_;
  tcp::resolver resolver_;
  std::unique_ptr<net::steady_timer> resolve_timer_;
  // The resolved addresses that may be tried, kept for the connect that walks them.
  std::vector<tcp::endpoint> endpoints_;
  std::chrono::steady_clock::time_point deadline_;
  ws::response_type response_;
  int http_status_ = 0;
  std::promise<base::Result<Connection>> promise_;
};

// Blocks until the attempt has settled. It must not be called on the I/O thread, which would then
// wait for work that only it can do. op is held here so that the status can be read afterwards.
template <class Stream>
base::Result<Connection> Run(std::shared_ptr<StreamConnection<Stream>> conn, Endpoint endpoint,
                             const ConnectOptions& options, int* http_status) {
  auto op = std::make_shared<ConnectOp<Stream>>(std::move(conn), std::move(endpoint), options);
  auto result = op->Start().get();
  if (http_status) *http_status = op->http_status();
  return result;
}

}  // namespace

// Refuses bad input before any socket is opened, then picks the stream type from the scheme.
// *http_status is cleared first, so it is 0 on success and on failures that came before an HTTP
// answer.
base::Result<Connection> Connect(std::string_view url, const ConnectOptions& options,
                                 int* http_status) {
  if (http_status) *http_status = 0;
  Endpoint endpoint = TRY(ParseURL(url));
  for (const auto& [name, value] : options.headers) {
    // The decorator inserts headers as they are, so they are checked here. The message quotes the
    // name but leaves out the value.
    if (!IsHeaderName(name) || !IsHeaderValue(value)) {
      return base::Error("websocket handshake: refused header " + base::Quote(name) +
                         ": bad name, or a line break or NUL in the value");
    }
  }
  if (options.keep_off_own_listeners) {
    // The handshake is an HTTP request: a forwarder of this machine routes it by its headers.
    auto guarded = http::GuardDirectRequest(
        std::string(endpoint.secure ? "https://" : "http://") + endpoint.host_header + "/", "GET",
        options.headers);
    if (!guarded.ok()) return base::Error::Wrap("websocket handshake", guarded.error());
  }
  // Counted for as long as the connection lives, socket or not.
  auto descriptor = TRY(base::DescriptorLease::Take("websocket " + std::string(url)));
  if (endpoint.secure) {
    auto tls = TRY(MakeClientTlsContext());
    auto conn = std::make_shared<StreamConnection<TlsStream>>(options.max_message_bytes, tls,
                                                              std::move(descriptor));
    return Run(std::move(conn), std::move(endpoint), options, http_status);
  }
  auto conn = std::make_shared<StreamConnection<PlainStream>>(options.max_message_bytes, nullptr,
                                                              std::move(descriptor));
  return Run(std::move(conn), std::move(endpoint), options, http_status);
}

}  // namespace platform::websocket
