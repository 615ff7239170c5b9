/*
 * Builds a UUID from 16 bytes of getrandom, passing a failure on as an error, with no fallback
 * source.
 */
#include "platform/mcp/ids.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::mcp {

base::Result<std::string> RandomUuid() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues at `got`; an interrupted
  // call is simply repeated.
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(std::string("random source failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, the UUID variant: 0xFF turns into 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace platform::mcp
