/*
 * Lets a test thread photograph a window, move it to another page, and find the web processes
 * below this one. CaptureWindow and Navigate queue their work for the UI thread and block the
 * caller for up to 30 seconds until a WebKit callback answers. What the two threads share is held
 * by shared_ptr, so a callback that comes after the caller has given up still finds live memory.
 * WebProcessIds needs no window and reads /proc alone.
 */
#include "platform/webview/testing/snapshot.h"

#include <cairo.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/webview/gtk_shell.h"

namespace platform::webview::testing {

namespace {

// Where the snapshot callback leaves its result for the waiting thread; mu guards result.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<Snapshot>> result;
  void Set(base::Result<Snapshot> r) {
    std::lock_guard lock(mu);
    result.emplace(std::move(r));
    cv.notify_all();
  }
};

base::Result<Snapshot> FromSurface(cairo_surface_t* surface) {
  // Cairo asks for a flush before the pixel memory is read directly, so that pending drawing has
  // reached it.
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 &&
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24)
    return base::Error("snapshot: unexpected pixel format");
  Snapshot shot;
  shot.width = cairo_image_surface_get_width(surface);
  shot.height = cairo_image_surface_get_height(surface);
  // The stride is the length of a row in bytes and may exceed width * 4, so rows are found through
  // it.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  shot.pixels.reserve(static_cast<std::size_t>(shot.width * shot.height));
  for (int y = 0; y < shot.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < shot.width; ++x) {
      const std::uint32_t p = row[x];
      // Both formats hold a pixel as one 32-bit number with red above green above blue: 0xFF336699
      // gives r 0x33, g 0x66, b 0x99, a 0xFF. ARGB32 colours are premultiplied by alpha and are
      // kept so; in RGB24 the top byte is unused, so its alpha means nothing.
      shot.pixels.push_back({static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                             static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
    }
  }
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        // Cairo hands over the PNG in pieces, so each is appended.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &shot.png);
  return shot;
}

}  // namespace

base::Result<Snapshot> CaptureWindow(Window& window) {
  auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
  if (!impl) return base::Error("snapshot: not a shell window");
  auto pending = std::make_shared<Pending>();
  // Asked through the window's own queue, so it runs on the UI thread.
  impl->OnUiPublic([pending](GtkWindowImpl& w) {
    // The C callback takes one raw pointer, so a shared_ptr on the heap goes through it; the
    // callback takes it back into a unique_ptr, which frees it on every path.
    auto* held = std::make_unique<std::shared_ptr<Pending>>(pending).release();
    webkit_web_view_get_snapshot(
        w.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> held(
              static_cast<std::shared_ptr<Pending>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!surface) {
            (*held)->Set(
                base::Error(std::string("snapshot: ") + (error ? error->message : "failed")));
            if (error) g_error_free(error);
            return;
          }
          (*held)->Set(FromSurface(surface));
          // The finish call gave this reference to the callback; FromSurface has copied the pixels
          // by now.
          cairo_surface_destroy(surface);
        },
        held);
  });
  // The predicate is tested before the first wait, so a result set earlier is not missed.
  std::unique_lock lock(pending->mu);
  if (!pending->cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return pending->result.has_value(); }))
    return base::Error("snapshot: no answer");
  return std::move(*pending->result);
}

void Navigate(Window& window, const std::string& url) {
  auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
  // A window of another kind is left as it is, without a report.
  if (!impl) return;
  // WebKit starts a load some time after it is asked to, and until then the old document
  // answers scripts: a test that looked at once would find the page it meant to leave
  // (the same page, when it reloads one) and have it go under its next step. So this waits
  // until the new document has replaced the old one; from then on scripts wait for it.
  struct Commit {
    std::promise<void> done;
    gulong handler = 0;
  };
  auto commit = std::make_shared<Commit>();
  // Taken before the work is queued, so the future exists whenever the handler fulfils the
  // promise.
  auto committed = commit->done.get_future();
  impl->OnUiPublic([commit, url](GtkWindowImpl& w) {
    const std::string full =
        url.find("://") == std::string::npos ? std::string(kPageOrigin) + url : url;
    // Connected before the load is requested, so its commit cannot be missed.
    commit->handler = g_signal_connect_data(
        w.view(), "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
          if (event != WEBKIT_LOAD_COMMITTED) return;
          auto& held = *static_cast<std::shared_ptr<Commit>*>(data);
          // Copied out first, because disconnecting destroys the pointer that `held` refers to.
          // Disconnecting also keeps a later load from setting the promise a second time, which
          // would throw.
          const gulong handler = held->handler;
          held->done.set_value();
          g_signal_handler_disconnect(view, handler);  // frees `held`
        }),
        std::make_unique<std::shared_ptr<Commit>>(commit).release(),
        +[](gpointer data, GClosure*) {
          std::unique_ptr<std::shared_ptr<Commit>> owned(
              static_cast<std::shared_ptr<Commit>*>(data));
        },
        GConnectFlags{});
    webkit_web_view_load_uri(w.view(), full.c_str());
  });
  (void)committed.wait_for(std::chrono::seconds(30));
}

std::set<int> WebProcessIds() {
  std::map<int, int> parent;
  // The kernel cuts process names to 15 characters, hence "WebKitWebProces" below.
  std::set<int> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name stands in parentheses and may itself hold spaces or parentheses, so the last one
    // ends it. In "42 (a) b) S 7" the text two places after it is "S 7": the state, then the
    // parent.
    const auto close = line.rfind(')');
    // A process that ended since the folder was listed gives an empty line and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    const int pid = std::stoi(name);
    parent[pid] = ppid;
    // An ended one may stay a moment as a zombie, until WebKit reaps it.
    if (line.find("(WebKitWebProces") != std::string::npos && state != 'Z') web.insert(pid);
  }
  std::set<int> ours;
  for (int pid : web) {
    // Climbs from parent to parent, after the full scan because a child may be listed before its
    // parent. If this process is 100, a launcher 120 and a web process 130 below it, p goes 120,
    // 100 and matches. An unknown pid reads as 0, which ends the climb.
    for (int p = parent[pid]; p > 1; p = parent[p]) {
      if (p == ::getpid()) {
        ours.insert(pid);
        break;
      }
    }
  }
  return ours;
}

}  // namespace platform::webview::testing
