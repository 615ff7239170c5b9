/*
 * Helpers for tests that drive the app's page from outside. Some run scripts through the Driver
 * and then wait for the page to show the effect, some send real pointer input to the main window
 * through xdotool, and others build the JSON that a fake model service and a flow need. Pointer
 * positions are relative to the main window, and each gesture focuses that window before it sends
 * anything. Failures come back as false, a marker string or an error status, except in the message
 * helper, which asserts directly.
 */
#include "cmd/orlune/testing/page_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "cmd/orlune/app.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune::pagetest {

std::string Q(const std::string& text) {
  // Dumping as JSON adds the quotes and escapes, so the result can stand as a literal in a script:
  // a"b becomes "a\"b".
  return base::Json(text).dump();
}

void SendInteractive(Driver& session, const std::string& text) {
  ASSERT_TRUE(session.WaitFor("document.querySelector(\"textarea[name='message']\")"));
  // Calling the prototype's setter bypasses a value property that a UI framework may have put on
  // the element itself, as React does to track changes. The bubbling input event then makes the
  // page take the text as typed.
  ASSERT_TRUE(session
                  .Run("const t = document.querySelector(\"textarea[name='message']\");"
                       "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')"
                       ".set.call(t, " +
                       Q(text) +
                       "); t.dispatchEvent(new Event('input', {bubbles: true})); return true;")
                  .ok());
  // The button has to be enabled before the click, which shows that the page has taken in the
  // text. A failed assertion returns from this function alone, so a caller that must stop has to
  // check for it.
  ASSERT_TRUE(session.WaitFor("!document.querySelector(\"[data-role='send']\").disabled"));
  ASSERT_TRUE(session.Click("[data-role='send']"));
}

