/*
 * Starts sessions under random ids, trims their stored messages and records the history policy.
 * Start needs an id before a Session can exist, so a failed read of random bytes returns an error
 * and no session.
 */
#include "providers/sessions/session.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sessions {
base::Result<std::string> RandomID(const std::string& prefix) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // continues from what it has.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(std::string("read random bytes: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = prefix;
  id.reserve(prefix.size() + 2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0x0f]);
  }
  return id;
}

base::Result<Session> Session::Start(const std::string& system_prompt) {
  Session session(TRY(RandomID("session_")));
  session.messages_.push_back(schemas::ChatMessage{.role = "system", .content = system_prompt});
  return session;
}

void Session::ForgetOlder(std::size_t others) {
  const std::size_t from = !messages_.empty() && messages_.front().role == "system" ? 1 : 0;
  // Without this return, the subtraction below could step back past the first removable message.
  if (messages_.size() - from <= others) return;
  const auto first = messages_.begin() + static_cast<std::ptrdiff_t>(from);
  auto kept = messages_.end() - static_cast<std::ptrdiff_t>(others);
  // With sys, u1, a1, u2 and three more, others = 5 starts at a1 and moves on to u2.
  kept = std::find_if(kept, messages_.end(),
                      [](const schemas::ChatMessage& m) { return m.role == "user"; });
  messages_.erase(first, kept);
}

void Session::SetKeepLastN(int n) {
  policy_.keep_last_n = n;
}

void Session::SetSummarizer(int n, Summarizer summarizer) {
  policy_.summarize_n = n;
  policy_.summarizer = std::move(summarizer);
}

}  // namespace sessions
