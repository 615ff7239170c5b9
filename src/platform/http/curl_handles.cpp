#include "platform/http/curl_handles.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace platform::http::detail {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Enough idle handles for the parallel batches and calls that usually run at
// once; more are made when needed and dropped when handed back.
constexpr std::size_t kMaxIdleMultis = 32;

struct MultiPool {
  std::mutex mu;
  std::vector<std::shared_ptr<MultiHandle>> idle;
};

MultiPool& Pool() {
  static auto* pool = new MultiPool();  // never destroyed: requests may run during exit
  return *pool;
}

struct Share {
  CURLSH* share = nullptr;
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

std::shared_ptr<MultiHandle> AcquireMulti() {
  InitOnce();
  MultiPool& pool = Pool();
  {
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      auto multi = std::move(pool.idle.back());
      pool.idle.pop_back();
      return multi;
    }
  }
  return std::make_shared<MultiHandle>();
}

void ReleaseMulti(std::shared_ptr<MultiHandle> multi) {
  MultiPool& pool = Pool();
  std::lock_guard lock(pool.mu);
  if (pool.idle.size() < kMaxIdleMultis) pool.idle.push_back(std::move(multi));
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
