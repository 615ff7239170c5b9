// Whole-file reads with a size limit, for files whose size an outsider chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace genemanager {

// Reads a regular file whole; fails without reading it when it is larger than `limit` bytes,
// and when it is something else (a FIFO would block, a device may never end).
base::Result<std::vector<std::uint8_t>> ReadFileAtMost(const std::string& path, std::size_t limit);

}  // namespace genemanager
