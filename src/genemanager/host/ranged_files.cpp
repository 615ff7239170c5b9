// Ranged reads and writes, truncation, and documents as Markdown: the rest of
// the file group.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/host/documents.h"
#include "genemanager/host/file_call.h"
#include "genemanager/host/halves.h"
#include "genemanager/session/host_memory.h"
#include "schemas/base64.h"

namespace genemanager::host {
namespace {

using platform::wasm::HostFunc;

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// Replaces from left to right in one pass. An empty `from` is returned early because it would be
// found at every position and the loop would not end. The search resumes behind the inserted text,
// so a `to` that contains `from` is not expanded again: "a" to "aa" turns "aba" into "aabaa".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Reads errno when called, so call it right after the failing system call, before another call can
// overwrite the value.
std::string Errno(std::string_view op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

// `count` is the number of raw bytes, not of Base64 characters. `data` goes in unescaped, which
// holds for Base64 because its alphabet has no quote or backslash.
std::string RangeJson(std::size_t count, const std::string& data) {
  return "{\"bytesRead\":" + std::to_string(count) + ",\"data\":\"" + data + "\"}";
}

// The longest range whose answer fits the gene's memory.
std::uint64_t RangeReadLimit(const base::ContextPtr& ctx) {
  // Room for what RangeJson puts around the data: 24 fixed characters and at most 20 digits of a
  // 64-bit count make 44, which stays below 64.
  constexpr std::uint64_t kJsonAround = 64;
  const std::uint64_t chars = TextReadLimit(ctx);
  // Four Base64 characters carry three bytes, so dividing first counts whole groups only: a limit
  // of 1064 characters leaves 1000, which is 250 groups or 750 bytes. The comparison keeps the
  // unsigned subtraction from wrapping around when the limit is 64 or less.
  return chars > kJsonAround ? (chars - kJsonAround) / 4 * 3 : 0;
}

// Answers with the gene's pointer to the JSON of RangeJson, or 0 after an error line. A range that
// starts at or behind the end of the file is not an error: it gives a count of 0 and empty data.
std::uint32_t ReadFileAt(const std::string& root, HostCall& call, std::uint32_t name_p,
                         std::int64_t pos, std::int64_t len) {
  FileCall fc(call, root, "readfileat");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!fc.Begin()) return 0;
    auto filename = fc.Arg(name_p, "filename");
    if (!filename) return 0;
    fc.Info([&] {
      return "call: " + *filename + " (pos=" + std::to_string(pos) +
             ", len=" + std::to_string(len) + ")";
    });
    const PlacedPath at = fc.Place(*filename);
    // Held until the lambda returns, so the size taken below and the bytes read stay in step with
    // the writers here, which lock the same full path exclusively.
    PathLock lock(at.full, PathLock::kShared);
    auto fd = fc.Open(at.rel, O_RDONLY);
    if (!fd.ok()) {
      fc.Error("open failed for " + Quoted(at.full), fd.error());
      return 0;
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
      fc.Error("stat failed for " + Quoted(at.full), Errno("stat", at.full));
      return 0;
    }
    const std::int64_t size = st.st_size;
    if (pos < 0) pos = 0;
    if (pos >= size) return ReturnText(call, RangeJson(0, ""));
    if (::lseek(fd->get(), pos, SEEK_SET) < 0) {
      fc.Error("seek failed for " + Quoted(at.full), Errno("seek", at.full));
      return 0;
    }
    const std::int64_t remaining = size - pos;
    // A negative length means up to the end, and a longer one is cut there: with size 10, pos 7
    // and len 5, three bytes remain and len becomes 3. From here on len is not negative, which the
    // unsigned cast below relies on.
    if (len < 0 || len >= remaining) len = remaining;
    // The answer is Base64 in JSON, each character two bytes in the gene's
    // string: a range whose answer could never fit is refused unread, and so
    // is a hole of a sparse file that would only ever come back as zeros.
    if (const std::uint64_t most = RangeReadLimit(call.context());
        static_cast<std::uint64_t>(len) > most) {
      fc.Error("read failed for " + Quoted(at.full), TooLarge(at.full, len, most));
      return 0;
    }
    schemas::Bytes bytes(static_cast<std::size_t>(len));
    // A requested length of 0 leaves the buffer empty; the read is then skipped and the answer is
    // a count of 0.
    const ssize_t n = bytes.empty() ? 0 : ::read(fd->get(), bytes.data(), bytes.size());
    if (n < 0) {
      fc.Error("read failed for " + Quoted(at.full), Errno("read", at.full));
      return 0;
    }
    // read may deliver fewer bytes than asked for; shrinking the buffer keeps bytesRead and the
    // encoded data in agreement and drops the unread zeros.
    bytes.resize(static_cast<std::size_t>(n));
    const std::uint32_t result =
        ReturnText(call, RangeJson(bytes.size(), schemas::EncodeBase64(bytes)));
    fc.Info([&] {
      return "call end: " + *filename + " (read " + std::to_string(bytes.size()) +
             " bytes at pos " + std::to_string(pos) + ")";
    });
    return result;
  });
}

