// Who is logged in and which operating system runs, for display.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace machineid {

struct CurrentUser {
  std::string username;
  std::string uid;  // of the account the program runs under
  std::string gid;
  std::string home_dir;
};

void to_json(base::OrderedJson& j, const CurrentUser& u);

struct OSInfo {
  std::string family;        // always "linux"
  std::string architecture;  // the build's, named as "amd64", "arm64", ...
  std::string id;
  std::string name;
  std::string codename;
  std::string version;
  std::string build;  // always empty on Linux
  bool is_wsl = false;
};

// The account the program runs under, from the system's user database.
struct Account {
  std::string login_name;
  std::string uid;
  std::string gid;
  std::string home_dir;
};

// Where the information comes from; tests point these at fixtures.
struct SystemSources {
  std::vector<std::string> utmp_paths{"/var/run/utmp", "/run/utmp"};
  std::string os_release = "/etc/os-release";
  std::string lsb_release = "/etc/lsb-release";
  std::string proc_version = "/proc/version";
  std::function<std::optional<Account>()> lookup_account;         // default: the user database
  std::function<std::optional<std::string>(const char*)> getenv;  // default: the environment
};

// The logged-in user's name with the running account's ids and home folder.
base::Result<CurrentUser> CurrentLoggedInUser(const SystemSources& sources = {});

// The first non-empty of: the session data's user, the running account's
// login name, USER, LOGNAME; else "could not determine current username".
base::Result<std::string> CurrentUsernameFallback(const SystemSources& sources = {});

// The first user-process record with a name in the first readable utmp file.
base::Result<std::string> LinuxLoggedInUser(const std::vector<std::string>& utmp_paths);

// The content of the first path that reads; else the first failure.
base::Result<std::string> ReadFirstAvailable(const std::vector<std::string>& paths);

// Always an OSInfo; the status fails only when neither release file reads.
std::pair<OSInfo, base::Status> GetOSInfoLinux(const SystemSources& sources = {});

// "/proc/version" mentions Microsoft or WSL, in any case.
bool CheckWSL(const std::string& proc_version_path);

// KEY=value and KEY="value" pairs; a later key wins.
std::map<std::string, std::string> ParseKeyValues(std::string_view text);

// Gathered once, on first use, from the real system.
const OSInfo& CurrentOSInfo();
// None when no user name could be found.
const std::optional<CurrentUser>& LoggedInUser();

}  // namespace machineid
