// awk: an agent's AWK program over project files or inline text, run by gawk in its
// sandbox mode, which refuses commands, file and pipe redirections, files added to ARGV
// and extensions. The program and the field separator travel in files (no shell, no
// escapes applied to them); the environment holds only the locale; a run is bounded in
// time, memory and output.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/child.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"

namespace genebuilder {
namespace {

constexpr std::chrono::seconds kAwkLimit{10};
constexpr std::size_t kAwkAddressSpace = std::size_t{1} << 30;
// Where the child finds its two program files.
constexpr const char* kSeparatorFile = "/dev/fd/3";
constexpr const char* kProgramFile = "/dev/fd/4";

// An anonymous in-memory file holding `content`, read from its start.
base::Result<base::Fd> MemoryFile(const char* name, std::string_view content) {
  base::Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd.valid()) return base::Error(std::string("memfd: ") + std::strerror(errno));
  TRY(WriteAll(fd.get(), content, name));
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return base::Error(std::string("seek: ") + std::strerror(errno));
  }
  return fd;
}

// `text` as an AWK string literal that reads back byte for byte.
std::string AwkString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// @include reads any file while the program is parsed, and a parse error quotes it; the
// sandbox does not stop it. gawk allows blanks and escaped line ends between "@" and the
// word, so those are skipped too. Strings are not skipped: a quote inside a regular
// expression would hide what follows.
bool IncludesFiles(std::string_view program) {
  for (std::size_t at = program.find('@'); at != std::string_view::npos;
       at = program.find('@', at + 1)) {
    std::size_t i = at + 1;
    while (i < program.size()) {
      if (program[i] == ' ' || program[i] == '\t') {
        ++i;
      } else if (program[i] == '\\' && i + 1 < program.size() &&
                 (program[i + 1] == '\n' || program[i + 1] == '\r')) {
        i += 2;
      } else {
        break;
      }
    }
    if (program.substr(i).starts_with("include")) return true;
  }
  return false;
}

// gawk's messages name the program files by their descriptors; the agent knows them as its
// program and its separator.
std::string CleanMessage(std::string text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (line.starts_with("gawk: ")) line.erase(0, 6);
    for (const auto& [file, name] :
         {std::pair{kProgramFile, "program"}, std::pair{kSeparatorFile, "separator"}}) {
      for (std::size_t at = line.find(file); at != std::string::npos; at = line.find(file))
        line.replace(at, std::strlen(file), name);
    }
    if (!out.empty()) out += '\n';
    out += line;
    start = nl + 1;
  }
  return out;
}

// Runs gawk with `input` as its standard input and the program files; `check_only` parses
// without running.
base::Result<ChildRun> RunGawk(const std::string& dir, const std::string& program,
                               const std::string& separator, int input, bool check_only) {
  const base::Fd fs_file =
      TRY(MemoryFile("awk-fs", "BEGIN { FS = " + AwkString(separator) + " }\n"));
  const base::Fd program_file = TRY(MemoryFile("awk-program", program + "\n"));
  Command cmd{"gawk", {"--sandbox"}};
  if (check_only) cmd.args.push_back("-o/dev/null");
  cmd.args.insert(cmd.args.end(), {"-f", kSeparatorFile, "-f", kProgramFile});
  cmd.dir = dir;
  cmd.output = ChildOutput::kSeparate;
  cmd.limit = kAwkLimit;
  cmd.env = {"LC_ALL=C.UTF-8"};
  cmd.stdin_fd = input;
  cmd.extra_fds = {fs_file.get(), program_file.get()};
  cmd.max_address_space = kAwkAddressSpace;
  return RunChild(base::Background(), cmd);
}

// Copies the files one after the other into the pipe `out`, a piece at a time, until they
// end or gawk stops reading; so the files reach gawk as one input without this process
// ever holding them.
void Feed(const std::vector<ListedFile>& files, base::Fd out) {
  // gawk may end before it has read everything: that is an EPIPE here, not a signal.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::vector<char> buf(1 << 16);
  bool open = true;
  for (const ListedFile& f : files) {
    while (open) {
      const ssize_t n = ::read(f.fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      open =
          WriteAll(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), "").ok();
    }
  }
  out = base::Fd();
  const timespec none{};
  while (::sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
  }
}

