// One request on its way: the hops of its redirects, each an easy handle run
// by a multi handle, and the response it gathers.
#pragma once

#include <curl/curl.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/client.h"
#include "platform/http/curl_handles.h"

namespace platform::http::detail {

class Transfer {
 public:
  Transfer(const base::ContextPtr& ctx, const ClientRequest& request, const RequestOptions& options,
           const ClientOptions& client_options);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the handle up for the current hop; an error when the request cannot
  // be formed.
  base::Status Prepare();
  CURL* easy() const { return easy_.get(); }

  // What to do once the handle finished with `code`.
  enum class Next { kDone, kFollow };
  Next Finish(CURLcode code);
  // Set once Finish answered kDone.
  base::Result<ClientResponse> TakeResult();
  // Ends the request with `error` (the context ended), named after the request.
  void Fail(base::Error error);
  // Ends the request with an error that already names it.
  void SetError(base::Error error) { result_ = std::move(error); }

  // The error text of a request that ended with the context `ctx`.
  static base::Error ContextError(const base::ContextPtr& ctx);

  // Streams the body into `sink` in place of keeping it: once `sink` holds
  // `high_water` bytes the transfer pauses until Resume.
  void StreamInto(std::string* sink, std::size_t high_water);
  // Lets a paused transfer go on; call outside any callback of the handle.
  void Resume();
  // The final response's head arrived (not one of a redirect to follow).
  bool HeadReady() const { return head_done_ && !following_; }
  const ResponseHead& head() const { return response_; }

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self);
  // Refuses a connection to one of this process's own listeners when the client keeps off
  // them, and counts each socket against the descriptor budget while it is open.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* unused, curl_socket_t socket);
  std::size_t Header(std::string_view line);
  std::size_t Body(std::string_view data);
  // Keeps a piece of a whole body; Finish joins the pieces.
  void Keep(std::string_view data);
  std::string JoinKept();
  base::Error Failed(std::string_view what) const;
  base::Error ContextDeadline() const;
  base::Error CurlError(CURLcode code) const;
  // Turns the request into its next hop; an error when it must not be followed.
  base::Status Redirect();

  base::ContextPtr ctx_;
  const RequestOptions& options_;
  const ClientOptions& client_options_;
  const std::string first_method_;
  const std::string first_url_;
  std::string method_;
  std::string url_;
  HeaderList headers_;
  std::optional<std::string> body_;
  int redirects_ = 0;
  // Steady-clock end of the whole exchange, and whether the context set it.
  base::TimePoint deadline_;
  base::TimePoint started_;
  bool deadline_from_context_ = false;

  std::vector<FormPart> form_;
  struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  };
  // Before the handle, so it goes after it.
  std::unique_ptr<curl_mime, MimeDeleter> mime_;
  EasyPtr easy_;
  SlistPtr header_list_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  // A connection was refused as it would have reached one of this process's own listeners.
  bool refused_own_listener_ = false;

  ClientResponse response_;
  bool head_done_ = false;
  bool following_ = false;
  std::size_t received_ = 0;
  // A body of unknown length is kept in blocks, so growing it never copies
  // what came and joining it needs room for one block more than the body.
  std::vector<std::string> blocks_;
  std::string* sink_ = nullptr;
  std::size_t high_water_ = 0;
  bool paused_ = false;
  // A socket could not be opened for want of a descriptor.
  bool no_descriptor_ = false;
  std::optional<base::Error> error_;
  std::optional<base::Result<ClientResponse>> result_;
};

}  // namespace platform::http::detail