// Overwrites in place from `pos`, or appends when `pos` is negative, and returns the number of
// decoded bytes. The data is decoded before the lock and the open, so bad Base64 fails before the
// file is touched.
std::uint32_t WriteFileAt(const std::string& root, HostCall& call, std::uint32_t name_p,
                          std::uint32_t data_p, std::int64_t pos) {
  FileCall fc(call, root, "writefileat");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!fc.Begin()) return 0;
    auto filename = fc.Arg(name_p, "filename");
    if (!filename) return 0;
    auto data = fc.Arg(data_p, "data");
    if (!data) return 0;
    // Line breaks are dropped because Base64 is often wrapped: "aGVs\r\nbG8=" becomes "aGVsbG8=",
    // the five bytes of "hello".
    std::erase_if(*data, [](char c) { return c == '\r' || c == '\n'; });
    auto bytes = schemas::DecodeBase64(*data);
    if (!bytes.ok()) {
      fc.Error("base64 decode failed", bytes.error());
      return 0;
    }
    const PlacedPath at = fc.Place(*filename);
    PathLock lock(at.full, PathLock::kExclusive);
    auto space = fc.SpaceWithFoldersOf(at);
    if (!space) return 0;
    // There is no O_TRUNC, so bytes outside the written range survive: "XY" at pos 2 turns
    // "abcdef" into "abXYef". With O_APPEND the system puts the data at the current end, and the
    // seek below is skipped. The mode 0600 counts only when the open creates the file.
    const int flags = O_WRONLY | O_CREAT | (pos < 0 ? O_APPEND : 0);
    auto fd = space->OpenAt(at.rel, flags, 0600);
    if (!fd.ok()) {
      fc.Error("open failed for " + Quoted(at.full), fd.error());
      return 0;
    }
    // Seeking past the end is allowed: writing at pos 10 into a file of 4 bytes leaves bytes 4 to
    // 9 reading as zeros.
    if (pos >= 0 && ::lseek(fd->get(), pos, SEEK_SET) < 0) {
      fc.Error("seek failed for " + Quoted(at.full), Errno("seek", at.full));
      return 0;
    }
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = WriteAll(fd->get(), content, at.full); !written.ok()) {
      fc.Error("write failed for " + Quoted(at.full), written.error());
      return 0;
    }
    fc.Info([&] {
      return "call end: " + *filename + " (wrote " + std::to_string(bytes->size()) +
             " bytes at pos " + std::to_string(pos) + ")";
    });
    return static_cast<std::uint32_t>(bytes->size());
  });
}

