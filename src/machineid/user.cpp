/*
 * Finds the name and account details of the user at this machine. The name comes from the first
 * usable session record, then from the account of the running process, then from the environment;
 * ids and home directory come from the account lookup. Functions set in SystemSources replace the
 * account lookup and the environment reads, and the libc calls serve where none is set.
 * LoggedInUser keeps the first outcome for the life of the process.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machineid/machineid.h"

namespace machineid {
namespace {

// utmp(5) on x86-64: 384-byte records, little-endian.
constexpr std::size_t kRecordSize = 384;
constexpr std::size_t kUserOffset = 44;
constexpr std::size_t kUserSize = 32;
constexpr std::int16_t kUserProcess = 7;

std::optional<Account> SystemAccount() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; the buffer is then 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the uid has no entry, so a zero return alone does
  // not mean that pw is filled.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // The strings of pw point into buf, which ends with this call.
  return Account{pw.pw_name ? pw.pw_name : "", std::to_string(pw.pw_uid), std::to_string(pw.pw_gid),
                 pw.pw_dir ? pw.pw_dir : ""};
}

std::optional<std::string> SystemGetenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<Account> LookupAccount(const SystemSources& s) {
  return s.lookup_account ? s.lookup_account() : SystemAccount();
}

std::string Env(const SystemSources& s, const char* name) {
  return (s.getenv ? s.getenv(name) : SystemGetenv(name)).value_or("");
}

}  // namespace

void to_json(base::OrderedJson& j, const CurrentUser& u) {
  j = base::OrderedJson::object();
  j["username"] = u.username;
  if (!u.uid.empty()) j["uid"] = u.uid;
  if (!u.gid.empty()) j["gid"] = u.gid;
  if (!u.home_dir.empty()) j["homeDir"] = u.home_dir;
}

base::Result<std::string> LinuxLoggedInUser(const std::vector<std::string>& utmp_paths) {
  auto content = ReadFirstAvailable(utmp_paths);
  if (!content.ok()) return std::move(content).error();
  const std::string& data = *content;
  // An incomplete record at the end is not read: 800 bytes hold records at 0 and 384, and the last
  // 32 bytes are left alone.
  for (std::size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
    const auto lo = static_cast<std::uint8_t>(data[at]);
    const auto hi = static_cast<std::uint8_t>(data[at + 1]);
    // Built byte by byte so that the host's byte order does not matter: bytes 7 and 0 give 7 | (0
    // << 8) = 7.
    if (static_cast<std::int16_t>(lo | (hi << 8)) != kUserProcess) continue;
    std::string_view field(data.data() + at + kUserOffset, kUserSize);
    // A name that fills all 32 bytes has no terminating NUL; find then gives npos and substr takes
    // the whole field.
    std::string name(field.substr(0, field.find('\0')));
    if (!name.empty()) return name;
  }
  return base::Error("unable to determine logged-in user from system session data");
}

base::Result<std::string> CurrentUsernameFallback(const SystemSources& sources) {
  if (auto session = LinuxLoggedInUser(sources.utmp_paths); session.ok()) return *session;
  if (auto account = LookupAccount(sources); account && !account->login_name.empty()) {
    return account->login_name;
  }
  for (const char* var : {"USER", "LOGNAME"}) {
    if (std::string v = Env(sources, var); !v.empty()) return v;
  }
  return base::Error("could not determine current username");
}

base::Result<CurrentUser> CurrentLoggedInUser(const SystemSources& sources) {
  CurrentUser user;
  user.username = TRY(CurrentUsernameFallback(sources));
  // Without an account the user still counts as found; the three fields stay empty and to_json
  // leaves them out.
  if (auto account = LookupAccount(sources)) {
    user.uid = account->uid;
    user.gid = account->gid;
    user.home_dir = account->home_dir;
  }
  return user;
}

const std::optional<CurrentUser>& LoggedInUser() {
  // The initialiser of a function-local static runs once, even with several threads calling. A
  // failure is kept too, so later calls do not look again.
  static const std::optional<CurrentUser> user = []() -> std::optional<CurrentUser> {
    auto found = CurrentLoggedInUser();
    if (!found.ok()) return std::nullopt;
    return *found;
  }();
  return user;
}

}  // namespace machineid
