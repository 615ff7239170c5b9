/*
 * Checks what a caller of RunChild sees from real node processes: output, exit status, time limit,
 * cancellation and inherited descriptors. Node wraps an inline script in a Command, and the tests
 * read the ChildRun that comes back. The last test probes the installed toolchain instead, so the
 * suite needs node and npm on the search path and the application's compiler packages in place.
 */
#include "coreTools/genebuilder/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "base/path.h"
#include "coreTools/genebuilder/compiler.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "platform/process/testing/process_ends.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// value() relies on node being a permitted program. The limit stays at kToolLimit unless a test
// lowers it.
Command Node(std::string script, ChildOutput output = ChildOutput::kCombined) {
  Command cmd = NewExecCmd("node", {"-e", std::move(script)}).value();
  cmd.output = output;
  return cmd;
}

TEST(Child, OnlyTheToolchainMayRun) {
  for (const char* program : {"sh", "/usr/bin/node", "NPM", "bash"}) {
    auto cmd = NewExecCmd(program, {});
    ASSERT_FALSE(cmd.ok());
    EXPECT_EQ(cmd.error().message(), std::string("command not allowed: ") + program);
  }
  EXPECT_EQ(NewExecCmd("npm", {})->limit, kNpmLimit);
  EXPECT_EQ(NewExecCmd("npx", {})->limit, kToolLimit);
}

TEST(Child, CollectsOutputInTheWorkingFolderWithNoInput) {
  TempDir dir;
  // The stdin part is written only once the input ends, so "stdin:0" shows that the input was both
  // empty and at its end. With an input left open, node would wait until the time limit.
  const char* script =
      "process.stdout.write(process.cwd() + '|');"
      "process.stderr.write('err|');"
      "let input = ''; process.stdin.on('data', d => input += d);"
      "process.stdin.on('end', () => process.stdout.write('stdin:' + input.length));";
  Command combined = Node(script);
  combined.dir = dir.path();
  ChildRun run = RunChild(base::Background(), combined);
  ASSERT_TRUE(run.ok()) << run.status.error().message();
  // Each part is searched for by itself, so the test doesn't depend on the order in which the two
  // streams arrive.
  EXPECT_NE(run.output.find(dir.path() + "|"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("err|"), std::string::npos);
  EXPECT_NE(run.output.find("stdin:0"), std::string::npos);

  Command stdout_only = Node(script, ChildOutput::kStdoutOnly);
  run = RunChild(base::Background(), stdout_only);
  EXPECT_EQ(run.output.find("err|"), std::string::npos) << run.output;

  run = RunChild(base::Background(), Node("process.exit(3)"));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.status.error().message(), "exit status 3");
  EXPECT_FALSE(run.timed_out);
}

TEST(Child, InheritsNoDescriptorButStdio) {
  // A file the application holds open without close-on-exec stays out of the child.
  TempDir dir;
  dir.Put("marker", "");
  const int leaked = ::open(dir["marker"].c_str(), O_RDONLY);
  // A descriptor below 3 would be one of the standard streams, which the child gets in any case,
  // and the test would prove nothing.
  ASSERT_GE(leaked, 3);
  // The script lists its own open descriptors by link target. Its catch skips one that has closed
  // since the listing, such as the one used to read the folder.
  ChildRun run =
      RunChild(base::Background(),
               Node("const fs = require('fs');"
                    "for (const f of fs.readdirSync('/proc/self/fd')) {"
                    "  try { process.stdout.write(fs.readlinkSync('/proc/self/fd/' + f) + '\\n'); }"
                    "  catch (e) {} }",
                    ChildOutput::kStdoutOnly));
  ::close(leaked);
  ASSERT_TRUE(run.ok());
  // Finding stdin shows that the listing worked, which gives the missing marker on the next line
  // its meaning.
  EXPECT_NE(run.output.find("/dev/null\n"), std::string::npos) << run.output;  // stdin
  EXPECT_EQ(run.output.find(dir["marker"]), std::string::npos) << run.output;
}

