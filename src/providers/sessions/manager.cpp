/*
 * Keeps sessions in store_ under random ids, with mu_ held around every access to it. Create draws
 * the id that the other methods look up, and an id that is unknown or already ended gives the
 * NotFound error. History and Snapshot build their result while the lock is held, so callers work
 * on their own message list.
 */
#include "providers/sessions/manager.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sessions {
namespace {

base::Error NotFound(const std::string& id) {
  return base::Error("session " + id + " not found");
}

}  // namespace

// Appends 32 hex digits, two for each of 16 random bytes, to the prefix.
base::Result<std::string> RandomID(const std::string& prefix) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so got marks where the next call goes on; an
  // interrupted call is simply repeated.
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
    // High half first: byte 0xa7 becomes "a7".
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0x0f]);
  }
  return id;
}

base::Result<std::string> Manager::Create(const std::string& system_prompt) {
  // The id and the session are made before locking, so other callers don't wait for the random
  // bytes.
  std::string id = TRY(RandomID("session_"));
  SessionSnapshot session;
  session.messages.push_back(schemas::ChatMessage{.role = "system", .content = system_prompt});
  std::lock_guard lock(mu_);
  store_.insert_or_assign(id, std::move(session));
  return id;
}

base::Status Manager::Append(const std::string& id, const schemas::ChatMessage& message) {
  std::lock_guard lock(mu_);
  const auto it = store_.find(id);
  if (it == store_.end()) return NotFound(id);
  it->second.messages.push_back(message);
  return base::Ok();
}

base::Status Manager::End(const std::string& id) {
  std::lock_guard lock(mu_);
  if (store_.erase(id) == 0) return NotFound(id);
  return base::Ok();
}

base::Result<std::vector<schemas::ChatMessage>> Manager::History(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto it = store_.find(id);
  if (it == store_.end()) return NotFound(id);
  return it->second.messages;
}

base::Status Manager::SetTools(const std::string& id, const std::vector<schemas::Tool>& tools) {
  std::lock_guard lock(mu_);
  const auto it = store_.find(id);
  if (it == store_.end()) return NotFound(id);
  it->second.tools = tools;
  return base::Ok();
}

base::Status Manager::SetOverrides(const std::string& id,
                                   std::optional<schemas::ChatParamOverrides> overrides) {
  std::lock_guard lock(mu_);
  const auto it = store_.find(id);
  if (it == store_.end()) return NotFound(id);
  // An empty optional clears overrides set earlier.
  it->second.overrides = std::move(overrides);
  return base::Ok();
}

// Copies the whole session under one lock, so its messages, tools and overrides belong to the same
// moment.
base::Result<SessionSnapshot> Manager::Snapshot(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto it = store_.find(id);
  if (it == store_.end()) return NotFound(id);
  return it->second;
}

}  // namespace sessions
