#include "platform/webview/ui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace platform::webview {
namespace {

// Holds the default main context the way a running event loop does, so that work from
// other threads is queued rather than run on their side, and lets the test choose when
// the queued work runs.
class HeldLoop {
 public:
  HeldLoop() { EXPECT_TRUE(g_main_context_acquire(context_)); }
  ~HeldLoop() { g_main_context_release(context_); }

  // Blocks until work has been queued: the poll of one loop round wakes when it arrives,
  // or returns at once when it is there already. The round is finished by RunQueued.
  void WaitForQueued() {
    g_main_context_prepare(context_, &priority_);
    fds_count_ = g_main_context_query(context_, priority_, &timeout_, fds_, G_N_ELEMENTS(fds_));
    ASSERT_LE(fds_count_, static_cast<int>(G_N_ELEMENTS(fds_)));
    g_poll(fds_, static_cast<guint>(fds_count_), -1);
  }
  // Ends the round: what is queued runs now.
  void RunQueued() {
    if (g_main_context_check(context_, priority_, fds_, fds_count_))
      g_main_context_dispatch(context_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_ = g_main_context_default();  // where PostToUi queues
  gint priority_ = 0;
  gint timeout_ = 0;
  GPollFD fds_[16];
  int fds_count_ = 0;
};

// The caller's work usually writes into its own frame. Once the caller has given up (the
// loop ended before the work ran), a late run must leave that frame alone.
TEST(UiThread, WorkGivenUpOnNeverRunsLate) {
  UiThread ui;  // this thread is the UI thread
  HeldLoop loop;
  auto runs = std::make_shared<std::atomic<int>>(0);
  std::promise<bool> synced;
  std::thread caller([&] {
    int in_callers_frame = 0;
    synced.set_value(ui.Sync([&in_callers_frame, runs] {
      ++in_callers_frame;
      ++*runs;
    }));
  });
  loop.WaitForQueued();
  ui.Close();
  EXPECT_FALSE(synced.get_future().get()) << "the caller gives up once the loop has ended";
  caller.join();
  loop.RunQueued();
  EXPECT_EQ(runs->load(), 0);
}

TEST(UiThread, WorkRunsOnTheUiThreadWhileTheCallerWaits) {
  UiThread ui;
  HeldLoop loop;
  std::thread::id ran_on;
  std::promise<bool> synced;
  std::thread caller(
      [&] { synced.set_value(ui.Sync([&] { ran_on = std::this_thread::get_id(); })); });
  loop.WaitForQueued();
  loop.RunQueued();
  EXPECT_TRUE(synced.get_future().get());
  caller.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform::webview
