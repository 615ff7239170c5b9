// Flow texts as large as the flow file's bounds allow, for the tests and benchmarks of what
// opening and drawing a large flow costs. The same shape gives the same text every time.
#pragma once

#include <cstddef>
#include <string>

namespace flowmanager::testing {

struct BigFlowShape {
  std::size_t blocks = 0;
  // Connection targets in all; every block but the first is reached by one of them, so
  // fewer than blocks - 1 are never drawn.
  std::size_t connections = 0;
  // A Studio layout record that places every block; without it the Studio arranges them.
  bool placed = false;
};

// One Input Channel Block, then LLM, Emit and (every tenth) Output Channel Blocks, named
// "block-0001" and on. Each block is reached from one of the few blocks before it; the
// further connections join pseudo-random pairs at most 50 blocks apart, with a filter on
// every seventh (of 40 distinct texts).
std::string BigFlowText(const BigFlowShape& shape);

}  // namespace flowmanager::testing
