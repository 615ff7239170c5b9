/*
 * Builds the JSON object of a line and keeps the newest lines in a circular buffer, where writers
 * take the mutex alone and Snapshot copies under a shared lock.
 */
#include "flowactivity/entry.h"

#include <mutex>

#include "base/text.h"

namespace flowactivity {

base::OrderedJson ActivityEntry::ToJson() const {
  base::OrderedJson out;
  out["html"] = html;
  if (!extra_class.empty()) out["extraClass"] = extra_class;
  out["timestamp"] = timestamp;
  return out;
}

std::string StampTime(std::chrono::system_clock::time_point when) {
  return base::FormatRfc3339NanoLocal(when);
}

ActivityRing::ActivityRing(std::size_t max) : max_(max) {
  entries_.reserve(max_);
}

void ActivityRing::Append(ActivityEntry entry) {
  std::unique_lock lock(mu_);
  // A ring of capacity 0 keeps nothing; without this return the code below would index an empty
  // vector and divide by zero.
  if (max_ == 0) return;
  if (entries_.size() < max_) {
    entries_.push_back(std::move(entry));
    return;
  }
  entries_[head_] = std::move(entry);
  // With max_ 3, overwriting slot 2 brings head_ back to 0.
  head_ = (head_ + 1) % max_;
}

std::vector<ActivityEntry> ActivityRing::Snapshot() const {
  std::shared_lock lock(mu_);
  std::vector<ActivityEntry> out;
  out.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    out.push_back(entries_[(head_ + i) % entries_.size()]);
  return out;
}

void ActivityRing::Clear() {
  std::unique_lock lock(mu_);
  entries_.clear();
  head_ = 0;
}

}  // namespace flowactivity
