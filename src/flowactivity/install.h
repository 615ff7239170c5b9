// Installing the renderers on a flow: the flow's connection callback and each block's
// activity callback hand their lines to the owner that watches the run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "flowactivity/render.h"
#include "flowmanager/block.h"
#include "flowmanager/flow.h"

namespace flowactivity {

// Records and forwards one finished line. Called from the run's threads, several at a
// time: it must serialise its own recording.
using Sink = std::function<void(const std::string& html)>;

// Who watches a run: the style of its lines and where they go. The callbacks share it,
// so muting it silences a running flow at once without touching the flow's callbacks,
// which its threads may be calling just then.
class Owner {
 public:
  Owner(LineStyle style, Sink sink) : style_(style), sink_(std::move(sink)) {}

  LineStyle style() const { return style_; }
  // Hands the line to the sink unless the owner is muted.
  void Deliver(const std::string& html) const {
    if (!muted_.load(std::memory_order_acquire)) sink_(html);
  }
  // From now on nothing reaches the sink; a line being delivered still completes.
  void Mute() { muted_.store(true, std::memory_order_release); }

 private:
  const LineStyle style_;
  const Sink sink_;
  std::atomic<bool> muted_{false};
};
using OwnerPtr = std::shared_ptr<Owner>;

// Sets the flow's connection callback and the activity callback of every block it has
// now; blocks added later get none. Does nothing without a flow or an owner. Install
// while no run of the flow is going.
void InstallFlowCallbacks(flowmanager::Flow* flow, const OwnerPtr& owner);
void InstallBlockCallbacks(flowmanager::BlockType* block, const OwnerPtr& owner);

// Callbacks that do nothing on the flow and each block, rather than none, since a block
// without one installs a default of its own. While no run of the flow is going; a run
// under way is silenced with Owner::Mute.
void TeardownFlowCallbacks(flowmanager::Flow* flow);

}  // namespace flowactivity
