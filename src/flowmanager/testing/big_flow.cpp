/*
 * Builds the JSON text of a synthetic flow, identical for equal shapes because the generator
 * restarts from the same state in each call. A block's kind and name follow from its index alone,
 * so blocks, connections and positions agree without a shared table. Connections gather as index
 * pairs in a set, which drops duplicates and fixes their order: first one link into each block
 * after the first, then random extras up to the requested count.
 */
#include "flowmanager/testing/big_flow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

#include "base/json.h"

namespace flowmanager::testing {
namespace {

using base::Json;

constexpr std::size_t kReach = 50;
constexpr int kDefaultConnection = 20007;

enum class Kind { kInput, kModel, kEmit, kOutput };

// The output test must come before the parity test, since 9, 19 and 29 are odd too: 7 is a model,
// 8 emits, 9 is an output, 10 emits.
Kind KindOf(std::size_t i) {
  if (i == 0) return Kind::kInput;
  if (i % 10 == 9) return Kind::kOutput;
  return i % 2 == 1 ? Kind::kModel : Kind::kEmit;
}

const char* TypeName(Kind kind) {
  switch (kind) {
    case Kind::kInput:
      return "Input Channel Block";
    case Kind::kModel:
      return "LLM Block";
    case Kind::kEmit:
      return "Emit Block";
    case Kind::kOutput:
      return "Output Channel Block";
  }
  return "";
}

// Names count from one: index 0 gives block-0001.
std::string Name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "block-%04zu", i + 1);
  return name;
}

// A linear congruential generator: the same draws on every machine and library.
class Draws {
 public:
  // The unsigned product wraps, and the shift keeps the upper 31 bits because the low bits of such
  // a generator repeat quickly. `bound` must not be zero.
  std::size_t Below(std::size_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 42;
};

// The nearest block at or before `i` that may send (an Output Channel Block sends nothing).
std::size_t SenderAtOrBefore(std::size_t i) {
  // Stops at index 0 at the latest, which is an input; 9 becomes 8.
  while (KindOf(i) == Kind::kOutput)
    --i;
  return i;
}

}  // namespace

std::string BigFlowText(const BigFlowShape& shape) {
  const std::size_t n = shape.blocks;
  Json blocks = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    blocks.push_back({{"name", Name(i)},
                      {"description", ""},
                      {"type", TypeName(KindOf(i))},
                      {"parameters", nullptr}});
  }

  Draws draws;
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  // Links every later block to an earlier sender, so all can be reached from index 0. Capping the
  // draw at `i` keeps the unsigned index from wrapping below zero.
  for (std::size_t i = 1; i < n; ++i)
    pairs.insert({SenderAtOrBefore(i - 1 - draws.Below(std::min<std::size_t>(i, 4))), i});
  // Bounded draws: a small flow may have fewer pairs than asked for.
  for (std::size_t tries = 0;
       n > 1 && pairs.size() < shape.connections && tries < 20 * shape.connections; ++tries) {
    // Drawing below n - 1 leaves a later index for the target, so links only run forward and form
    // no cycle.
    const std::size_t from = SenderAtOrBefore(draws.Below(n - 1));
    const std::size_t to = std::min(n - 1, from + 1 + draws.Below(kReach));
    if (KindOf(to) != Kind::kInput) pairs.insert({from, to});
  }
  Json connections = Json::array();
  std::size_t count = 0;
  for (const auto& [from, to] : pairs) {
    Json group = {
        {"from_block", Name(from)}, {"to_blocks", {Name(to)}}, {"type", kDefaultConnection}};
    // The seventh group gets the threshold 7, the 42nd gets 2.
    if (++count % 7 == 0)
      group["filter_expression"] = "messageSize > " + std::to_string(count % 40);
    connections.push_back(std::move(group));
  }

  // Shows the pairs actually made, which may differ from the number requested.
  Json flow = {{"name", "Big flow " + std::to_string(n) + "x" + std::to_string(pairs.size())},
               {"description", "A flow as large as the bounds allow"},
               {"version", "1"},
               {"blocks", std::move(blocks)},
               {"connections", std::move(connections)}};
  if (shape.placed) {
    Json positions = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
      // Dividing as integers before the cast fills columns of twenty: index 25 lands at x 560, y
      // 1000.
      positions[Name(i)] = {{"x", static_cast<double>(i / 20) * 560},
                            {"y", static_cast<double>(i % 20) * 200}};
    }
    flow["studio"] = {{"layout", {{"version", 2}, {"nodePositions", std::move(positions)}}}};
  }
  return flow.dump(2);
}

}  // namespace flowmanager::testing
