#include <condition_variable>
#include <mutex>
#include <thread>

#include "registrymanager/config.h"

namespace registrymanager {
namespace {

class BackgroundSaver {
 public:
  void Request() {
    std::lock_guard lock(mu_);
    ++requested_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { Run(st); });
    cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    const auto target = requested_;
    cv_.wait(lock, [&] { return finished_ >= target; });
  }

 private:
  // At exit (the saver's destruction stops it) a requested save still runs: a change
  // the person made just before quitting would otherwise not be there at the next start.
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, stop, [&] { return finished_ < requested_; });
      if (finished_ >= requested_) return;
      const auto covered = requested_;
      lock.unlock();
      const std::string path = CurrentFolders().config_path;
      if (!path.empty()) (void)SaveConfiguration(path);
      lock.lock();
      finished_ = covered;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t requested_ = 0;
  std::uint64_t finished_ = 0;
  std::jthread thread_;
};

BackgroundSaver& Saver() {
  static BackgroundSaver saver;
  return saver;
}

}  // namespace

void RequestBackgroundSave() {
  Saver().Request();
}
void WaitForBackgroundSaves() {
  Saver().Wait();
}

}  // namespace registrymanager
