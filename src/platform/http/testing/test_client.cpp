/*
 * Sends HTTP/1.1 requests to a loopback port with Boost.Beast, blocking the calling thread on each
 * network step. Fetch reads a whole response and drops the connection, while Stream keeps socket,
 * buffer and parser alive together so that a test can look at the body as it grows. Stream::Open
 * returns once the head is parsed, and later reads continue from the same buffer, which may
 * already hold body bytes. Exceptions from the library become error results in Fetch and Open.
 */
#include "platform/http/testing/test_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace platform::http::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// Caller headers go in with set, so a given Host replaces the default one and a repeated name
// keeps its last value.
bhttp::request<bhttp::string_body> MakeRequest(int port, const std::string& method,
                                               const std::string& target, const Headers& headers,
                                               const std::string& body) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers.fields())
    req.set(name, value);
  req.body() = body;
  // An empty POST still gets "Content-Length: 0", so the server knows that no body follows.
  if (!body.empty() || method == "POST") req.prepare_payload();
  return req;
}

Headers CopyHeaders(const bhttp::fields& fields) {
  Headers out;
  for (const auto& f : fields)
    out.Add(std::string(f.name_string()), std::string(f.value()));
  return out;
}

}  // namespace

base::Result<Response> Fetch(int port, const std::string& method, const std::string& target,
                             const Headers& headers, const std::string& body) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto req = MakeRequest(port, method, target, headers, body);
    req.set(bhttp::field::connection, "close");
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD response may announce a length without sending a body; without the skip the read
    // would wait for those bytes.
    if (method == "HEAD") parser.skip(true);
    bhttp::read(stream, buffer, parser);
    Response out;
    out.status = static_cast<int>(parser.get().result_int());
    out.headers = CopyHeaders(parser.get().base());
    out.body = parser.get().body();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return out;
  } catch (const std::exception& e) {
    return base::Error(std::string("fetch failed: ") + e.what());
  }
}

// The stream refers to io, so io stands before it and is destroyed after it.
struct Stream::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  Headers headers;
  int status = 0;
  bool ended = false;
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::~Stream() {
  Close();
}

base::Result<std::unique_ptr<Stream>> Stream::Open(int port, const std::string& method,
                                                   const std::string& target,
                                                   const Headers& headers,
                                                   const std::string& body) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto req = MakeRequest(port, method, target, headers, body);
    bhttp::write(impl->stream, req);
    impl->parser.body_limit(64 * 1024 * 1024);
    bhttp::read_header(impl->stream, impl->buffer, impl->parser);
    impl->status = static_cast<int>(impl->parser.get().result_int());
    impl->headers = CopyHeaders(impl->parser.get().base());
    // A response without a body is complete after its head, and a later read must not wait on the
    // socket.
    impl->ended = impl->parser.is_done();
  } catch (const std::exception& e) {
    return base::Error(std::string("stream failed: ") + e.what());
  }
  return std::unique_ptr<Stream>(new Stream(std::move(impl)));
}

int Stream::status() const {
  return impl_->status;
}
const Headers& Stream::headers() const {
  return impl_->headers;
}
const std::string& Stream::body() const {
  return impl_->parser.get().body();
}

bool Stream::ReadUntil(const std::string& text) {
  while (body().find(text) == std::string::npos) {
    // The text is searched for again before this test, so a match in the last piece still counts.
    if (impl_->ended) return false;
    beast::error_code ec;
    bhttp::read_some(impl_->stream, impl_->buffer, impl_->parser, ec);
    // need_buffer asks for another call and does not mean the stream has ended.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec || impl_->parser.is_done()) impl_->ended = true;
  }
  return true;
}

void Stream::ReadToEnd() {
  // The leading zero byte makes a text that ordinary bodies do not hold, so the search runs until
  // the response ends.
  ReadUntil(std::string(1, '\0') + "never");
}

// The parser stays, so status, headers and body remain readable; errors of a repeated close are
// ignored.
void Stream::Close() {
  if (!impl_) return;
  beast::error_code ignored;
  impl_->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->stream.socket().close(ignored);
}

}  // namespace platform::http::testing
