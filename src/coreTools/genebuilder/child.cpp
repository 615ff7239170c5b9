#include "coreTools/genebuilder/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"

extern char** environ;

namespace genebuilder {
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

struct Pipe {
  base::Fd read, write;
};

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errno("pipe", errno);
  return Pipe{base::Fd(fds[0]), base::Fd(fds[1])};
}

// Starts the child in its own process group; `out` receives stdout, `err` stderr (the
// same pipe for combined output, /dev/null when `err` is -1).
base::Result<pid_t> Spawn(const Command& cmd, int out, int err) {
  // The descriptors handed on are moved above the ones they become first, so no dup2
  // below overwrites one still to be copied.
  std::vector<base::Fd> lifted;
  for (const int fd : cmd.extra_fds) {
    lifted.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 64));
    if (!lifted.back().valid()) return Errno("dup", errno);
  }
  SpawnSetup s;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  if (cmd.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, cmd.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&s.actions, out, 1);
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, err, 2);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  for (std::size_t i = 0; i < lifted.size(); ++i) {
    posix_spawn_file_actions_adddup2(&s.actions, lifted[i].get(), static_cast<int>(3 + i));
  }
  posix_spawn_file_actions_addclosefrom_np(&s.actions, static_cast<int>(3 + lifted.size()));
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, cmd.dir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : cmd.env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** env = cmd.env.empty() ? environ : envp.data();
  pid_t pid = 0;
  if (const int rc =
          ::posix_spawnp(&pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), env)) {
    return Errno("exec " + base::Quote(cmd.program), rc);
  }
  if (cmd.max_address_space > 0) {
    // posix_spawn returns once the program is loaded, before it has read its input: the
    // cap is in place before anything the caller handed it runs.
    const struct rlimit cap { cmd.max_address_space, cmd.max_address_space };
    if (::prlimit(pid, RLIMIT_AS, &cap, nullptr) != 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return Errno("limit memory", errno);
    }
  }
  return pid;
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

// Collects the output until every writer is gone, watching the child, the limit and the
// context; the group is killed once the child ends or must stop, so grandchildren that
// still hold the pipe end with it.
class Collector {
 public:
  Collector(pid_t pid, int out, int err, base::ContextPtr ctx, std::chrono::nanoseconds limit)
      : pid_(pid),
        out_(out),
        err_(err),
        ctx_(std::move(ctx)),
        limit_(limit),
        deadline_(base::SteadyClock::now() + limit) {}

  ChildRun Run() {
    // The callback may still run on another thread as this returns: it owns the eventfd
    // with us, so it never writes to a number that was closed and given to another file.
    auto wake = std::make_shared<base::Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wake_fd = wake->get();
    const std::uint64_t hook = ctx_->OnDone([wake] {
      const std::uint64_t one = 1;
      (void)!::write(wake->get(), &one, sizeof one);
    });
    base::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    ChildRun run;
    bool exited = false, stopped = false, open = true, err_open = err_ >= 0;
    int status = 0;
    base::TimePoint give_up{};
    for (;;) {
      if (!exited && Reaped(status, stopped)) {
        exited = true;
        KillGroup();  // grandchildren go with it
      }
      if (exited && !open && !err_open) break;
      const base::TimePoint now = base::SteadyClock::now();
      if (!stopped && (ctx_->Done() || now >= deadline_)) {
        stopped = true;
        run.timed_out = !exited && !ctx_->Done();
        if (!exited) run.status = StopError();
        KillGroup();
        // A grandchild that left the group may hold the pipe: it is not waited for.
        give_up = now + std::chrono::seconds(2);
      }
      if (stopped && exited && now >= give_up) break;
      std::array<pollfd, 4> fds{{{open ? out_ : -1, POLLIN, 0},
                                 {exited || !pidfd.valid() ? -1 : pidfd.get(), POLLIN, 0},
                                 {stopped ? -1 : wake_fd, POLLIN, 0},
                                 {err_open ? err_ : -1, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), MillisUntil(stopped ? give_up : deadline_)) < 0 &&
          errno != EINTR) {
        break;
      }
      if (fds[0].revents != 0) open = Drain(out_, run.output, kMaxChildOutput, truncated_);
      bool errors_cut = false;
      if (fds[3].revents != 0) err_open = Drain(err_, run.errors, kMaxChildErrors, errors_cut);
      // Without a pidfd the pipe's end (or the kill) is the sign to reap.
      if (!exited && !pidfd.valid() && ((!open && !err_open) || stopped)) {
        ::waitpid(pid_, &status, 0);
        exited = true;
      }
    }
    ctx_->RemoveOnDone(hook);
    if (!exited) {
      KillGroup();
      ::waitpid(pid_, &status, 0);
    }
    if (truncated_) run.output += "\n[output cut at 8 MiB]";
    if (run.status.ok()) run.status = ExitStatus(status);
    return run;
  }

 private:
  // A child stopped before its end: at its limit, or because the call ended.
  base::Error StopError() const {
    if (!ctx_->Done()) {
      return base::Error("stopped at its time limit of " + base::FormatDuration(limit_));
    }
    return base::Error("stopped: " + ctx_->Cause().value_or(base::Error("canceled")).message());
  }

