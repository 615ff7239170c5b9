// The libcurl handles that outlive one request, made on first use: the shared
// name-resolution and TLS-session caches, and idle multi handles, each of
// which keeps the connections its requests opened so later requests to the
// same peer skip the connect and TLS handshake.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::http::detail {

class MultiHandle {
 public:
  MultiHandle();
  ~MultiHandle();
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_;
};

// The idle multi handles of one client, and with them its connection cache:
// requests of one client reuse its connections, never another client's.
class MultiPool {
 public:
  // Keeps at most `max_idle` idle handles; each keeps at most `connections_each`
  // connections open (0: the library's default).
  MultiPool(std::size_t max_idle, long connections_each);
  // An idle multi handle, or a new one.
  std::shared_ptr<MultiHandle> Acquire();
  // Hands it back once no easy handle is attached any more.
  void Release(std::shared_ptr<MultiHandle> multi);

 private:
  const std::size_t max_idle_;
  const long connections_each_;
  std::mutex mu_;
  std::vector<std::shared_ptr<MultiHandle>> idle_;
};

// The process's share of DNS results and TLS sessions, safe across threads.
CURLSH* SharedCaches();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
// A new easy handle; curl is initialised on the first call.
EasyPtr NewEasy();

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace platform::http::detail
