// How an LLM block reads a failed send: whether the context overflowed, how
// long the service asked it to wait, and which connection a give-up takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "flowmanager/kinds.h"
#include "providers/llm_provider.h"

namespace flowmanager::blocks {

// The wait before the next attempt, 1 s to 300 s: the service's own wait
// (unless it is the 60 s that stands for "unknown"), else a wait its text
// names, else `retry_wait` seconds.
std::chrono::nanoseconds ParseRetryWait(const base::Error& error, std::int64_t retry_wait);

// The wait an error text names after its last "wait", "retry", "try again",
// "after", "cooldown", "reset(s)" or "until" ("please try again in 20s",
// "retry after 2 minutes and 30 seconds"); 0 when it names none.
std::chrono::nanoseconds ExtractDurationFromText(std::string_view text);

// Whether the error, or the failed turn's metadata, says the prompt was larger
// than the model's context.
bool IsContextWindowError(const base::Error& error, const providers::Metadata& metadata);

// 20015 for an exhausted quota, 20011 for a context overflow, 20014 for a rate
// limit or an unavailable service, else 20013.
TypeConnection ConnectionTypeForExecutionError(const base::Error& error,
                                               const providers::Metadata& metadata);

}  // namespace flowmanager::blocks
