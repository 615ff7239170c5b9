// The texts a test run answers from the gene's trace: a summary capped for the agent's
// context, and the full log that "debuglog" pages through.
#pragma once

#include <string>

#include "base/timers.h"
#include "coreTools/genebuilder/args.h"
#include "genemanager/debug_trace.h"

namespace genebuilder {

// Appended to every run's answer: duration, memory, abort, checkpoints, then at most the
// last 10 records of each kind and 50 log lines, with a hint where more is kept.
std::string ExecutionSummary(const genemanager::DebugObject& trace, base::Nanos elapsed);

// Everything the trace holds, for "debuglog".
std::string FullDebugLog(const genemanager::DebugObject& trace, base::Nanos elapsed);

// The lines data["start"] to data["start"] + data["size"] - 1 of `log`, under a head line.
std::string DebugLogPage(const std::string& log, const DataMap& data);

}  // namespace genebuilder