// Wraps one delta as a streamed chat completion event. The caller chooses `finish`: a null for
// chunks in the middle of an answer, a reason such as "stop" for the last.
base::Json StreamChunk(const base::Json& delta, const base::Json& finish) {
  return {{"data",
           {{"id", "chatcmpl-rf"},
            {"object", "chat.completion.chunk"},
            {"created", 1700000000},
            {"model", "local-model"},
            {"choices",
             base::Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}}};
}

std::string FlowOnService(const std::string& name, const std::string& url) {
  using base::Json;
  // The model block and the provider entry must carry the same name, as that is what ties the
  // block to `url`. Name "A" gives "NearbyA", so flows with different names get different
  // providers.
  const std::string provider = "Nearby" + name;
  const Json flow = {{"name", name},
                     {"blocks",
                      {{{"name", "question"}, {"type", "Input Channel Block"}},
                       {{"name", "model"},
                        {"type", "LLM Block"},
                        {"client_provider", provider},
                        {"client_model", "local-model"}},
                       {{"name", "answer"}, {"type", "Output Channel Block"}}}},
                     {"connections",
                      {{{"from_block", "question"}, {"to_blocks", {"model"}}, {"type", 20007}},
                       {{"from_block", "model"}, {"to_blocks", {"answer"}}, {"type", 20009}}}},
                     {"providers",
                      {{{"name", provider},
                        {"base_url", url},
                        {"chat_endpoint", "/v1/chat/completions"},
                        {"api_type", "openai"}}}}};
  return flow.dump(2);
}

bool FocusOn(Driver& page, const std::string& selector) {
  // On a selector that matches nothing the script throws before its return. The wait then catches
  // an element that exists but does not take the focus.
  return page.Run("document.querySelector(" + Q(selector) + ").focus(); return true;").ok() &&
         page.WaitFor("document.activeElement === document.querySelector(" + Q(selector) + ")");
}

std::string TakeDialog(Driver& page) {
  if (!page.WaitFor("document.querySelector('.or-modal-message')")) return "<no dialog>";
  // The text has to be read before Return closes the dialog and removes it from the page. The
  // result has the form "title: message"; the bracketed strings stand for a dialog that did not
  // come or did not go.
  const std::string text = page.Text(".or-modal-title") + ": " + page.Text(".or-modal-message");
  if (!page.Key("Return") || !page.WaitFor("!document.querySelector('.or-modal')"))
    return "<dialog stays>";
  return text;
}

bool PickOption(Driver& page, const std::string& choice, const std::string& value) {
  // Q serves here as the quoting of a CSS attribute value, and the whole selector is quoted again
  // below for the script. The option is looked up in the whole document, not inside `choice`.
  const std::string option = ".or-combobox-options [data-value=" + Q(value) + "]";
  return page.WaitFor("!document.querySelector(" + Q(choice + " button") + ").disabled") &&
         page.Click(choice + " .or-combobox-trigger") &&
         page.WaitFor("document.querySelector(" + Q(option) + ")") && page.Click(option);
}

std::string ProfileNames(Driver& page) {
  auto r = page.Run(
      "return [...document.querySelectorAll('.or-profile')].map((b) => b.textContent)"
      ".join(',');");
  // Names are joined in document order. An empty string can mean either no profiles or a script
  // that failed.
  return r.ok() && r->is_string() ? r->get<std::string>() : "";
}

base::Status ShotBothThemes(Driver& page, const std::string& name, const std::string& selector) {
  constexpr platform::webview::Colour kDark{12, 15, 20, 255};
  MainWindow()->SetSize(1100, 800);
  // The resize reaches the page later than the call returns, so the layout width is what tells
  // that it is done.
  if (!page.WaitFor("innerWidth === 1100")) return base::Error("the window kept its size");
  (void)page.Run("scrollTo(0, 0); return true;");
  // A failure here returns while the default theme is still set, so nothing needs to be put back.
  TRY(page.Shot(name + "-default", selector, kBackground));
  (void)page.Run("OrluneTheme.set('dark'); return true;");
  if (!page.WaitFor("getComputedStyle(document.body).backgroundColor === 'rgb(12, 15, 20)'"))
    return base::Error("the dark theme did not apply");
  // The result is kept rather than passed through TRY, so the default theme is restored even when
  // this shot fails.
  auto dark = page.Shot(name + "-dark", selector, kDark);
  (void)page.Run("OrluneTheme.set('default'); return true;");
  return dark;
}

base::Result<Point> CentreOf(Driver& page, const std::string& selector) {
  // The centre is in viewport pixels, rounded: left 10 and width 25 give 22.5, so x is 23. A
  // missing element yields null, which the array check turns into an error.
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
  // %1 is the first window found by the search earlier in the same xdotool command, so these words
  // work only behind the one OnMainWindow puts in front.
  return {"mousemove", "--window", "%1", std::to_string(at.x), std::to_string(at.y)};
}

bool OnMainWindow(std::vector<std::string> words) {
  // The anchors demand the exact title, so a window that merely contains the word is not matched.
  // Search and actions share one command because the found window is remembered only within it.
  std::vector<std::string> args = {"xdotool", "search", "--onlyvisible", "--name", "^Orlune$"};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram(args);
}

}  // namespace

bool MouseClick(Point at) {
  auto words = MoveTo(at);
  words.insert(words.end(), {"click", "1"});
  // Without focus no pointer input is sent at all.
  return FocusMainWindow() && OnMainWindow(words);
}

bool MouseMove(Point at) {
  return FocusMainWindow() && OnMainWindow(MoveTo(at));
}

bool MouseWheel(Point at, int notches) {
  auto words = MoveTo(at);
  // Buttons 4 and 5 are the wheel's notches up and down.
  words.insert(words.end(), {"click", "--repeat", std::to_string(notches < 0 ? -notches : notches),
                             "--delay", "30", notches < 0 ? "4" : "5"});
  return FocusMainWindow() && OnMainWindow(words);
}

