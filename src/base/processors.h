// How many processors this process may run on.
#pragma once

namespace base {

// The processors of the process's affinity mask (a `taskset` or a container's CPU set), which
// may be fewer than the machine has; the machine's count when the mask cannot be read.
int UsableProcessors();

}  // namespace base
