// The context of one gene call made for a request: the item's own context (its values and
// deadlines), ended also when the request's context ends, for as long as the link lives, and
// once more when it goes, so nothing below the call outlives it. A client that cancels, goes
// away before its answer, or cancels a task stops the instance instead of leaving it to run to
// its deadline.
#pragma once

#include <cstdint>
#include <utility>

#include "base/context.h"

namespace genemanager {

class CallLink {
 public:
  CallLink(const base::ContextPtr& item, base::ContextPtr request) : request_(std::move(request)) {
    std::tie(ctx_, end_) = base::WithCancel(item);
    if (request_) link_ = request_->OnDone(end_);
  }
  ~CallLink() {
    if (request_) request_->RemoveOnDone(link_);
    end_();
  }
  CallLink(const CallLink&) = delete;
  CallLink& operator=(const CallLink&) = delete;

  const base::ContextPtr& context() const { return ctx_; }

 private:
  base::ContextPtr request_;
  base::ContextPtr ctx_;
  base::CancelFunc end_;
  std::uint64_t link_ = 0;
};

}  // namespace genemanager