bool MouseDrag(Point from, Point to) {
  constexpr int kSteps = 8;
  auto words = MoveTo(from);
  words.insert(words.end(), {"mousedown", "1"});
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps the integer steps even and makes the last one land exactly
    // on `to`. From x 100 to 130, step 1 is 100 + 30 / 8 = 103 and step 8 is 130.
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

// Checks the knob in three stages: its box lies within the track, its centre is on the side that
// `on` asks for, and a capture of the window shows its colour there. The last stage catches a knob
// that is styled correctly but not painted or is covered.
base::Status KnobInTrack(Driver& page, const std::string& track, bool on) {
  // The knob is the track's ::after box, placed from the track's padding box, once no
  // transition moves it.
  if (!page.WaitFor("document.querySelector(" + Q(track) +
                    ") && document.getAnimations().length === 0"))
    return base::Error(track + " is not drawn, or keeps moving");
  // A pseudo-element has no bounding rectangle to ask for, so its box is worked out: track edge,
  // plus border (clientLeft), plus the computed offset, plus the transform's shift. Track left
  // 100, border 1, offset 2 and a shift of 16 put the knob's left at 119.
  const auto box =
      TRY(page.Run("const t = document.querySelector(" + Q(track) +
                   "); const r = t.getBoundingClientRect();"
                   " const k = getComputedStyle(t, '::after');"
                   " const m = new DOMMatrix(k.transform === 'none' ? undefined : k.transform);"
                   " const left = r.left + t.clientLeft + parseFloat(k.left) + m.m41;"
                   " const top = r.top + t.clientTop + parseFloat(k.top) + m.m42;"
                   " return {track: [r.left, r.top, r.right, r.bottom],"
                   " knob: [left, top, left + parseFloat(k.width), top + parseFloat(k.height)],"
                   " colour: k.backgroundColor.match(/\\d+/g).slice(0, 3).map(Number)};"));
  // Both arrays hold left, top, right, bottom in that order.
  const auto& t = box["track"];
  const auto& k = box["knob"];
  const std::string where = "knob " + k.dump() + " in track " + t.dump();
  if (k[0].get<double>() < t[0].get<double>() || k[2].get<double>() > t[2].get<double>() ||
      k[1].get<double>() < t[1].get<double>() || k[3].get<double>() > t[3].get<double>())
    return base::Error(track + ": " + where + " sticks out");
  const double centre_x = (k[0].get<double>() + k[2].get<double>()) / 2;
  const double middle = (t[0].get<double>() + t[2].get<double>()) / 2;
  // For a track from 100 to 140 the middle is 120; a knob from 102 to 118 has its centre at 110
  // and counts as off. A knob exactly in the middle counts as off as well.
  if ((centre_x > middle) != on)
    return base::Error(track + ": " + where + " is on the " + (on ? "off" : "on") + " side");
  const auto shot = TRY(platform::webview::testing::CaptureWindow(*MainWindow()));
  const int x = static_cast<int>(centre_x);
  const int y = static_cast<int>((k[1].get<double>() + k[3].get<double>()) / 2);
  // Page coordinates index the capture directly, one page pixel to one image pixel, so they must
  // be checked against its size before the lookup.
  if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
    return base::Error(track + ": the knob is outside the window");
  const auto& p = shot.At(x, y);
  const auto& c = box["colour"];
  // Each channel may differ by up to 24, which leaves room for small differences in rendering: 200
  // against 224 passes, 225 does not.
  if (std::abs(p.r - c[0].get<int>()) > 24 || std::abs(p.g - c[1].get<int>()) > 24 ||
      std::abs(p.b - c[2].get<int>()) > 24)
    return base::Error(track + ": the screen shows rgb(" + std::to_string(p.r) + ", " +
                       std::to_string(p.g) + ", " + std::to_string(p.b) + ") at the knob, not " +
                       c.dump());
  return base::Ok();
}

bool CountCalls(std::vector<platform::webview::BoundService>& services, const std::string& service,
                const std::string& method, std::atomic<int>& calls) {
  // The wrapper keeps its own copy of the original method but only a reference to `calls`, so the
  // counter must outlive the services. It counts before forwarding, so a call that fails is
  // counted too.
  return WrapMethod(services, service, method,
                    [&calls](platform::webview::Method fn) -> platform::webview::Method {
                      return [fn, &calls](const base::Json& args) {
                        ++calls;
                        return fn(args);
                      };
                    });
}

}  // namespace orlune::pagetest
