/*
 * Appends named functions to the service being built; the dialog lambdas pass through the header's
 * typed Add, which wraps them for the plain Add here.
 */
#include "servicekit/servicekit.h"

namespace servicekit {

using base::Json;

Binder& Binder::Add(std::string method, platform::webview::Method fn) {
  bound_.methods.emplace_back(std::move(method), std::move(fn));
  return *this;
}

Binder& Binder::AddDialogs(Dialogs& dialogs, bool with_info) {
  using R = base::Result<Json>;
  // The lambdas copy this pointer, so `dialogs` must outlive every call of the bound methods.
  Dialogs* d = &dialogs;
  Add("DialogError", [d](const MessageArg& a) -> R {
    d->Error(a.message);
    return Json(nullptr);
  });
  if (with_info) {
    Add("DialogInfo", [d](const MessageArg& a) -> R {
      d->Info(a.message);
      return Json(nullptr);
    });
  }
  return Add("DialogConfirm",
             [d](const MessageArg& a) -> R { return Json(d->Confirm(a.message)); });
}

}  // namespace servicekit
