/*
 * Gathers a stream into one string by chunks, and words size errors in whole MiB.
 */
#include "docreader/input.h"

namespace docreader {

base::Result<std::string> ReadInput(std::istream& in, std::size_t limit) {
  std::string data;
  char chunk[64 * 1024];
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    // Exactly `limit` bytes pass; one more fails before its chunk is appended.
    if (data.size() + got > limit) {
      return base::Error("input larger than " + std::to_string(limit >> 20) + " MiB");
    }
    data.append(chunk, got);
  }
  // A short last read sets eofbit and failbit, not badbit.
  if (in.bad()) return base::Error("read error");
  return data;
}

base::Error OutputTooLarge() {
  return base::Error("output larger than " + std::to_string(kMaxOutputBytes >> 20) + " MiB");
}

}  // namespace docreader
