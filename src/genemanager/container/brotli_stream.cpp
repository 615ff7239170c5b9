/*
 * Adapts the Brotli library to byte sinks and sources. On the writing side Write and Close both
 * run Pump, which feeds the encoder and hands its output to the sink; the stream is complete only
 * after Close, since the destructor just frees the encoder. On the reading side Read pulls
 * compressed input when the decoder has nothing left to give and counts the output against the
 * cap, while ReadFull and ReadAll loop over it. Failures stick on both sides.
 */
#include "genemanager/container/brotli_stream.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace genemanager {

struct BrotliWriter::State {
  BrotliEncoderState* encoder = nullptr;
  ByteSink sink;
  // After a failure or Close the encoder is not fed again.
  bool done = false;

  ~State() {
    if (encoder != nullptr) BrotliEncoderDestroyInstance(encoder);
  }
};

BrotliWriter::BrotliWriter(ByteSink sink, int quality) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (state_->encoder != nullptr) {
    BrotliEncoderSetParameter(state_->encoder, BROTLI_PARAM_QUALITY,
                              static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(state_->encoder, BROTLI_PARAM_LGWIN, kDefaultWindowBits);
  }
}

BrotliWriter::~BrotliWriter() = default;

base::Status BrotliWriter::Pump(int operation, std::span<const std::uint8_t> data) {
  State& s = *state_;
  // The constructor cannot report a failed creation, so it shows up at the first non-empty Write
  // or at Close.
  if (s.encoder == nullptr) return base::Error("cannot create Brotli encoder");
  if (s.done) return base::Error("Brotli stream already closed or failed");
  const auto op = static_cast<BrotliEncoderOperation>(operation);
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  for (;;) {
    // With no output space offered, the encoder keeps its output in its own buffer. TakeOutput
    // lends that memory only until the next encoder call, so the sink must use or copy the bytes
    // before it returns.
    std::size_t avail_out = 0;
    if (!BrotliEncoderCompressStream(s.encoder, op, &avail_in, &next_in, &avail_out, nullptr,
                                     nullptr)) {
      s.done = true;
      return base::Error("Brotli encoder failed");
    }
    std::size_t size = 0;  // 0 asks for all the output there is
    const std::uint8_t* out = BrotliEncoderTakeOutput(s.encoder, &size);
    if (size > 0) {
      if (auto st = s.sink({out, size}); !st.ok()) {
        s.done = true;
        return st;
      }
    }
    // Finishing has no input to count, so only the encoder can tell when it is done. For plain
    // writes Ok means the input was taken; some of it may stay inside the encoder until a later
    // call.
    if (op == BROTLI_OPERATION_FINISH) {
      if (BrotliEncoderIsFinished(s.encoder)) return base::Ok();
    } else if (avail_in == 0 && !BrotliEncoderHasMoreOutput(s.encoder)) {
      return base::Ok();
    }
  }
}

base::Status BrotliWriter::Write(std::span<const std::uint8_t> data) {
  // Returns before Pump's checks, so an empty write succeeds even after Close.
  if (data.empty()) return base::Ok();
  return Pump(BROTLI_OPERATION_PROCESS, data);
}

base::Status BrotliWriter::Close() {
  TRY(Pump(BROTLI_OPERATION_FINISH, {}));
  // Makes a second Close fail as well; Pump has already set this if it failed.
  state_->done = true;
  return base::Ok();
}

struct BrotliReader::State {
  BrotliDecoderState* decoder = nullptr;
  ByteSource source;
  std::size_t max_output = 0;
  // At most max_output while no failure is set, so the subtraction in Read cannot wrap.
  std::size_t total_output = 0;
  std::array<std::uint8_t, 4096> input{};
  // Unused input carried from one Read to the next; points into `input`.
  const std::uint8_t* next_in = nullptr;
  std::size_t avail_in = 0;
  bool finished = false;
  // A failed stream keeps failing the same way.
  std::optional<base::Error> failure;

