// Threads that run a request's handler themselves instead of handing it to the worker pool and
// waiting to be woken with the answer: the network thread that read the request, for calls
// that have been quick of late, and the thread of an in-process client that waits for the
// answer anyway. Internal to the MCP library.
#pragma once

#include <functional>

#include "base/context.h"

namespace platform::mcp {

class InlineSite {
 public:
  enum class Kind {
    // Serves many peers: only handlers whose calls have been quick of late may run here.
    kShared,
    // The in-process caller's own thread: handlers that keep no engine state per thread.
    kCaller,
  };

  virtual ~InlineSite() = default;
  virtual Kind kind() const = 0;
  // Whether the site takes a job now.
  virtual bool open() const = 0;
  // Runs `job` here: now (kCaller) or once the current work of the thread is done (kShared).
  // A job the site drops unrun is destroyed.
  virtual void Run(std::function<void()> job) = 0;
  // kCaller: the context of the waiting caller, which ends the call when it ends.
  virtual const base::ContextPtr* caller() const { return nullptr; }
};

// The site of the frame this thread is handling; null when none.
InlineSite* CurrentInlineSite();

class InlineSiteScope {
 public:
  explicit InlineSiteScope(InlineSite* site);
  ~InlineSiteScope();
  InlineSiteScope(const InlineSiteScope&) = delete;
  InlineSiteScope& operator=(const InlineSiteScope&) = delete;

 private:
  InlineSite* outer_;
};

// Set by an in-process client around a write that the server handles on the writing thread:
// the context the client waits under.
const base::ContextPtr* CurrentCaller();

class CallerScope {
 public:
  explicit CallerScope(const base::ContextPtr* ctx);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const base::ContextPtr* outer_;
};

// The stack size of the calling thread, in bytes (0 when unknown).
std::size_t ThreadStackSize();

}  // namespace platform::mcp
