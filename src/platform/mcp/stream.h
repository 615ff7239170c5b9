// Byte streams and the newline-delimited transport over them: standard input and output
// of a process, and in-memory pipes between two parts of one process.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/mcp/server.h"

namespace platform::mcp {

// Lines that a reader hands over on the writer's thread (see ByteReader::DeliverLines).
struct LineSink {
  // One line without its line end, on the thread that wrote it; writers on several threads
  // deliver at once.
  std::function<void(std::string_view line)> on_line;
  // Once: the writer closed the stream (false), or the reader was interrupted (true). `rest`
  // holds what was written after the last line end.
  std::function<void(bool interrupted, std::string_view rest)> on_end;
};

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes; 0 at the end of the stream. Blocks until data, the end, or
  // Interrupt.
  virtual base::Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  // Makes a blocked Read (and every later one) return an error. With DeliverLines, no line is
  // handed over that is written after it returns; deliveries that had begun may still run.
  virtual void Interrupt() = 0;
  // Instead of Read: every whole line written from now on, and those already waiting, goes to
  // `sink` on the writing thread, so that no reading thread has to be woken for it. False when
  // this reader cannot; the caller reads then.
  virtual bool DeliverLines(LineSink sink) {
    (void)sink;
    return false;
  }
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual base::Status Write(std::string_view data) = 0;
  // Write that gives up when `ctx` ends while the other end does not take the bytes. Ending
  // after part of `data` went out leaves the stream broken (every later write fails), since
  // the reader would see half a message. Writers that never block need not override it.
  virtual base::Status WriteWithin(const base::ContextPtr& ctx, std::string_view data) {
    (void)ctx;
    return Write(data);
  }
  // Ends the stream: the reader at the other end sees its end.
  virtual base::Status Close() = 0;
  // True while each Write hands its lines to the reader before it returns (see
  // ByteReader::DeliverLines): a Write then takes as long as the reader's work on them, and
  // is taken whole, so that writers on several threads need not take turns.
  virtual bool delivers_on_write() const { return false; }
};

// Over a file descriptor (not closed by the reader; closed by the writer's Close).
std::unique_ptr<ByteReader> FdReader(int fd);
std::unique_ptr<ByteWriter> FdWriter(int fd);

// An in-memory pipe: what goes into `writer` comes out of `reader`.
struct Pipe {
  std::shared_ptr<ByteReader> reader;
  std::shared_ptr<ByteWriter> writer;
};
Pipe MakePipe();

// Reads newline-delimited lines.
class LineReader {
 public:
  explicit LineReader(ByteReader& in) : in_(in) {}
  // The next line without its line end; none at the end of the stream.
  base::Result<std::optional<std::string>> Next();

 private:
  ByteReader& in_;
  std::string buffer_;
  bool eof_ = false;
};

using ErrorLog = std::function<void(std::string_view)>;

// Serves one session of `server` over newline-delimited JSON-RPC on `in` and `out` until
// the input ends (no error) or `ctx` ends (its error). The session is closed afterwards.
// `log` receives transport errors (standard error when empty). `peer` says who is at the
// other end: kInProcess only for in-memory pipes to a part of this process.
base::Status ServeStream(Server& server, const base::ContextPtr& ctx, ByteReader& in,
                         ByteWriter& out, ErrorLog log = nullptr, Peer peer = Peer::kRemote);

}  // namespace platform::mcp