// Sets the length of an existing file and returns 1, or 0 on failure. Without O_CREAT a missing
// file is an error. A `len` above the current size extends the file with zeros; a negative one is
// refused by ftruncate and reported.
std::uint32_t TruncateFile(const std::string& root, HostCall& call, std::uint32_t name_p,
                           std::int64_t len) {
  FileCall fc(call, root, "truncatefile");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!fc.Begin()) return 0;
    auto filename = fc.Arg(name_p, "filename");
    if (!filename) return 0;
    fc.Info([&] { return "call: " + *filename + " (len=" + std::to_string(len) + ")"; });
    const PlacedPath at = fc.Place(*filename);
    PathLock lock(at.full, PathLock::kExclusive);
    auto fd = fc.Open(at.rel, O_WRONLY);
    // Folds a failed open and a failed ftruncate into one status, so both end in the same error
    // line.
    base::Status cut = fd.ok() ? base::Ok() : base::Status(fd.error());
    if (fd.ok() && ::ftruncate(fd->get(), len) != 0) cut = base::Error(Errno("truncate", at.full));
    if (!cut.ok()) {
      fc.Error("truncate failed for " + Quoted(at.full), cut.error());
      return 0;
    }
    fc.Info([&] {
      return "call end: " + *filename + " (truncated to " + std::to_string(len) + " bytes)";
    });
    return 1;
  });
}

// What a conversion's Markdown may take, counted before the reader runs; the
// caller keeps `held` until the Markdown is in the gene's memory.
base::Status HoldMarkdown(base::MemoryLease& held, std::string_view what) {
  return HoldHostMemory(held, docreader::kMaxOutputBytes, "the Markdown of " + std::string(what));
}

// A file of the data space as Markdown; the reader is chosen before the file
// is opened, so an unknown extension never touches it.
base::Result<std::string> ConvertFile(FileCall& fc, const PlacedPath& at,
                                      base::MemoryLease& markdown_held) {
  const std::string ext = PathExtension(at.rel);
  const MarkdownReader* reader = LookupMarkdownReader(ext);
  if (reader == nullptr) {
    return base::Error("docreader: no reader registered for extension " + base::Quote(ext));
  }
  auto fd = fc.Open(at.rel, O_RDONLY);
  if (!fd.ok()) return base::Error::Wrap("docreader: opening " + at.full, fd.error());
  TRY(HoldMarkdown(markdown_held, at.full));
  // A document the gene could not have held itself (see convertToMarkdown).
  base::MemoryLease held(HostMemory());
  // The smaller of the two bounds applies. The lease `held` is filled along with the content and
  // moves into the conversion with it, so the input stays counted while the reader works on it.
  auto content = ReadAll(
      fd->get(), at.full,
      std::min<std::uint64_t>(GuestMemoryBound(fc.call().context()), docreader::kMaxInputBytes),
      held);
  if (!content.ok()) return base::Error::Wrap("docreader: opening " + at.full, content.error());
  return docreader::ConvertWithin(fc.call().context(), *reader, std::move(content).value(),
                                  std::move(held));
}

// Returns the Markdown as a text in the gene's memory, or 0. Failures of the path and of the
// conversion also leave a note for the gene, beside the error lines in the debug log.
std::uint32_t ReadAsMarkdown(const std::string& root, HostCall& call, std::uint32_t name_p) {
  FileCall fc(call, root, "readAsMarkdown");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    NoteConversion(call, "");
    auto path = fc.BeginPath(name_p, "filename");
    if (!path) {
      NoteConversion(call, "no file to convert: the call's data space or file name is unreadable");
      return 0;
    }
    const PlacedPath& at = path->at;
    PathLock lock(at.full, PathLock::kShared);
    // Declared before `markdown`, so it is destroyed after it: the room stays counted while the
    // string exists, including the copy made by ReturnText.
    base::MemoryLease markdown_held(HostMemory());
    auto markdown = ConvertFile(fc, at, markdown_held);
    if (!markdown.ok()) {
      fc.Error("convert failed for " + Quoted(at.full), markdown.error());
      // The gene knows its file by the name it gave, not by where it lies.
      NoteConversion(call, ReplaceAll(markdown.error().message(), at.full, path->given));
      return 0;
    }
    const std::uint32_t result = ReturnText(call, *markdown);
    fc.Info([&] {
      return "call end: " + path->given + " (markdown " + std::to_string(markdown->size()) +
             " bytes)";
    });
    return result;
  });
}

