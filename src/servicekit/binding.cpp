#include "servicekit/servicekit.h"

namespace servicekit {

using base::Json;

std::string TextArg(const Json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size() || !args[i].is_string()) return "";
  return args[i].get<std::string>();
}

std::vector<std::string> TextsArg(const Json& args, std::size_t i) {
  std::vector<std::string> out;
  if (!args.is_array() || i >= args.size() || !args[i].is_array()) return out;
  for (const auto& item : args[i])
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

Binder& Binder::Add(std::string method, platform::webview::Method fn) {
  bound_.methods.emplace_back(std::move(method), std::move(fn));
  return *this;
}

Binder& Binder::AddDialogs(Dialogs& dialogs, bool with_info) {
  using R = base::Result<Json>;
  Dialogs* d = &dialogs;
  Add("DialogError", [d](const Json& a) -> R {
    d->Error(TextArg(a, 0));
    return Json(nullptr);
  });
  if (with_info) {
    Add("DialogInfo", [d](const Json& a) -> R {
      d->Info(TextArg(a, 0));
      return Json(nullptr);
    });
  }
  return Add("DialogConfirm", [d](const Json& a) -> R { return Json(d->Confirm(TextArg(a, 0))); });
}

}  // namespace servicekit
