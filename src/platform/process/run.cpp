#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/rooted_dir.h"
#include "base/text.h"
#include "platform/process/process.h"

namespace platform::process {
namespace {

struct Pipe {
  base::Fd read, write;
};

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return base::Error(std::string("pipe: ") + std::strerror(errno));
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return Pipe{base::Fd(fds[0]), base::Fd(fds[1])};
}

int MillisUntil(base::TimePoint t) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(t - base::SteadyClock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
}

// Reads what `fd` holds into `output`, up to `cap` bytes; false at the end of the pipe.
bool Drain(int fd, std::string& output, std::size_t cap, bool& truncated) {
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      const std::size_t room = cap - std::min(cap, output.size());
      output.append(buf.data(), std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) > room) truncated = true;
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

// Collects the output until every writer is gone, watching the leader, the limit and the
// context.
class Collector {
 public:
  Collector(Child& child, int out, int err, base::ContextPtr ctx, const RunLimits& limits)
      : child_(child),
        out_(out),
        err_(err),
        ctx_(std::move(ctx)),
        limits_(limits),
        deadline_(base::SteadyClock::now() + limits.time) {}

  RunResult Run() {
    // The callback may still run on another thread as this returns: it owns the eventfd
    // with us, so it never writes to a number that was closed and given to another file.
    auto wake = std::make_shared<base::Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wake_fd = wake->get();
    const std::uint64_t hook = ctx_->OnDone([wake] {
      const std::uint64_t one = 1;
      (void)!::write(wake->get(), &one, sizeof one);
    });
    RunResult run;
    bool stopped = false, open = true, err_open = err_ >= 0;
    base::TimePoint give_up{};
    for (;;) {
      if (!child_.reaped() && child_.TryReap()) {
        child_.SignalGroup(SIGKILL);  // grandchildren go with it
      }
      const bool exited = child_.reaped();
      if (exited && !open && !err_open) break;
      const base::TimePoint now = base::SteadyClock::now();
      if (!stopped && (ctx_->Done() || now >= deadline_)) {
        stopped = true;
        run.timed_out = !exited && !ctx_->Done();
        if (!exited) run.status = StopError();
        child_.SignalGroup(SIGKILL);
        // A grandchild that left the group may hold the pipe: it is not waited for.
        give_up = now + std::chrono::seconds(2);
      }
      if (stopped && exited && now >= give_up) break;
      std::array<pollfd, 4> fds{{{open ? out_ : -1, POLLIN, 0},
                                 {exited ? -1 : child_.pidfd(), POLLIN, 0},
                                 {stopped ? -1 : wake_fd, POLLIN, 0},
                                 {err_open ? err_ : -1, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), MillisUntil(stopped ? give_up : deadline_)) < 0 &&
          errno != EINTR) {
        break;
      }
      if (fds[0].revents != 0) open = Drain(out_, run.output, limits_.output, run.output_cut);
      bool errors_cut = false;
      if (fds[3].revents != 0) err_open = Drain(err_, run.errors, limits_.errors, errors_cut);
      // Without a pidfd the pipe's end (or the kill) is the sign to reap.
      if (!exited && child_.pidfd() < 0 && ((!open && !err_open) || stopped)) child_.Wait();
    }
    ctx_->RemoveOnDone(hook);
    if (!child_.reaped()) {
      child_.SignalGroup(SIGKILL);
      child_.Wait();
    }
    if (run.status.ok()) run.status = ExitStatus(child_.wait_status());
    return run;
  }

 private:
  // A child stopped before its end: at its limit, or because the call ended.
  base::Error StopError() const {
    if (!ctx_->Done()) {
      return base::Error("stopped at its time limit of " + base::FormatDuration(limits_.time));
    }
    return base::Error("stopped: " + ctx_->Cause().value_or(base::Error("canceled")).message());
  }

  Child& child_;
  int out_;
  int err_;  // -1 without a separate error pipe
  base::ContextPtr ctx_;
  RunLimits limits_;
  base::TimePoint deadline_;
};

}  // namespace

RunResult Run(const base::ContextPtr& ctx, Spec spec, Output output, const RunLimits& limits) {
  RunResult run;
  auto pipe = MakePipe();
  if (!pipe.ok()) {
    run.status = pipe.error();
    return run;
  }
  std::optional<Pipe> errors;
  if (output == Output::kSeparate) {
    auto made = MakePipe();
    if (!made.ok()) {
      run.status = made.error();
      return run;
    }
    errors = std::move(*made);
  }
  spec.stdout_fd = pipe->write.get();
  spec.stderr_fd = output == Output::kCombined ? pipe->write.get() : kDevNull;
  if (errors) spec.stderr_fd = errors->write.get();
  auto child = Spawn(spec);
  // Only the child writes now, so its ends show as EOF.
  pipe->write = base::Fd();
  if (errors) errors->write = base::Fd();
  if (!child.ok()) {
    run.status = base::Error("exec " + base::Quote(spec.argv.empty() ? "" : spec.argv[0]) + ": " +
                             child.error().message());
    return run;
  }
  return Collector(*child, pipe->read.get(), errors ? errors->read.get() : -1,
                   ctx ? ctx : base::Background(), limits)
      .Run();
}

}  // namespace platform::process
