/*
 * Reads load, memory, disk space and host facts from the system and joins them into the sysinfo
 * text. GetLoadAvg and GetFreeMemoryMB load their file through ReadProcFile and split lines with
 * Fields; SysInfoText calls the probes in turn. A failed probe doesn't stop the report: load and
 * memory then show zeros, disk space and host name "unknown".
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/processors.h"
#include "coreTools/system/system.h"
#include "machineid/machineid.h"

namespace systemtool {
namespace {

base::Result<std::string> ReadProcFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  for (std::string f; in >> f;)
    fields.push_back(f);
  return fields;
}

// Shortest decimal form that reads back to the same value (0.6, 1, 0.52).
std::string ShortestNumber(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string HostName() {
  // The extra byte leaves room for the terminator after a name of full length.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace

LoadAvg GetLoadAvg(const std::string& path) {
  LoadAvg out;
  auto text = ReadProcFile(path);
  if (!text.ok()) {
    out.status = text.error();
    return out;
  }
  const auto fields = Fields(*text);
  // Too few fields leave the zeros and an ok status; only an unreadable file sets an error.
  if (fields.size() < 3) return out;
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    const auto& f = fields[i];
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    // A field must parse to its last character; a bad one becomes 0 without affecting the others.
    out.values[i] = (ec == std::errc() && end == f.data() + f.size()) ? v : 0;
  }
  return out;
}

base::Result<std::uint64_t> GetFreeMemoryMB(const std::string& path) {
  const std::string text = TRY(ReadProcFile(path));
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    // At the last line find gives npos, which min turns into the text size; start then passes the
    // end and the loop stops.
    const auto end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  // Names are the outer loop, so MemAvailable wins wherever it stands and MemFree serves only when
  // no MemAvailable line holds a usable number.
  for (std::string_view prefix : {"MemAvailable:", "MemFree:"}) {
    for (auto line : lines) {
      if (!line.starts_with(prefix)) continue;
      const auto fields = Fields(line);
      if (fields.size() < 2) continue;
      std::uint64_t kib = 0;
      const auto& f = fields[1];
      const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), kib);
      if (ec != std::errc() || end != f.data() + f.size()) continue;
      return kib / 1024;
    }
  }
  // No usable line counts as 0, not as an error.
  return std::uint64_t{0};
}

base::Result<std::uint64_t> GetFreeDiskSpaceMB(const std::string& folder) {
  const std::string path = folder.empty() ? "/" : folder;
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) {
    return base::Error("statfs " + path + ": " + std::strerror(errno));
  }
  // f_bavail counts blocks open to unprivileged users, in f_frsize units; widening first keeps the
  // product in 64 bits, and the shift turns bytes into MiB.
  return (static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize) >> 20;
}

std::string SysInfoText(const SysInfoSources& sources) {
  const auto& os = machineid::CurrentOSInfo();
  const LoadAvg load = GetLoadAvg(sources.loadavg);
  const auto memory = GetFreeMemoryMB(sources.meminfo);
  std::string disk = "unknown";
  if (!sources.root_dir.empty()) {
    if (auto mb = GetFreeDiskSpaceMB(sources.root_dir); mb.ok()) disk = std::to_string(*mb) + " MB";
  }
  return "System Information:\n- Operating System: " + os.family +
         "\n- Architecture: " + os.architecture + "\n- Hostname: " + HostName() +
         "\n- Number of CPUs: " + std::to_string(base::UsableProcessors()) + "\n- System Load: [" +
         ShortestNumber(load.values[0]) + " " + ShortestNumber(load.values[1]) + " " +
         ShortestNumber(load.values[2]) +
         "]\n- Free Memory: " + std::to_string(memory.ok() ? *memory : 0) +
         " MB\n- Free Disk Space (Orlune Root): " + disk;
}

}  // namespace systemtool