// gawk over the listed files, fed through a pipe by a thread of its own.
base::Result<ChildRun> RunGawkOnFiles(const std::string& dir, const std::string& program,
                                      const std::string& separator,
                                      const std::vector<ListedFile>& files) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return base::Error(std::string("pipe: ") + std::strerror(errno));
  base::Fd read_end(ends[0]);
  base::Fd write_end(ends[1]);
  std::jthread feeder(Feed, std::cref(files), std::move(write_end));
  auto ran = RunGawk(dir, program, separator, read_end.get(), false);
  read_end = base::Fd();  // a feeder still writing meets EPIPE and ends
  return ran;
}

std::string LimitAnswer() {
  return "awk: execution error: the program was stopped at its time limit of " +
         base::FormatDuration(kAwkLimit) +
         ".\nAssistant: make sure the program ends on its own (no endless loop) and works only "
         "on its input, then retry.";
}

// The input: the named files, opened, or the inline text; else the answer.
struct AwkInput {
  std::vector<ListedFile> files;
  std::string text;
};

std::variant<AwkInput, std::string> OpenInput(GeneProject& p, const DataMap& data) {
  const auto files = data.find("files");
  if (files != data.end() && !base::TrimSpace(files->second).empty()) {
    ListedFiles opened = OpenListedFiles(p.dir(), files->second);
    if (!opened.failed.empty()) {
      return "awk: cannot open " + base::Quote(opened.failed) + ": " + opened.error.message();
    }
    if (opened.files.empty()) return "awk: no valid files found.";
    return AwkInput{std::move(opened.files), ""};
  }
  if (const auto in = data.find("stdin"); in != data.end()) return AwkInput{{}, in->second};
  return "awk: provide 'files' (project-relative paths) or 'stdin' (inline text) in data.";
}

base::Result<ChildRun> RunOn(const std::string& dir, const std::string& program,
                             const std::string& separator, const AwkInput& input) {
  if (!input.files.empty()) return RunGawkOnFiles(dir, program, separator, input.files);
  const base::Fd text = TRY(MemoryFile("awk-input", input.text));
  return RunGawk(dir, program, separator, text.get(), false);
}

}  // namespace

std::string Awk(GeneProject& p, const std::string& parameter, const DataMap& data) {
  const std::string program(base::TrimSpace(parameter));
  if (program.empty()) return "awk: no program specified.";
  if (IncludesFiles(program)) {
    return "awk: program parse error: @include is not allowed; the program reads only its "
           "input.";
  }
  const auto fs = data.find("fs");
  const std::string separator = fs != data.end() && !fs->second.empty() ? fs->second : " ";

  auto parsed = [&]() -> base::Result<ChildRun> {
    const base::Fd empty = TRY(MemoryFile("awk-input", ""));
    return RunGawk(p.dir(), program, separator, empty.get(), true);
  }();
  if (!parsed.ok()) return "awk: execution error: " + parsed.error().message();
  if (parsed->timed_out) return LimitAnswer();
  if (!parsed->ok()) {
    const std::string why = CleanMessage(parsed->errors);
    return "awk: program parse error: " + (why.empty() ? parsed->status.error().message() : why);
  }

  auto input = OpenInput(p, data);
  if (auto* refusal = std::get_if<std::string>(&input)) return *refusal;
  auto ran = RunOn(p.dir(), program, separator, std::get<AwkInput>(input));
  if (!ran.ok()) return "awk: execution error: " + ran.error().message();
  if (ran->timed_out) return LimitAnswer();
  // A program's own "exit 2" is no failure: only gawk's fatal errors are.
  if (!ran->ok() && ran->errors.find("fatal:") != std::string::npos) {
    return "awk: execution error: " + CleanMessage(ran->errors);
  }
  if (ran->output.empty()) return "(no output)";
  return std::move(ran->output);
}

}  // namespace genebuilder
