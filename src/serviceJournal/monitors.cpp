#include <sys/stat.h>

#include <shared_mutex>

#include "base/text.h"
#include "base/utf8.h"
#include "serviceJournal/journal_service.h"

namespace serviceJournal {

// One open monitor. Every field but `last_modified` is read and written under the table
// lock; `last_modified` belongs to the watcher's ticks, which never overlap.
struct JournalService::Monitor {
  std::string name;
  std::string path;
  std::shared_ptr<platform::webview::Window> win;  // none while the window is being made
  bool stopped = false;
  base::Timers::Id timer = 0;
  struct timespec last_modified {};
};

namespace {

// The file's modification time; zero when it cannot be examined.
struct timespec ModifiedTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return st.st_mtim;
}

bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

platform::webview::WindowOptions MonitorWindowOptions(const std::string& name) {
  platform::webview::WindowOptions o;
  o.title = "Journal monitor: " + name;
  o.url = MonitorURL(name);
  o.width = 900;
  o.height = 700;
  o.center = true;
  o.background = {27, 38, 54, 255};
  o.context_menu = false;
  return o;
}

}  // namespace

std::string MonitorChangedEvent(const std::string& name) {
  return "journal.monitor.changed." + name;
}

std::string MonitorURL(const std::string& name) {
  return "/journal_monitor.html?name=" + base::QueryEscape(name);
}

JournalService::JournalService(JournalOptions options)
    : options_(std::move(options)), dialogs_("journal", servicekit::ConfirmStyle{}), life_(this) {}

JournalService::~JournalService() {
  life_.End();
  std::vector<std::shared_ptr<Monitor>> open;
  {
    std::lock_guard lock(monitors_mu_);
    for (auto& [name, m] : monitors_)
      open.push_back(m);
  }
  for (auto& m : open)
    CloseMonitor(m);
}

base::Status JournalService::OpenJournalMonitor(const std::string& raw_name) {
  const std::string name(base::TrimSpace(raw_name));
  if (name.empty()) return base::Error("journal name is required");
  const std::string folder = TRY(Folder());
  const std::string path = TRY(ContainedPath(folder, name));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error("journal file not found: " + name);

  auto monitor = std::make_shared<Monitor>();
  {
    std::unique_lock lock(monitors_mu_);
    if (auto it = monitors_.find(name); it != monitors_.end() && !it->second->stopped) {
      auto win = it->second->win;
      lock.unlock();
      // A window still being made is shown by its opener.
      if (win) win->Focus();
      return base::Ok();
    }
    if (dialogs_.app() == nullptr) return base::Error("application not initialized");
    // Reserved before the window exists, so a second open finds it; the window is made
    // outside the lock, which the closing hook takes on the UI thread.
    monitor->name = name;
    monitor->path = path;
    monitor->last_modified = ModifiedTime(path);
    monitors_[name] = monitor;
  }

  auto* app = dialogs_.app();
  if (app == nullptr) {
    CloseMonitor(monitor);
    return base::Error("application not initialized");
  }
  auto win = app->OpenWindow(MonitorWindowOptions(name));
  if (!win.ok()) {
    CloseMonitor(monitor);
    return std::move(win).error();
  }
  (*win)->SetSize(900, 700);
  (*win)->Center();
  // By identity, not by name: a window left open after its monitor was closed must not
  // stop a later monitor of the same journal.
  std::weak_ptr<Monitor> weak = monitor;
  (*win)->OnClosing([life = life_.handle(), weak] {
    if (auto m = weak.lock()) life.IfAlive([&m](JournalService& s) { s.CloseMonitor(m); });
  });
  std::lock_guard lock(monitors_mu_);
  monitor->win = *win;
  if (!monitor->stopped) ScheduleTick(monitor);
  return base::Ok();
}

void JournalService::CloseJournalMonitor(const std::string& raw_name) {
  const std::string name(base::TrimSpace(raw_name));
  std::shared_ptr<Monitor> monitor;
  {
    std::lock_guard lock(monitors_mu_);
    const auto it = monitors_.find(name);
    if (it == monitors_.end()) return;
    monitor = it->second;
  }
  CloseMonitor(monitor);
}

std::vector<std::string> JournalService::OpenMonitors() const {
  std::lock_guard lock(monitors_mu_);
  std::vector<std::string> names;
  for (const auto& [name, m] : monitors_)
    names.push_back(name);
  return names;
}

std::shared_ptr<platform::webview::Window> JournalService::MonitorWindow(
    const std::string& name) const {
  std::lock_guard lock(monitors_mu_);
  const auto it = monitors_.find(name);
  return it == monitors_.end() ? nullptr : it->second->win;
}

void JournalService::CloseMonitor(const std::shared_ptr<Monitor>& monitor) {
  std::lock_guard lock(monitors_mu_);
  if (monitor->stopped) return;
  monitor->stopped = true;
  if (monitor->timer != 0) options_.timers->Cancel(monitor->timer);
  if (auto it = monitors_.find(monitor->name); it != monitors_.end() && it->second == monitor) {
    monitors_.erase(it);
  }
}

// Called under the table lock.
void JournalService::ScheduleTick(const std::shared_ptr<Monitor>& monitor) {
  std::weak_ptr<Monitor> weak = monitor;
  monitor->timer = options_.timers->Schedule(
      options_.timers->Now() + kMonitorPeriod, [life = life_.handle(), weak] {
        if (auto m = weak.lock()) life.IfAlive([&m](JournalService& s) { s.Tick(m); });
      });
}

void JournalService::Tick(const std::shared_ptr<Monitor>& monitor) {
  const struct timespec now = ModifiedTime(monitor->path);
  const bool changed = (now.tv_sec != 0 || now.tv_nsec != 0) && Later(now, monitor->last_modified);
  if (changed) monitor->last_modified = now;
  std::lock_guard lock(monitors_mu_);
  // Looked at under the lock the close takes, so no event follows a close.
  if (monitor->stopped) return;
  if (changed) {
    if (const auto use = dialogs_.Use(); use.app)
      use.app->Emit(MonitorChangedEvent(monitor->name), nullptr);
  }
  ScheduleTick(monitor);
}

}  // namespace serviceJournal