  bool Reaped(int& status, bool stopped) {
    const pid_t r = ::waitpid(pid_, &status, stopped ? 0 : WNOHANG);
    return r == pid_ || (r < 0 && errno == ECHILD);
  }

  void KillGroup() { ::kill(-pid_, SIGKILL); }

  static int MillisUntil(base::TimePoint t) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - base::SteadyClock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
  }

  // Reads what `fd` holds into `output`, up to `cap` bytes; false at the end of the pipe.
  static bool Drain(int fd, std::string& output, std::size_t cap, bool& truncated) {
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

  pid_t pid_;
  int out_;
  int err_;  // -1 without a separate error pipe
  base::ContextPtr ctx_;
  std::chrono::nanoseconds limit_;
  base::TimePoint deadline_;
  bool truncated_ = false;
};

std::string FirstLine(std::string_view text) {
  const std::size_t nl = text.find('\n');
  return std::string(base::TrimSpace(text.substr(0, nl)));
}

constexpr const char* kNodeDownload = "https://nodejs.org/en/download";

}  // namespace

base::Result<Command> NewExecCmd(const std::string& program, std::vector<std::string> args) {
  if (program != "npm" && program != "npx" && program != "node") {
    return base::Error("command not allowed: " + program);
  }
  Command cmd{program, std::move(args)};
  if (program == "npm") cmd.limit = kNpmLimit;
  return cmd;
}

base::Result<Command> CreateCommand(const std::string& dir, const std::string& program,
                                    std::vector<std::string> args) {
  Command cmd = TRY(NewExecCmd(program, std::move(args)));
  cmd.dir = dir;
  return cmd;
}

ChildRun RunChild(const base::ContextPtr& ctx, const Command& cmd) {
  ChildRun run;
  auto pipe = MakePipe();
  if (!pipe.ok()) {
    run.status = pipe.error();
    return run;
  }
  std::optional<Pipe> errors;
  if (cmd.output == ChildOutput::kSeparate) {
    auto made = MakePipe();
    if (!made.ok()) {
      run.status = made.error();
      return run;
    }
    errors = std::move(*made);
  }
  int err_fd = cmd.output == ChildOutput::kCombined ? pipe->write.get() : -1;
  if (errors) err_fd = errors->write.get();
  auto pid = Spawn(cmd, pipe->write.get(), err_fd);
  // Only the child writes now, so its ends show as EOF.
  pipe->write = base::Fd();
  if (errors) errors->write = base::Fd();
  if (!pid.ok()) {
    run.status = pid.error();
    return run;
  }
  ::fcntl(pipe->read.get(), F_SETFL, O_NONBLOCK);
  if (errors) ::fcntl(errors->read.get(), F_SETFL, O_NONBLOCK);
  return Collector(*pid, pipe->read.get(), errors ? errors->read.get() : -1,
                   ctx ? ctx : base::Background(), cmd.limit)
      .Run();
}

std::string LimitSentence(const Command& cmd, const ChildRun& run) {
  if (!run.timed_out) return "";
  return "\nAssistant: " + cmd.program + " was stopped at its time limit of " +
         base::FormatDuration(cmd.limit) +
         "; check the network and the project's dependencies, then retry.";
}

ToolchainReport CheckDependencies(const base::ContextPtr& ctx, const std::string& project_dir) {
  const auto probe = [&](const std::string& dir, const std::string& program,
                         std::vector<std::string> args) -> base::Result<std::string> {
    Command cmd = TRY(CreateCommand(dir, program, std::move(args)));
    cmd.output = ChildOutput::kStdoutOnly;
    ChildRun run = RunChild(ctx, cmd);
    if (!run.ok()) return std::move(run.status).error();
    return FirstLine(run.output);
  };
  ToolchainReport report{true, ""};
  if (auto node = probe("", "node", {"-v"}); node.ok()) {
    report.text +=
        "Node.js is installed, version: " + (node->empty() ? "" : node->substr(1)) + "\n";
  } else {
    report.ok = false;
    report.text += std::string("Node.js is not installed, go to ") + kNodeDownload +
                   " to install\nMake sure Orlune can find it in your PATH\n";
  }
  if (auto npm = probe("", "npm", {"-version"}); npm.ok()) {
    report.text += "npm is installed, version: " + *npm + "\n";
  } else {
    report.ok = false;
    report.text += std::string("npm is not installed, go to ") + kNodeDownload +
                   " to install\nMake sure Orlune can find it in your PATH\n";
  }
  const std::string asc_dir = base::JoinPath({project_dir, "assemblyscript"});
  if (auto asc = probe(asc_dir, "npx", {"--no-install", "asc", "--version"}); asc.ok()) {
    report.text += "AssemblyScript is installed, asc version: " + *asc + "\n";
  } else {
    report.ok = false;
    report.text +=
        "AssemblyScript (asc) is not installed. This is an error in the template, contact your "
        "IT support.";
  }
  return report;
}

}  // namespace genebuilder
