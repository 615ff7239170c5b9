// serviceUtil — the utility service every page may use: opening a web address in the
// desktop browser, the application version, a description of the machine, the update
// check, the dialog methods and the UI state store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "machineid/machineid.h"
#include "platform/sql/sql.h"
#include "platform/webview/webview.h"
#include "servicekit/servicekit.h"

namespace serviceUtil {

// ---- Browser launcher ----

// Starts "xdg-open" (found on PATH) with the address as its one argument, without a
// shell and without waiting; each child is reaped once it ends, so none is left a zombie.
class BrowserLauncher {
 public:
  // Only http, https and mailto addresses are passed on; anything else, and anything a
  // launcher could read as an option (a leading "-"), is refused before a child starts.
  base::Status Open(const std::string& url);
  // Returns once every child started so far has ended and been reaped.
  void WaitForChildren();

 private:
  // Shared with the reaping threads, which may outlive the launcher: a launcher (say, on
  // xdg-open without a desktop) can run as long as the browser it started.
  struct Children {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
  };
  std::shared_ptr<Children> children_ = std::make_shared<Children>();
};

// The refusal Open gives `url`, or none.
std::optional<std::string> RefuseBrowserURL(const std::string& url);

// ---- Update check ----

inline constexpr const char* kLatestVersionPath = "/api/public/orlune/latest";

struct UpdateCheckResult {
  bool update_available = false;
  std::string current_version;
  std::string latest_version;
  std::string error;  // left out of the JSON when empty
  // The page a confirmed update opens (downloadPage, left out when empty); without one
  // the page only tells the latest version.
  std::string download_page;
  base::Json ToJson() const;
};

struct UpdateEndpoint {
  // "https://host[:port]"; empty: the check is not configured and sends nothing.
  std::string base_url;
  // Connection, headers and body together.
  std::chrono::milliseconds timeout{10000};
  // PEM certificates to trust in place of the system's (a test server's own).
  std::string ca_pem;
};

// The endpoint of this build: "https://" and the build's update host, or none.
UpdateEndpoint BuiltInUpdateEndpoint();
// The download page of this build, or empty.
std::string BuiltInDownloadPage();

// Never fails as a call: failures are carried in `error`. An update is reported only
// when the endpoint's dotted version is numerically newer than `current_version`.
UpdateCheckResult CheckForUpdates(const std::string& current_version,
                                  const UpdateEndpoint& endpoint);

// The dotted numbers of a version ("1.10.2", "v2.0"); none when it is not one.
std::optional<std::vector<long long>> ParseVersion(const std::string& text);
// Whether `latest` is numerically newer than `current`; false when either is no version.
bool IsNewerVersion(const std::string& latest, const std::string& current);

// ---- UI state store ----

struct UIStateValue {
  bool found = false;
  std::string value;
  base::Json ToJson() const { return {{"found", found}, {"value", value}}; }
};

// Trimmed and lower-cased; "local" and "session" stay, anything else is "local".
std::string normalizeUIStateScope(const std::string& scope);

// Two scopes of text keys and values in an in-memory SQLite database that lives as long
// as the store. Opened on the first call; a failed open is remembered and returned by
// every call after it. All calls share one connection, one after the other, so a
// consumed value reaches one caller only.
class UIStateStore {
 public:
  using Opener = std::function<base::Result<std::unique_ptr<platform::sql::Connection>>()>;
  explicit UIStateStore(Opener open = nullptr);

  base::Status Set(const std::string& scope, const std::string& key, const std::string& value);
  base::Result<UIStateValue> Get(const std::string& scope, const std::string& key);
  base::Status Delete(const std::string& scope, const std::string& key);
  base::Result<UIStateValue> Consume(const std::string& scope, const std::string& key);
  base::Result<std::map<std::string, std::string>> List(const std::string& scope);
  base::Status Clear(const std::string& scope);

 private:
  // The open connection, opening it on first use; called with mu_ held.
  base::Result<platform::sql::Connection*> DB();

  Opener open_;
  std::mutex mu_;
  bool tried_ = false;
  std::unique_ptr<platform::sql::Connection> db_;
  std::optional<base::Error> open_error_;
};

// ---- The service ----

// What start-up read once about the machine; either record may be missing.
struct MachineRecords {
  std::optional<machineid::OSInfo> os;
  std::optional<machineid::CurrentUser> user;
};

struct UtilOptions {
  std::string app_version;
  MachineRecords machine;
  UpdateEndpoint update = BuiltInUpdateEndpoint();
  std::string download_page = BuiltInDownloadPage();
  base::Timers* timers = nullptr;  // none: the system's
};

class UtilService {
 public:
  explicit UtilService(UtilOptions options);

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }
  UIStateStore& ui_state() { return ui_state_; }
  BrowserLauncher& launcher() { return launcher_; }

  base::Status OpenURLInBrowser(const std::string& u) { return launcher_.Open(u); }
  const std::string& GetVersion() const { return options_.app_version; }
  // {os, version, username}, built anew on every call.
  std::map<std::string, std::string> GetMachineInfo() const;
  UpdateCheckResult CheckForUpdates() const;

 private:
  UtilOptions options_;
  servicekit::Dialogs dialogs_;
  UIStateStore ui_state_;
  BrowserLauncher launcher_;
};

// "UtilService" with every method bound for page script.
platform::webview::BoundService BindUtilService(UtilService& service);

}  // namespace serviceUtil
