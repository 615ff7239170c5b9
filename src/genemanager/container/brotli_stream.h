// Brotli (RFC 7932) streams over byte sinks and sources, with a cap on what a stream may
// decompress to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "genemanager/container/key_stream.h"

namespace genemanager {

class BrotliWriter {
 public:
  static constexpr int kBestQuality = 11;
  static constexpr int kDefaultWindowBits = 22;

  // Compressed bytes go to `sink` as the encoder hands them out.
  explicit BrotliWriter(ByteSink sink, int quality = kBestQuality);
  ~BrotliWriter();
  BrotliWriter(const BrotliWriter&) = delete;
  BrotliWriter& operator=(const BrotliWriter&) = delete;

  base::Status Write(std::span<const std::uint8_t> data);
  // Finishes the stream and hands out the rest; nothing may be written after it.
  base::Status Close();

 private:
  base::Status Pump(int operation, std::span<const std::uint8_t> data);

  struct State;
  std::unique_ptr<State> state_;
};

class BrotliReader {
 public:
  // Reads compressed bytes from `source` through a buffer of its own; fails once the stream
  // decompresses to more than `max_output` bytes.
  BrotliReader(ByteSource source, std::size_t max_output);
  ~BrotliReader();
  BrotliReader(const BrotliReader&) = delete;
  BrotliReader& operator=(const BrotliReader&) = delete;

  // Up to dst.size() bytes; 0 only at the end of the stream. Fails on a corrupt or truncated
  // stream and past the cap.
  base::Result<std::size_t> Read(std::span<std::uint8_t> dst);
  // Exactly dst.size() bytes, or "unexpected end of stream".
  base::Status ReadFull(std::span<std::uint8_t> dst);
  // Everything up to the end of the stream.
  base::Result<std::vector<std::uint8_t>> ReadAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace genemanager
