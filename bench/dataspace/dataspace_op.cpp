// One dataspace_tool call over an existing data folder, timed, with the process's peak
// resident memory: dataspace_op <data folder> <operation> <dataspace> [data JSON].
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/json.h"
#include "coreTools/dataspace/dataspace.h"
#include "registrymanager/config.h"

namespace {

// Reads the kernel's high-water mark of resident memory. substr(6) drops "VmHWM:", and stol skips
// the blanks and stops before the unit. Gives -1 where the line can't be found, which main's
// division by 1024 prints as 0 MiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dataspace_op <data folder> <operation> <dataspace> [data]\n");
    return 2;
  }
  // The folder is not among the tool's arguments, so it has to be in the configuration before the
  // call.
  registrymanager::CurrentConfig().data_dir = argv[1];
  base::Json args{{"operation", argv[2]}, {"parameter", argv[3]}};
  if (argc > 4) args["data"] = argv[4];
  const auto start = std::chrono::steady_clock::now();
  const auto result = dataspace::ToolRecord().tool(args, nullptr, nullptr, nullptr);
  // The clock stops here, so parsing the reply below is not timed.
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  if (!result.ok() || result->type != schemas::MCPToolResultType::Text) {
    std::fprintf(stderr, "failed: %s\n", result.ok() ? result->val.dump().c_str() : "error");
    return 1;
  }
  const std::string text = result->val.get<std::string>();
  const base::Json answer = base::Json::parse(text);
  // An array counts its elements; an object gives estimatedTotal, else total, else 0.
  const std::size_t count =
      answer.is_array() ? answer.size() : answer.value("estimatedTotal", answer.value("total", 0));
  // The peak is read after the reply was parsed, so it covers that copy too.
  std::printf("%-12s %-40s %9.1f ms  count %7zu  reply %8zu B  peak %6ld MiB\n", argv[2],
              argc > 4 ? argv[4] : "", ms.count(), count, text.size(), PeakKiB() / 1024);
  return 0;
}
