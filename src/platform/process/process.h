// Child processes of the application. Each starts from an argument list (no shell), in a
// process group of its own with default signal handling, with the standard streams its
// caller names and no other inherited descriptor; a Child that goes kills its whole group
// and reaps the leader, so neither a grandchild nor a zombie outlives its owner. Run takes
// one to its end within a time limit, the caller's context and output caps; OpenUrl hands
// an address to the desktop's launcher.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform::process {

// What a standard stream of the child is, where no descriptor is given.
inline constexpr int kDevNull = -1;
inline constexpr int kInherit = -2;

struct Spec {
  std::vector<std::string> argv;  // argv[0] is looked up on the search path
  std::string dir;                // empty: the application's working folder
  // The whole environment; empty: the application's (EnvironmentWith lays names over it).
  std::vector<std::string> env;
  int stdin_fd = kDevNull;
  int stdout_fd = kDevNull;
  int stderr_fd = kDevNull;
  // Descriptors that become 3, 4, ... in the child.
  std::vector<int> extra_fds;
  // A cap on the child's address space in bytes (0: none), set before it runs any code.
  std::size_t max_address_space = 0;
};

// The application's environment with the NAME=value entries of `extra` laid over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// "exit status N", "signal: Killed", ...; ok for a zero exit.
base::Status ExitStatus(int wait_status);

// A started process group whose leader this object reaps. Not safe for concurrent use.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group and reaps the leader, unless it was detached.
  ~Child();

  pid_t pid() const { return pid_; }
  // Readable once the leader has ended; -1 where the kernel has no pidfd.
  int pidfd() const { return pidfd_; }
  bool reaped() const { return reaped_; }
  // The leader's wait status once reaped.
  int wait_status() const { return status_; }

  // Reaps the leader if it has ended; true once it is reaped.
  bool TryReap();
  // Blocks until the leader ends and reaps it.
  void Wait();
  // Sends `signal` to every process of the group.
  void SignalGroup(int signal) const;
  // SIGTERM to the group, SIGKILL once the leader has not ended within `grace`; the leader is
  // reaped and what is left of its group killed. Does nothing the second time.
  void End(std::chrono::milliseconds grace);
  // Lets the group live on: a thread of its own reaps the leader whenever it ends and then
  // runs `on_exit`, if any.
  void Detach(std::function<void()> on_exit = {});

 private:
  friend base::Result<Child> Spawn(const Spec& spec);
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void Release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Starts `spec`. A failure to start is the system's reason ("No such file or directory"),
// for the caller to say what it was starting.
base::Result<Child> Spawn(const Spec& spec);

// ---- Running to the end ----

enum class Output { kCombined, kStdoutOnly, kSeparate };

struct RunLimits {
  std::chrono::nanoseconds time;
  std::size_t output = 8u << 20;   // what is kept of the output, the rest dropped
  std::size_t errors = 64u << 10;  // of the error output, kSeparate only
};

struct RunResult {
  // A start failure, "stopped at its time limit of 5m0s", "stopped: <the context's cause>",
  // or ExitStatus of the leader.
  base::Status status;
  std::string output;
  std::string errors;  // kSeparate only
  bool timed_out = false;
  bool output_cut = false;
  bool ok() const { return status.ok(); }
};

// Runs `spec` (its stdout and stderr are set here by `output`) until the leader has ended
// and every writer of its output is gone, the time limit passes or `ctx` ends; the group is
// killed once the leader ends or must stop, so grandchildren go with it. A grandchild that
// left the group and still holds the output is not waited for beyond 2 s.
RunResult Run(const base::ContextPtr& ctx, Spec spec, Output output, const RunLimits& limits);

// ---- The desktop's launcher ----

// Why `url` must not go to the launcher: a leading "-", which a launcher could read as an
// option, or a scheme (compared without case) not among `schemes`; none when it may go.
std::optional<std::string> RefuseUrl(std::string_view url,
                                     std::initializer_list<std::string_view> schemes);

// Starts "xdg-open" (found on the search path) with `url` as its one argument, with no
// standard input, and does not wait: a launcher may run as long as the browser it started.
// The launcher is reaped whenever it ends, and `on_exit` then runs. Refused as RefuseUrl
// says before anything starts.
base::Status OpenUrl(const std::string& url, std::initializer_list<std::string_view> schemes,
                     std::function<void()> on_exit = {});

}  // namespace platform::process
