// What a block reports to its observer, kept for the tests to read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "flowactivity/render.h"
#include "flowmanager/block.h"

namespace flowmanager::blocks::testing {

class Recorder {
 public:
  explicit Recorder(BlockType& block) {
    block.SetCallback([this](const BlockActivityCallbackData& data) {
      std::lock_guard lock(mu_);
      events_.push_back(data);
    });
  }
  std::vector<BlockActivityCallbackData> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // What record `i` says as the pages show it: an activity as HTML, else the error text.
  std::string Shown(std::size_t i) const {
    const auto all = events();
    const auto& e = all.at(i);
    return e.event_type == BlockCallbackActivity ? flowactivity::ActivityHTML(e.activity)
                                                 : e.message;
  }
  // "execute", "activity:Execute", "finish", ... in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      out.push_back(e.type.empty() ? e.event_type : e.event_type + ":" + e.type);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<BlockActivityCallbackData> events_;
};

}  // namespace flowmanager::blocks::testing
