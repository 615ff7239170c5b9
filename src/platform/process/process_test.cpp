/*
 * Runs real /bin/sh children and checks what the system reports about them afterwards. The Child
 * tests start a script with Spawn and then destroy, end or detach it, looking for survivors and
 * zombies. The Run tests compare whole output and status strings, so a change of wording in
 * process.cpp or run.cpp shows up here. Scripts report back through files in a TempFolder or
 * through their streams. The address tests stop at the refusal, so no launcher is started.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/process/testing/process_ends.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using std::chrono::milliseconds;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "orlune-process-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Waits until the shell has written its background process's pid into `file`.
pid_t ReadPid(const fs::path& file) {
  // 500 tries 10 ms apart give the shell about 5 s before -1 reports that no pid came.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    // A file that does not exist yet and one still empty both fail this read and lead to another
    // try.
    if (in >> pid && pid > 0) return pid;
    ::usleep(10'000);
  }
  return -1;
}

Spec Shell(const std::string& script) {
  return Spec{.argv = {"/bin/sh", "-c", script}};
}

TEST(Child, GoingKillsTheWholeGroup) {
  TempFolder dir;
  pid_t leader = 0, grandchild = 0;
  {
    // "$!" is the pid of the background sleep. The final "wait" keeps the shell alive, so the
    // group still has its leader when the Child goes.
    auto child = Spawn(Shell("sleep 60 & echo $! > '" + (dir / "pid").string() + "'; wait"));
    ASSERT_TRUE(child.ok()) << child.error().message();
    // Copied out because the Child is gone by the time the checks after this block run.
    leader = child->pid();
    EXPECT_EQ(::getpgid(leader), leader);  // a group of its own
    grandchild = ReadPid(dir / "pid");
    ASSERT_GT(grandchild, 0);
  }
  // The grandchild is no child of this process, so waitpid cannot ask about it; ProcessEnds
  // watches its pidfd.
  EXPECT_TRUE(testing::ProcessEnds(grandchild, milliseconds(2000)));
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);  // already reaped: no zombie
  EXPECT_EQ(errno, ECHILD);
}

TEST(Child, EndAsksFirstAndKillsAfterTheGrace) {
  struct Case {
    const char* script;
    int signal;  // what ended the leader
  };
  // The first script leaves its loop through the trap, well within the 500 ms grace. The second
  // ignores SIGTERM, so only the SIGKILL after the grace ends it.
  for (const Case& c : {Case{"trap 'exit 0' TERM; while :; do sleep 0.05; done", 0},
                        Case{"trap '' TERM; while :; do sleep 0.05; done", SIGKILL}}) {
    auto child = Spawn(Shell(c.script));
    ASSERT_TRUE(child.ok());
    ::usleep(200'000);  // the shell sets its trap
    child->End(milliseconds(500));
    EXPECT_TRUE(child->reaped()) << c.script;
    // End forgets the pid but leaves the reaped flag and the status in place, so both can still be
    // read.
    const int status = child->wait_status();
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal) << c.script;
  }
}

TEST(Child, DetachedLeaderIsReapedWhenItEnds) {
  std::mutex mu;
  std::condition_variable cv;
  int ended = 0;
  for (int i = 0; i < 20; ++i) {
    auto child = Spawn(Shell("exit 0"));
    ASSERT_TRUE(child.ok());
    // The callback runs on the thread that reaps this child, so the shared count needs the mutex.
    child->Detach([&] {
      std::lock_guard lock(mu);
      ++ended;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended == 20; }));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
}

TEST(Run, StreamsDescriptorsAndEnvironment) {
  TempFolder dir;
  std::ofstream(dir / "handed") << "handed on";
  // Close-on-exec does not stop this one from arriving: dup2 clears the flag on the copy that
  // becomes descriptor 3.
  const int handed = ::open((dir / "handed").c_str(), O_RDONLY | O_CLOEXEC);
  const int leaked = ::open((dir / "handed").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  ::setenv("ORLUNE_PROCESS_OURS", "ours", 1);
  Spec spec = Shell(
      "readlink /proc/self/fd/0; cat <&3; echo; ls /proc/self/fd | wc -l; "
      "echo \"$ORLUNE_PROCESS_OURS|$ORLUNE_PROCESS_EXTRA\"; echo oops >&2; pwd");
  spec.extra_fds = {handed};
  // "ORLUNE_PROCESS_OURS=over" replaces the value set by setenv above, and the other name is new,
  // hence "over|extra" in the output.
  spec.env = EnvironmentWith({"ORLUNE_PROCESS_EXTRA=extra", "ORLUNE_PROCESS_OURS=over"});
  spec.dir = (dir / "").string();
  const RunResult run =
      process::Run(nullptr, spec, Output::kSeparate, {.time = std::chrono::seconds(30)});
  ::close(handed);
  ::close(leaked);
  ASSERT_TRUE(run.ok()) << run.status.error().message();
  // 0, 1, 2, 3 and the folder ls reads: the leaked descriptor is not among them.
  EXPECT_EQ(run.output,
            "/dev/null\nhanded on\n5\nover|extra\n" + fs::canonical(dir / "").string() + "\n");
  EXPECT_EQ(run.errors, "oops\n");
}

TEST(Run, FailuresSayWhatHappened) {
  struct Case {
    Spec spec;
    std::string status;
  };
  // The cases fail at different stages: the start itself, a non-zero exit, a death by signal and
  // the time limit. The 300 ms limit applies to all of them, but only the sleep is meant to reach
  // it.
  const Case cases[] = {
      {Spec{.argv = {"/nonexistent/program"}},
       "exec \"/nonexistent/program\": No such file or directory"},
      {Shell("exit 3"), "exit status 3"},
      {Shell("kill -KILL $$"), "signal: Killed"},
      {Shell("sleep 30"), "stopped at its time limit of 300ms"},
  };
  for (const Case& c : cases) {
    const RunResult run =
        process::Run(nullptr, c.spec, Output::kCombined, {.time = milliseconds(300)});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.status.error().message(), c.status);
  }
}

TEST(OpenUrl, OnlyTheGivenSchemesAndNoOptions) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: may go
  };
  // "HTTPS" passes because the scheme is lowercased before the comparison. "example.org" and the
  // empty address have no colon and count as an empty scheme, while "--help" is caught earlier by
  // its dash.
  const Case web_or_mail[] = {
      {"http://127.0.0.1:9/", nullptr},
      {"HTTPS://127.0.0.1:9/a b", nullptr},
      {"mailto:me@localhost", nullptr},
      {"file:///etc/passwd", "refusing to open an address that is not http, https or mailto"},
      {"javascript:alert(1)", "refusing to open an address that is not http, https or mailto"},
      {"example.org", "refusing to open an address that is not http, https or mailto"},
      {"", "refusing to open an address that is not http, https or mailto"},
      {"--help", "refusing to open an address starting with \"-\""},
  };
  for (const Case& c : web_or_mail) {
    const auto refusal = RefuseUrl(c.url, {"http", "https", "mailto"});
    EXPECT_EQ(refusal.value_or("none"), c.refusal ? c.refusal : "none") << c.url;
  }
  // The list belongs to the call: the mail address accepted above is refused here, and two names
  // are joined by " or " without a comma.
  EXPECT_EQ(RefuseUrl("mailto:me@localhost", {"http", "https"}).value_or("none"),
            "refusing to open an address that is not http or https");
  // The refusal comes back before Spawn is reached.
  EXPECT_FALSE(OpenUrl("file:///etc/passwd", {"http", "https"}).ok());
}

}  // namespace
}  // namespace platform::process
