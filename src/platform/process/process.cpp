/*
 * Starts programs with posix_spawnp and holds each resulting process group in a move-only Child.
 * Spawn turns a Spec into spawn attributes and an ordered list of file actions, then wraps the pid
 * and its pidfd. From then on one party reaps the leader: the Child through TryReap, Wait or End,
 * or the thread that Detach starts. Release forgets both numbers, after which signalling, waiting
 * and ending do nothing.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "base/rooted_dir.h"

extern char** environ;

namespace platform::process {
namespace {

base::Error Errno(std::string_view what, int err) {
  return base::Error(std::string(what) + ": " + std::strerror(err));
}

// Spawn attributes and file actions, released when the spawn is done.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void SetStream(posix_spawn_file_actions_t& actions, int fd, int target, int null_mode) {
  if (fd == kInherit) return;
  if (fd == kDevNull) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_mode, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  // The exec family finds the end of the list by this null. The pointers borrow from `strings`,
  // which must outlive the result unchanged.
  out.push_back(nullptr);
  return out;
}

void Reap(pid_t pid, int& status) {
  // A signal handler can interrupt the wait, so EINTR tries again; another failure ends the loop
  // and leaves `status` as it was.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  auto put = [&](const std::string& entry) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) return;
    // Keyed by name, so a later entry replaces an earlier one: "A=1" from the application and
    // "A=2" from `extra` leave just "A=2". An entry without "=" was dropped above.
    vars[entry.substr(0, eq)] = entry;
  };
  for (char** e = environ; e && *e; ++e)
    put(*e);
  for (const auto& entry : extra)
    put(entry);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, entry] : vars)
    out.push_back(std::move(entry));
  return out;
}

base::Status ExitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::Ok();
    return base::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return base::Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  }
  return base::Error("exit status unknown");
}

base::Result<Child> Spawn(const Spec& spec) {
  if (spec.argv.empty() || spec.argv[0].empty()) return base::Error("no program to start");
  // The descriptors handed on are moved above the ones they become first, so no dup2
  // below overwrites one still to be copied.
  std::vector<base::Fd> lifted;
  for (const int fd : spec.extra_fds) {
    // With up to 61 descriptors the targets 3 to 63 stay below the first copy at 64. Close-on-exec
    // keeps the copies themselves out of the program.
    lifted.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 64));
    if (!lifted.back().valid()) return Errno("dup", errno);
  }
  SpawnSetup s;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with default signal handling and no blocked signal, whatever this
  // process ignores or blocks.
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's own pid its group id, which SignalGroup relies on when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  SetStream(s.actions, spec.stdin_fd, 0, O_RDONLY);
  SetStream(s.actions, spec.stdout_fd, 1, O_WRONLY);
  SetStream(s.actions, spec.stderr_fd, 2, O_WRONLY);
  for (std::size_t i = 0; i < lifted.size(); ++i) {
    posix_spawn_file_actions_adddup2(&s.actions, lifted[i].get(), static_cast<int>(3 + i));
  }
  // File actions run in the order they were added, so this must follow the dup2 calls: it also
  // closes the copies they read from. With two extra descriptors it closes everything from 5 up.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, static_cast<int>(3 + lifted.size()));
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, spec.dir.c_str());

  const std::vector<char*> argv = CStrings(spec.argv);
  const std::vector<char*> envp = CStrings(spec.env);
  // An empty spec.env would give a list holding just the null, an empty environment, so the
  // application's own is passed instead.
  char** env = spec.env.empty() ? environ : const_cast<char**>(envp.data());
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno.
  if (const int rc = ::posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), env)) {
    return base::Error(std::strerror(rc));
  }
  // From here the Child owns the process. The pidfd is -1 if the call fails, and End copes with
  // that.
  Child child(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (spec.max_address_space > 0) {
    // posix_spawn returns once the program is loaded, before it has read its input: the
    // cap is in place before anything the caller handed it runs.
    const struct rlimit cap { spec.max_address_space, spec.max_address_space };
    // On failure `child` is destroyed on the way out, which kills and reaps the program just
    // started.
    if (::prlimit(pid, RLIMIT_AS, &cap, nullptr) != 0) return Errno("limit memory", errno);
  }
  return child;
}

// ---- Child ----

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The group held so far is killed and reaped first; overwriting pid_ would lose track of it.
    End(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() {
  End(std::chrono::milliseconds(0));
  Release();
}

void Child::Release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

bool Child::TryReap() {
  if (pid_ < 0 || reaped_) return true;
  const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  // ECHILD means there is no such child left to wait for, so it counts as reaped and callers stop
  // asking.
  reaped_ = r == pid_ || (r < 0 && errno == ECHILD);
  return reaped_;
}

void Child::Wait() {
  if (pid_ < 0 || reaped_) return;
  Reap(pid_, status_);
  reaped_ = true;
}

void Child::SignalGroup(int signal) const {
  // A negative pid addresses the whole group. The check matters after Release: with pid_ at -1,
  // -pid_ would be process 1.
  if (pid_ > 0) ::kill(-pid_, signal);
}

void Child::End(std::chrono::milliseconds grace) {
  if (pid_ < 0) return;
  if (!reaped_) {
    bool ended = false;
    if (grace.count() > 0) {
      SignalGroup(SIGTERM);
      // Polling the pidfd notices the leader's end without reaping it, so its pid cannot be reused
      // before Wait collects the status.
      pollfd p{pidfd_, POLLIN, 0};
      int n = 0;
      do {
        n = pidfd_ >= 0 ? ::poll(&p, 1, static_cast<int>(grace.count())) : 0;
      } while (n < 0 && errno == EINTR);
      ended = n > 0;
    }
    if (!ended) SignalGroup(SIGKILL);
    Wait();
  }
  // Helpers the leader started stay in its group; they go with it.
  SignalGroup(SIGKILL);
  Release();
}

void Child::Detach(std::function<void()> on_exit) {
  if (pid_ < 0) return;
  if (!reaped_) {
    // The thread gets the pid by value and not `this`, so the Child may be destroyed while the
    // thread still waits.
    std::thread([pid = pid_, on_exit = std::move(on_exit)] {
      int status = 0;
      Reap(pid, status);
      if (on_exit) on_exit();
    }).detach();
  } else if (on_exit) {
    // The leader was already reaped, so the callback runs on the caller's thread before Detach
    // returns.
    on_exit();
  }
  // With pid_ cleared, the destructor's End returns at once and does not kill the group just let
  // go.
  Release();
}

}  // namespace platform::process
