// A blocking HTTP/1.1 client for tests of the system's own servers on loopback.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/http/server.h"

namespace platform::http::testing {

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// One request on a fresh connection; the whole response.
base::Result<Response> Fetch(int port, const std::string& method, const std::string& target,
                             const Headers& headers = {}, const std::string& body = {});

// A request whose response is read as it arrives (server-sent events).
class Stream {
 public:
  static base::Result<std::unique_ptr<Stream>> Open(int port, const std::string& method,
                                                    const std::string& target,
                                                    const Headers& headers = {},
                                                    const std::string& body = {});
  ~Stream();
  int status() const;
  const Headers& headers() const;
  // Reads until the body received so far contains `text`; false when the stream ended first.
  bool ReadUntil(const std::string& text);
  // Reads to the end of the response.
  void ReadToEnd();
  // The body received so far.
  const std::string& body() const;
  void Close();

 private:
  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http::testing
