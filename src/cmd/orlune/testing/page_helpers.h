// Steps that several page tests take the same way: giving an element the keyboard focus,
// reading and dismissing an in-page dialog, the profile buttons, screenshots in both
// themes, and counting the calls of a bound method.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/webview.h"

namespace orlune::pagetest {

// The text as a script literal.
std::string Q(const std::string& text);

// Writes `text` into an interactive run's message box and sends it. Set as typing sets it:
// the window is not the focused one, so keys would go elsewhere.
void SendInteractive(Driver& session, const std::string& text);

// One event of an OpenAI-style stream of fakellm for the model "local-model".
base::Json StreamChunk(const base::Json& delta, const base::Json& finish);
// A flow file's text: an Input, a model block on the OpenAI-style service at `url`, an
// Output. Each flow names a provider of its own: the app keeps the first provider registered
// under a name, so a second flow naming it would be sent to the first test's service.
std::string FlowOnService(const std::string& name, const std::string& url);

// Gives the element the keyboard focus, so that real keys reach it.
bool FocusOn(Driver& page, const std::string& selector);
// "<title>: <message>" of the in-page dialog once it shows; dismissed with Return.
std::string TakeDialog(Driver& page);
// Picks the option `value` of the drop-down `choice` (a selector of its Combobox) as a
// person would: its trigger clicked once it is on, then the option.
bool PickOption(Driver& page, const std::string& choice, const std::string& value);
// The labels of the profile buttons, joined by ",".
std::string ProfileNames(Driver& page);
// Screenshots <name>-default and <name>-dark of the page as it is; back in the default
// theme afterwards. The failure names the shot.
base::Status ShotBothThemes(Driver& page, const std::string& name, const std::string& selector);
// A point of the page, in its CSS pixels from the top left corner of the window.
struct Point {
  int x = 0;
  int y = 0;
};
// The centre of the first element matching `selector`.
base::Result<Point> CentreOf(Driver& page, const std::string& selector);
// Real mouse input through XTEST over the main window: a click, and a drag that presses at
// `from`, moves there in steps (so that drag thresholds and hovers see a moving pointer)
// and releases at `to`.
bool MouseClick(Point at);
// Moves the pointer there and leaves it, as a person who hovers.
bool MouseMove(Point at);
// Turns the mouse wheel `notches` times down (up when negative) with the pointer at `at`.
bool MouseWheel(Point at, int notches);
bool MouseDrag(Point from, Point to);

// Checks that the knob of the switch whose track is `track` is drawn inside the track, on
// the side its state says (right when on), in its own colour in a screenshot of the window.
base::Status KnobInTrack(Driver& page, const std::string& track, bool on);

// Counts every call of the bound method in `calls`.
bool CountCalls(std::vector<platform::webview::BoundService>& services, const std::string& service,
                const std::string& method, std::atomic<int>& calls);

}  // namespace orlune::pagetest
