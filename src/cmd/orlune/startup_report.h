// The lines start-up prints on standard error, so that a person who started the app from a
// shell sees where MCP clients connect, or why they cannot, and which gene files did not load.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auditmanager/auditmanager.h"
#include "base/result.h"

namespace orlune {

// `orlune: MCP server "Default" serves streamable HTTP at http://127.0.0.1:42600/mcp`; for
// the run mode "sse" (any case) the URL is the SSE endpoint, ".../mcp/sse".
std::string ServingLine(const std::string& server, const std::string& run_mode,
                        const std::string& listening);

// `orlune: MCP server "Default" is not running on 127.0.0.1:42600: CAUSE`.
std::string NotServingLine(const std::string& server, const std::string& address,
                           const std::string& cause);

// `orlune: gene file PATH failed to load: REASON` for the event a gene load records for a
// file that failed; empty for any other event.
std::string GeneFailureLine(const auditmanager::AuditEvent& event);

// A consumer of the gene loader's events ("serviceGenes") that writes each file failure's
// line through `write` as the event log drains it.
std::shared_ptr<auditmanager::AuditSinkDrain> GeneFailurePrinter(
    std::function<void(const std::string&)> write);

}  // namespace orlune
