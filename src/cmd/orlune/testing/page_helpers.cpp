#include "cmd/orlune/testing/page_helpers.h"

#include "base/json.h"
#include "cmd/orlune/app.h"

namespace orlune::pagetest {

std::string Q(const std::string& text) {
  return base::Json(text).dump();
}

bool FocusOn(Driver& page, const std::string& selector) {
  return page.Run("document.querySelector(" + Q(selector) + ").focus(); return true;").ok() &&
         page.WaitFor("document.activeElement === document.querySelector(" + Q(selector) + ")");
}

std::string TakeDialog(Driver& page) {
  if (!page.WaitFor("document.querySelector('.or-modal-message')")) return "<no dialog>";
  const std::string text = page.Text(".or-modal-title") + ": " + page.Text(".or-modal-message");
  if (!page.Key("Return") || !page.WaitFor("!document.querySelector('.or-modal')"))
    return "<dialog stays>";
  return text;
}

std::string ProfileNames(Driver& page) {
  auto r = page.Run(
      "return [...document.querySelectorAll('.or-profile')].map((b) => b.textContent)"
      ".join(',');");
  return r.ok() && r->is_string() ? r->get<std::string>() : "";
}

base::Status ShotBothThemes(Driver& page, const std::string& name, const std::string& selector) {
  constexpr platform::webview::Colour kDark{12, 15, 20, 255};
  MainWindow()->SetSize(1100, 800);
  if (!page.WaitFor("innerWidth === 1100")) return base::Error("the window kept its size");
  (void)page.Run("scrollTo(0, 0); return true;");
  TRY(page.Shot(name + "-default", selector, kBackground));
  (void)page.Run("OrluneTheme.set('dark'); return true;");
  if (!page.WaitFor("getComputedStyle(document.body).backgroundColor === 'rgb(12, 15, 20)'"))
    return base::Error("the dark theme did not apply");
  auto dark = page.Shot(name + "-dark", selector, kDark);
  (void)page.Run("OrluneTheme.set('default'); return true;");
  return dark;
}

bool CountCalls(std::vector<platform::webview::BoundService>& services, const std::string& service,
                const std::string& method, std::atomic<int>& calls) {
  return WrapMethod(services, service, method,
                    [&calls](platform::webview::Method fn) -> platform::webview::Method {
                      return [fn, &calls](const base::Json& args) {
                        ++calls;
                        return fn(args);
                      };
                    });
}

}  // namespace orlune::pagetest
