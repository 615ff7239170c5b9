// Identifiers that outsiders must not guess: session and task ids.
#pragma once

#include <string>

#include "base/result.h"

namespace platform::mcp {

// A random (version 4) UUID in its canonical 36-character lower-case form, from the
// kernel's random source.
base::Result<std::string> RandomUuid();

}  // namespace platform::mcp
