// Test helpers that look at and steer a window as a person would.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webview/webview.h"

namespace platform::webview::testing {

struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // row by row
  std::string png;             // the same picture as a PNG file
  const Colour& At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The visible part of the window's page. Waits for the UI thread; not callable on it.
base::Result<Snapshot> CaptureWindow(Window& window);

// Loads a page path ("/health.html") in the window and returns once the new document has
// replaced the old one (at most 30 s), so that a following Evaluate runs in the new page.
void Navigate(Window& window, const std::string& url);

// The web processes this program started (directly or below a sandbox launcher), by pid.
std::set<int> WebProcessIds();

}  // namespace platform::webview::testing
