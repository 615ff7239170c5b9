// The process's resident memory as the kernel counts it, for tests that show a
// bound holds: reset the peak, do the work, compare the peak with where it began.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace base::testing {

// False where the peak cannot be reset (then the peak is the process's own).
inline bool ResetPeakRSS() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when missing.
inline std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) << 10;
  return 0;
}

inline std::uint64_t CurrentRSS() {
  return StatusBytes("VmRSS");
}
inline std::uint64_t PeakRSS() {
  return StatusBytes("VmHWM");
}

}  // namespace base::testing
