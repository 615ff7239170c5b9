#include "platform/http/loop_cover.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace platform::http::detail {
namespace {

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kCoverAfterNanos = std::chrono::nanoseconds(LoopCover::kCoverAfter).count();
// How often a covering thread looks whether it is still needed.
constexpr std::chrono::milliseconds kCoverCheck{5};

// The loop this thread runs, and the jobs its handlers deferred there that it still owes: run
// when the handler's turn is over, they need no post, and so no further round of the loop's
// poll, to get there.
struct Runner {
  const void* loop = nullptr;
  int owed = 0;
};
thread_local Runner t_runner;

class RunnerScope {
 public:
  explicit RunnerScope(const void* loop) : outer_(std::exchange(t_runner, Runner{loop, 0})) {}
  ~RunnerScope() { t_runner = outer_; }
  RunnerScope(const RunnerScope&) = delete;
  RunnerScope& operator=(const RunnerScope&) = delete;

 private:
  Runner outer_;
};

}  // namespace

LoopCover::LoopCover(std::vector<boost::asio::io_context*> loops) {
  for (auto* io : loops) {
    auto loop = std::make_unique<Loop>();
    loop->io = io;
    loops_.push_back(std::move(loop));
  }
}

LoopCover::~LoopCover() {
  Stop();
}

bool LoopCover::Open(std::size_t loop) const {
  return loop < loops_.size() && !stopped_.load() && loops_[loop]->runners.load() == 1;
}

void LoopCover::Defer(std::size_t loop, std::function<void()> job) {
  Loop& l = *loops_[loop];
  {
    std::lock_guard lock(l.mu);
    l.jobs.push_back(std::move(job));
  }
  // Each job has one turn to run it, here or posted; a turn finds the oldest job.
  if (t_runner.loop == &l) {
    ++t_runner.owed;
  } else {
    boost::asio::post(*l.io, [this, &l] { RunOne(l); });
  }
}

void LoopCover::Run(std::size_t loop) {
  Loop& l = *loops_[loop];
  RunnerScope scope(&l);
  while (l.io->run_one() > 0)
    RunOwed(l);
}

void LoopCover::RunOwed(Loop& l) {
  // The jobs of one handler (the calls of one request) run one after another: each was taken
  // as quick, and the cover serves the loop beside one that is not.
  while (t_runner.owed > 0) {
    --t_runner.owed;
    RunOne(l);
  }
}

void LoopCover::RunOne(Loop& l) {
  std::function<void()> job;
  {
    std::lock_guard lock(l.mu);
    if (l.jobs.empty()) return;
    job = std::move(l.jobs.front());
    l.jobs.pop_front();
  }
  if (l.busy.fetch_add(1) + 1 >= l.runners.load()) {
    std::int64_t none = 0;
    l.all_busy_since.compare_exchange_strong(none, SteadyNanos());
  }
  started_.fetch_add(1);
  Kick();
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http server: deferred work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "http server: deferred work failed\n");
  }
  job = nullptr;
  l.busy.fetch_sub(1);
  l.all_busy_since.store(0);
}

void LoopCover::Kick() {
  if (!watcher_idle_.load()) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  if (!watcher_.joinable()) {
    try {
      watcher_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: long work then holds its loop, as a handler would
    }
  }
  watcher_idle_.store(false);
  kicked_ = true;
  cv_.notify_one();
}

void LoopCover::Watch() {
  std::unique_lock lock(mu_);
  std::uint64_t seen = started_.load();
  while (!stopping_) {
    lock.unlock();
    // The watcher wakes only when a loop could be stuck by then: a wake-up every tick for as
    // long as calls come costs more than the calls' own hand-offs saved.
    std::optional<std::int64_t> next;
    const std::int64_t now = SteadyNanos();
    for (const auto& l : loops_) {
      const std::int64_t since = l->all_busy_since.load();
      if (since == 0) continue;
      const std::int64_t stuck_at = since + kCoverAfterNanos;
      if (now >= stuck_at && l->busy.load() >= l->runners.load() &&
          l->runners.load() < kMaxRunners) {
        Cover(*l);
      } else if (now < stuck_at) {
        next = std::min(next.value_or(stuck_at), stuck_at);
      }
    }
    lock.lock();
    if (stopping_) break;
    const std::uint64_t started = started_.load();
    if (next || started != seen) {
      // Work that began after the look above is at most kCoverAfter old at the next one.
      seen = started;
      const std::int64_t until = next.value_or(now + kCoverAfterNanos);
      cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)),
                     [&] { return stopping_; });
      continue;
    }
    // Asleep until the next deferred work. Work that started after the look above either
    // sees this flag (and kicks) or is seen here.
    watcher_idle_.store(true);
    if (started_.load() != seen) {
      watcher_idle_.store(false);
      continue;
    }
    cv_.wait(lock, [&] { return kicked_ || stopping_; });
    kicked_ = false;
  }
}

void LoopCover::Cover(Loop& l) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  // Threads that covered before and have ended are joined here, not left to the end.
  for (auto it = covers_.begin(); it != covers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = covers_.erase(it);
    } else {
      ++it;
    }
  }
  l.runners.fetch_add(1);
  l.all_busy_since.store(0);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    covers_.push_back(CoverThread{std::thread([this, &l, done] {
                                    RunCovering(l);
                                    done->store(true);
                                  }),
                                  done});
  } catch (const std::system_error&) {
    l.runners.fetch_sub(1);
  }
}

void LoopCover::RunCovering(Loop& l) {
  boost::asio::io_context& io = *l.io;
  RunnerScope scope(&l);
  while (!io.stopped()) {
    // Bounded: with the loop's own thread back, this one may wait for a handler that only
    // ever goes to the other (one loop's threads do not wake each other for work).
    (void)io.run_one_for(kCoverCheck);
    RunOwed(l);
    // Another thread of the loop is free again: it serves the loop alone.
    if (l.busy.load() < l.runners.load() - 1) break;
  }
  l.runners.fetch_sub(1);
  // The loop's other thread may sleep waiting for a handler while the reactor's turn sits in
  // the queue that this thread leaves: a handler wakes it.
  if (!io.stopped()) boost::asio::post(io, [] {});
}

void LoopCover::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    stopped_.store(true);
    cv_.notify_all();
  }
  const auto join = [](std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  };
  join(watcher_);
  for (auto& c : covers_)
    join(c.thread);
  covers_.clear();
  for (auto& l : loops_) {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(l->mu);
      left.swap(l->jobs);
    }
  }
}

}  // namespace platform::http::detail
