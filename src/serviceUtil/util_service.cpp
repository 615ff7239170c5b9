#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

// "No" then "Yes", over the current window, and at most five minutes: a question nobody
// answers must not hold its page's call for ever.
servicekit::ConfirmStyle UtilConfirm() {
  return {"No", "Yes", /*attach_to_current_window=*/true, std::chrono::seconds(300)};
}

}  // namespace

UtilService::UtilService(UtilOptions options)
    : options_(std::move(options)),
      dialogs_("util", UtilConfirm(), options_.timers ? *options_.timers : base::SystemTimers()) {}

std::map<std::string, std::string> UtilService::GetMachineInfo() const {
  const auto& m = options_.machine;
  return {{"os", m.os ? m.os->name : "linux"},
          {"version", m.os ? m.os->version : "unknown"},
          {"username", m.user ? m.user->username : "unknown"}};
}

UpdateCheckResult UtilService::CheckForUpdates() const {
  UpdateCheckResult result = serviceUtil::CheckForUpdates(options_.app_version, options_.update);
  if (result.update_available) result.download_page = options_.download_page;
  return result;
}

}  // namespace serviceUtil
