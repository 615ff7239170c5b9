/*
 * Keeps two per-thread pointers, the current inline site and the waiting caller's context, which
 * code deeper in the call stack reads without having them passed down. A scope object swaps its
 * pointer in and puts the previous one back when destroyed, so scopes nest. Nothing is owned: the
 * pointee must outlive its scope.
 */
#include "platform/mcp/inline_site.h"

#include <pthread.h>

#include <utility>

namespace platform::mcp {
namespace {

thread_local InlineSite* t_site = nullptr;
thread_local const base::ContextPtr* t_caller = nullptr;

}  // namespace

InlineSite* CurrentInlineSite() {
  return t_site;
}

InlineSiteScope::InlineSiteScope(InlineSite* site) : outer_(std::exchange(t_site, site)) {}

InlineSiteScope::~InlineSiteScope() {
  t_site = outer_;
}

const base::ContextPtr* CurrentCaller() {
  return t_caller;
}

CallerScope::CallerScope(const base::ContextPtr* ctx) : outer_(std::exchange(t_caller, ctx)) {}

CallerScope::~CallerScope() {
  t_caller = outer_;
}

std::size_t ThreadStackSize() {
  // A thread's stack does not change; asked once per thread.
  thread_local const std::size_t size = [] {
    pthread_attr_t attr;
    // A failed query is cached as 0 too, so the thread never asks again.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::size_t{0};
    std::size_t bytes = 0;
    (void)pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
    return bytes;
  }();
  return size;
}

}  // namespace platform::mcp
