/*
 * Hands out libcurl handles: pooled multi handles, one share for DNS results and TLS sessions, and
 * fresh easy handles. Acquire, SharedCaches and NewEasy each run the global initialisation first,
 * so callers may start with any of them. A multi handle returns through Release, which keeps or
 * drops it.
 */
#include "platform/http/curl_handles.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace platform::http::detail {
namespace {

void InitOnce() {
  // Concurrent first callers wait here until curl_global_init has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Share {
  CURLSH* share = nullptr;
  // One mutex per kind of data, so a DNS lookup does not wait for a TLS session access.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

MultiHandle::MultiHandle() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) throw std::bad_alloc();
}

MultiHandle::~MultiHandle() {
  curl_multi_cleanup(multi_);
}

MultiPool::MultiPool(std::size_t max_idle, long connections_each)
    : max_idle_(max_idle), connections_each_(connections_each) {}

std::shared_ptr<MultiHandle> MultiPool::Acquire() {
  InitOnce();
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The handle returned last goes out first, as its connections have idled the shortest.
      auto multi = std::move(idle_.back());
      idle_.pop_back();
      return multi;
    }
  }
  auto multi = std::make_shared<MultiHandle>();
  if (connections_each_ > 0)
    curl_multi_setopt(multi->get(), CURLMOPT_MAXCONNECTS, connections_each_);
  return multi;
}

void MultiPool::Release(std::shared_ptr<MultiHandle> multi) {
  std::lock_guard lock(mu_);
  // When the pool is full, the handle stays in the parameter, which outlives the lock, so closing
  // its connections does not block other callers.
  if (idle_.size() < max_idle_) idle_.push_back(std::move(multi));
}

CURLSH* SharedCaches() {
  static Share* share = [] {
    InitOnce();
    auto* s = new Share();  // never destroyed, as handles of running requests point at it
    s->share = curl_share_init();
    curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share->share;
}

EasyPtr NewEasy() {
  InitOnce();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw std::bad_alloc();
  return EasyPtr(easy);
}

}  // namespace platform::http::detail