  ~State() {
    if (decoder != nullptr) BrotliDecoderDestroyInstance(decoder);
  }

  base::Error Fail(std::string message) {
    failure = base::Error(std::move(message));
    return *failure;
  }
};

BrotliReader::BrotliReader(ByteSource source, std::size_t max_output)
    : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->max_output = max_output;
  // Large windows (up to 1 GiB) are an extension outside RFC 7932 and stay off.
  state_->decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
}

BrotliReader::~BrotliReader() = default;

base::Result<std::size_t> BrotliReader::Read(std::span<std::uint8_t> dst) {
  State& s = *state_;
  if (s.failure) return *s.failure;
  if (s.decoder == nullptr) return s.Fail("cannot create Brotli decoder");
  if (s.finished || dst.empty()) return std::size_t{0};
  // One byte past the cap is enough to tell that the stream goes on beyond it.
  const std::size_t room = s.max_output - s.total_output;
  // With a cap of 10, 8 bytes delivered and a large dst, room is 2 and want is 3: a third byte
  // proves the overrun. room + 1 never exceeds dst.size() here.
  const std::size_t want = room < dst.size() ? room + 1 : dst.size();
  std::uint8_t* next_out = dst.data();
  std::size_t avail_out = want;
  for (;;) {
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(s.decoder, &s.avail_in, &s.next_in,
                                                                &avail_out, &next_out, nullptr);
    const std::size_t produced = want - avail_out;
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(s.decoder);
      const std::string name = BrotliDecoderErrorString(code);
      // The codes are negative, so BLOCK_TYPE_TREES is the low end of this range.
      if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
          code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES) {
        return s.Fail("Brotli decoder out of memory (" + name + ")");
      }
      // Format errors take the codes from -1 down to the one before "dictionary not set"
      // (the library reserves the gap for new ones).
      if (code < 0 && code > BROTLI_DECODER_ERROR_DICTIONARY_NOT_SET) {
        return s.Fail("corrupt Brotli stream (" + name + ")");
      }
      return s.Fail("Brotli decoder failed (" + name + ")");
    }
    // Output already produced is returned before the source is asked again. The decoder has
    // consumed all its input at this point, so refilling the buffer loses nothing.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && produced == 0) {
      const std::size_t n = s.source(s.input);
      if (n == 0) return s.Fail("truncated Brotli stream");
      s.next_in = s.input.data();
      s.avail_in = n;
      continue;
    }
    if (r == BROTLI_DECODER_RESULT_SUCCESS) s.finished = true;
    // Counted even when the stream has just ended, so one that ends a byte past the cap still
    // fails.
    s.total_output += produced;
    if (s.total_output > s.max_output) {
      return s.Fail("decompressed data larger than " + std::to_string(s.max_output) + " bytes");
    }
    // Zero only at the end: want is at least 1, and a call that produced nothing for lack of input
    // has looped above.
    return produced;
  }
}

base::Status BrotliReader::ReadFull(std::span<std::uint8_t> dst) {
  while (!dst.empty()) {
    // Read may return less than asked. A cut compressed stream fails inside it; the error below is
    // for a stream that ended properly but too early.
    const std::size_t n = TRY(Read(dst));
    if (n == 0) return base::Error("unexpected end of stream");
    dst = dst.subspan(n);
  }
  return base::Ok();
}

base::Result<std::vector<std::uint8_t>> BrotliReader::ReadAll() {
  constexpr std::size_t kChunk = 65536;
  std::vector<std::uint8_t> out;
  for (;;) {
    const std::size_t used = out.size();
    // Grows by a chunk, then trims to what arrived, so `out` never holds more than the cap plus
    // one chunk.
    out.resize(used + kChunk);
    const std::size_t n = TRY(Read({out.data() + used, kChunk}));
    out.resize(used + n);
    if (n == 0) return out;
  }
}

}  // namespace genemanager
