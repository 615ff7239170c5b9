#include "cmd/orlune/testing/page_helpers.h"

#include <vector>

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

base::Result<Point> CentreOf(Driver& page, const std::string& selector) {
  auto r = TRY(
      page.Run("const e = document.querySelector(" + Q(selector) +
               "); if (!e) return null; const b = e.getBoundingClientRect();"
               " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];"));
  if (!r.is_array()) return base::Error("no element " + selector);
  return Point{r[0].get<int>(), r[1].get<int>()};
}

namespace {

// xdotool words that find the main window and move the pointer to `at` within it.
std::vector<std::string> MoveTo(Point at) {
  return {"mousemove", "--window", "%1", std::to_string(at.x), std::to_string(at.y)};
}

bool OnMainWindow(std::vector<std::string> words) {
  std::vector<std::string> args = {"xdotool", "search", "--onlyvisible", "--name", "^Orlune$"};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram(args);
}

}  // namespace

bool MouseClick(Point at) {
  auto words = MoveTo(at);
  words.insert(words.end(), {"click", "1"});
  return FocusMainWindow() && OnMainWindow(words);
}

bool MouseDrag(Point from, Point to) {
  constexpr int kSteps = 8;
  auto words = MoveTo(from);
  words.insert(words.end(), {"mousedown", "1"});
  for (int i = 1; i <= kSteps; ++i) {
    const Point p{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps};
    auto step = MoveTo(p);
    words.insert(words.end(), step.begin(), step.end());
    // The page reads pointer moves once a frame; a pace it can follow. The first move starts a
    // drag of the palette's kind in the toolkit, which a loaded machine takes a while to begin:
    // moves and a release before it has begun are lost to it, and the drop with them.
    words.insert(words.end(), {"sleep", i == 1 ? "0.25" : "0.03"});
  }
  // The last move reaches the page before the release does.
  words.insert(words.end(), {"sleep", "0.1", "mouseup", "1"});
  return FocusMainWindow() && OnMainWindow(words);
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