TEST(Child, OutputIsCappedAt8MiB) {
  // Ten writes of 1 MiB make 10 MiB, 2 MiB over the cap. The run still succeeds, because the
  // excess is dropped and does not fail the child.
  ChildRun run =
      RunChild(base::Background(), Node("const b = Buffer.alloc(1 << 20, 97);"
                                        "for (let i = 0; i < 10; i++) process.stdout.write(b);"));
  ASSERT_TRUE(run.ok());
  // 8,388,608 bytes of output plus the 22 of the marker, 8,388,630 in all.
  EXPECT_EQ(run.output.size(), kMaxChildOutput + std::string("\n[output cut at 8 MiB]").size());
}

using platform::process::testing::ProcessEnds;

TEST(Child, AChildPastItsLimitDiesWithItsGrandchildren) {
  TempDir dir;
  const std::string pid_file = dir["grandchild.pid"];
  // The grandchild inherits both output streams and, like its parent, idles on a timer that never
  // ends, so neither would exit without being killed. Its pid goes through a file because ChildRun
  // tells nothing about grandchildren.
  Command cmd = Node(
      "const { spawn } = require('child_process');"
      "const g = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], "
      "{ stdio: ['ignore', 'inherit', 'inherit'] });"
      "require('fs').writeFileSync('" +
      pid_file +
      "', String(g.pid));"
      "setInterval(() => {}, 1000);");
  // Long enough for a loaded machine to start node twice before the limit strikes.
  cmd.limit = std::chrono::milliseconds(4000);
  const ChildRun run = RunChild(base::Background(), cmd);
  EXPECT_TRUE(run.timed_out);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.status.error().message(), "stopped at its time limit of 4s");
  EXPECT_EQ(LimitSentence(cmd, run),
            "\nAssistant: node was stopped at its time limit of 4s; check the network and the "
            "project's dependencies, then retry.");
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(ProcessEnds(grandchild, std::chrono::seconds(10)));
}

TEST(Child, TheEndOfTheCallStopsTheChild) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Command cmd = Node("console.log('started'); setInterval(() => {}, 1000);");
  // Nothing orders the cancel against the child's start, so it may strike before or after node
  // runs. The checks below cover only what both cases share.
  std::thread stopper([&, cancel = cancel] { cancel(); });
  const ChildRun run = RunChild(ctx, cmd);
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the whole test program.
  stopper.join();
  ASSERT_FALSE(run.ok());
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(run.status.error().message().starts_with("stopped: "))
      << run.status.error().message();
}

TEST(Child, StartFailureIsAnError) {
  Command cmd = Node("1");
  // The script alone would succeed, so a failure can only come from the missing folder.
  cmd.dir = "/nonexistent-folder-for-genebuilder";
  const ChildRun run = RunChild(base::Background(), cmd);
  EXPECT_FALSE(run.ok());
}

TEST(CheckDependencies, FindsNodeNpmAndTheApplicationsCompiler) {
  const ToolchainReport report = CheckDependencies(base::Background(), InstalledToolchain());
  EXPECT_TRUE(report.ok) << report.text;
  EXPECT_TRUE(report.text.starts_with("Node.js is installed, version: ")) << report.text;
  // node prints its version as "v1.2.3", and the report must have dropped the "v".
  EXPECT_EQ(report.text.find("version: v"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("\nnpm is installed, version: "), std::string::npos);
  EXPECT_NE(report.text.find("\nAssemblyScript is installed, asc version: Version 0.28.4\n"),
            std::string::npos)
      << report.text;

  // Packages that are missing are refused by their check; nothing is started to find out.
  TempDir bare;
  // The real file list is paired with an empty folder, so the refusal comes from the missing
  // packages and not from an empty list.
  const ToolchainReport missing = CheckDependencies(
      base::Background(), Toolchain{bare["node_modules"], InstalledToolchain().files});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("\nAssemblyScript (asc): refused: the gene builder's own "
                              "AssemblyScript compiler in " +
                              bare["node_modules"] + " can't be used: "),
            std::string::npos)
      << missing.text;
}

}  // namespace
}  // namespace genebuilder