// Converts bytes the gene passes directly, so it calls Start where the file functions call Begin
// or BeginPath. The extension is looked up as the gene gave it, not derived from a path, and each
// failure return leaves a note.
std::uint32_t ConvertToMarkdown(HostCall& call, std::uint32_t data_p, std::uint32_t ext_p) {
  // No root folder or data space: the bytes come from the gene's own memory.
  FileCall fc(call, "", "convertToMarkdown");
  return fc.Run<std::uint32_t>(0, [&]() -> std::uint32_t {
    fc.Start();
    NoteConversion(call, "");
    auto ext = fc.Arg(ext_p, "extension");
    if (!ext) {
      NoteConversion(call, "failed to decode extension");
      return 0;
    }
    auto data = ReadAssemblyScriptVal(data_p, call.instance(), kASBuffer);
    if (!data.ok()) {
      fc.Error("failed to read data buffer", data.error());
      NoteConversion(call, "failed to read data buffer: " + data.error().message());
      return 0;
    }
    const auto bytes = std::get<std::span<const std::uint8_t>>(*data);
    fc.Info([&] { return "call: ext=" + *ext + " dataLen=" + std::to_string(bytes.size()); });
    const MarkdownReader* reader = LookupMarkdownReader(*ext);
    if (reader == nullptr) {
      fc.Error("no reader for extension " + base::Quote(*ext));
      NoteConversion(call, "no reader for extension " + base::Quote(*ext));
      return 0;
    }
    // The bytes are a view of guest memory: copied before the reader runs.
    base::MemoryLease held(HostMemory());
    base::MemoryLease markdown_held(HostMemory());
    // Room for the input copy is taken first, then room for the output; the first refusal skips
    // the rest, and nothing has been copied by then.
    base::Status room = HoldHostMemory(held, bytes.size(), "convertToMarkdown");
    if (room.ok()) room = HoldMarkdown(markdown_held, "convertToMarkdown's input");
    if (!room.ok()) {
      fc.Error("conversion failed", room.error());
      NoteConversion(call, room.error().message());
      return 0;
    }
    // The copy of the input and its lease move into the conversion together, while markdown_held
    // stays here until ReturnText is done.
    auto markdown = docreader::ConvertWithin(
        call.context(), *reader, std::string(bytes.begin(), bytes.end()), std::move(held));
    if (!markdown.ok()) {
      fc.Error("conversion failed", markdown.error());
      NoteConversion(call, markdown.error().message());
      return 0;
    }
    const std::uint32_t result = ReturnText(call, *markdown);
    fc.Info([&] {
      return "call end: ext=" + *ext + " (markdown " + std::to_string(markdown->size()) + " bytes)";
    });
    return result;
  });
}

}  // namespace

// Each function that needs the root captures its own copy, because the registered functions are
// called after this reference parameter may be gone.
void RegisterRangedFileFuncs(const std::string& root) {
  using U = std::uint32_t;
  // 64-bit values arrive as two 32-bit halves, low half first: pos_lo 0 with pos_hi 1 is
  // 4294967296. Both halves 0xFFFFFFFF give -1, which as a length reads to the end of the file and
  // as a write position appends.
  Put("readFileAt", HostFunc([root](HostCall& c, U name, U pos_lo, U pos_hi, U len_lo, U len_hi) {
        return ReadFileAt(root, c, name, JoinHalves(pos_lo, pos_hi), JoinHalves(len_lo, len_hi));
      }),
      "file", "r");
  Put("writeFileAt", HostFunc([root](HostCall& c, U name, U data, U pos_lo, U pos_hi) {
        return WriteFileAt(root, c, name, data, JoinHalves(pos_lo, pos_hi));
      }),
      "file", "wc");
  Put("truncateFile", HostFunc([root](HostCall& c, U name, U len_lo, U len_hi) {
        return TruncateFile(root, c, name, JoinHalves(len_lo, len_hi));
      }),
      "file", "w");
  Put("readAsMarkdown",
      HostFunc([root](HostCall& c, U name) { return ReadAsMarkdown(root, c, name); }), "file", "r");
  Put("convertToMarkdown",
      HostFunc([](HostCall& c, U data, U ext) { return ConvertToMarkdown(c, data, ext); }), "file",
      "r");
  RegisterDocumentErrorFunc();
}

}  // namespace genemanager::host
