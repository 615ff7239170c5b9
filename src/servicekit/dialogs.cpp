#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "servicekit/servicekit.h"

namespace servicekit {
namespace {

// Room for one answer; the first one delivered counts, later ones are dropped, so a
// press after the time limit (or a second press) changes nothing.
class AnswerSlot {
 public:
  void Put(bool answer) {
    std::lock_guard lock(mu_);
    if (answer_) return;
    answer_ = answer;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> answer_;
};

}  // namespace

Dialogs::Dialogs(std::string source, ConfirmStyle style, base::Timers& timers)
    : source_(std::move(source)), style_(std::move(style)), timers_(timers) {}

Dialogs::~Dialogs() {
  in_use_.Wait();
}

void Dialogs::SetApp(AppHandle* app) {
  base::WaitGroup old;
  {
    std::lock_guard lock(mu_);
    app_ = app;
    // Callers of the new handle count in a group of their own: a steady stream of them
    // cannot hold this wait up.
    old = std::exchange(in_use_, base::WaitGroup());
  }
  // Each caller counted itself in while it read the old handle under the lock.
  old.Wait();
}

Dialogs::InUse Dialogs::Use() {
  std::lock_guard lock(mu_);
  if (!app_) return {};
  return {app_, in_use_.Begin()};
}

AppHandle* Dialogs::app() const {
  std::lock_guard lock(mu_);
  return app_;
}

void Dialogs::Emit(const char* event, const std::string& message) {
  const InUse use = Use();
  if (use.app) {
    use.app->EmitTo(platform::webview::CallOrigin::Current(), event,
                    {{"message", message}, {"source", source_}});
  }
}

void Dialogs::Error(const std::string& message) {
  Emit("modal.error", message);
}

void Dialogs::Info(const std::string& message) {
  Emit("modal.info", message);
}

bool Dialogs::Confirm(const std::string& message) {
  InUse use = Use();  // until the dialog is over
  AppHandle* a = use.app;
  if (!a) return false;
  platform::webview::MessageDialogOptions options;
  options.kind = platform::webview::DialogKind::kQuestion;
  options.title = "Confirm";
  options.message = message;
  options.buttons = {{style_.cancel_label, /*is_cancel=*/true, /*is_default=*/false},
                     {style_.ok_label, /*is_cancel=*/false, /*is_default=*/true}};
  if (style_.attach_to_current_window) options.parent = a->CurrentWindow();
  const std::string ok = style_.ok_label;
  if (!style_.limit) {
    auto answer = a->MessageDialog(std::move(options));
    return answer.ok() && *answer == ok;
  }
  // The shell's dialog blocks until answered, so it waits on a thread of its own while
  // this call waits for whichever comes first, the answer or the limit.
  auto slot = std::make_shared<AnswerSlot>();
  const auto timer = timers_.Schedule(timers_.Now() + *style_.limit, [slot] { slot->Put(false); });
  std::thread([a, slot, ok, options = std::move(options), use = std::move(use)]() mutable {
    auto answer = a->MessageDialog(std::move(options));
    slot->Put(answer.ok() && *answer == ok);
  }).detach();
  const bool answer = slot->Wait();
  timers_.Cancel(timer);
  return answer;
}

}  // namespace servicekit
