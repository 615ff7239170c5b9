// Per-item call statistics of a gene.
//
// Counters are atomic: the MCP servers change them under per-name locks while
// snapshots read them under the gene's statistics lock, and those are
// different locks.
#pragma once

#include <atomic>
#include <cstdint>

namespace schemas {

struct CallStats {
  std::atomic<std::int64_t> calls{0};
  std::atomic<std::int64_t> time_total{0};  // nanoseconds of finished calls
  std::atomic<std::int64_t> net_traffic_in{0};
  std::atomic<std::int64_t> net_traffic_out{0};

  CallStats() = default;
  CallStats(const CallStats& o)
      : calls(o.calls.load()),
        time_total(o.time_total.load()),
        net_traffic_in(o.net_traffic_in.load()),
        net_traffic_out(o.net_traffic_out.load()) {}
  CallStats& operator=(const CallStats&) = delete;
};

using ToolStats = CallStats;
using PromptStats = CallStats;
using ResourceStats = CallStats;
using TaskStats = CallStats;

struct FlowStats {
  std::atomic<std::int64_t> executions{0};
  std::atomic<std::int64_t> time_total{0};

  FlowStats() = default;
  FlowStats(const FlowStats& o)
      : executions(o.executions.load()), time_total(o.time_total.load()) {}
  FlowStats& operator=(const FlowStats&) = delete;
};

}  // namespace schemas
