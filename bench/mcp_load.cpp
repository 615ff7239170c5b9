// A closed-loop load client for MCP servers over streamable HTTP, lean enough that the server,
// not the client, sets the pace: one thread and one keep-alive HTTP/1.1 connection per session,
// each session opened with initialize and notifications/initialized, then `tools/call` one
// after another. Every answer is checked to be a successful tool result; failures are counted
// and the first one is shown, never folded into the figures. With --pid it also samples the
// server's CPU time and resident memory around the measured calls.
//   mcp_load --url http://127.0.0.1:PORT/mcp --tool NAME [--arguments JSON]
//            [--connections N] (--seconds S | --calls N) [--pid PID]
// Prints one JSON object on stdout.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lean_mcp.h"

namespace {

using lean_mcp::Session;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options : lean_mcp::Target {
  int connections = 1;
  double seconds = 0;
  std::int64_t calls = 0;
  int pid = 0;
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "mcp_load: " << why
            << "\nusage: mcp_load --url http://HOST:PORT/PATH --tool NAME [--arguments JSON]"
               " [--connections N] (--seconds S | --calls N) [--pid PID]\n";
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) Usage("missing value for " + std::string(flag));
    const std::string value = argv[++i];
    if (flag == "--url") {
      constexpr std::string_view scheme = "http://";
      if (value.rfind(scheme, 0) != 0) Usage("only http:// URLs are served");
      const std::string rest = value.substr(scheme.size());
      const std::size_t slash = rest.find('/');
      const std::string authority = rest.substr(0, slash);
      o.path = slash == std::string::npos ? "/" : rest.substr(slash);
      const std::size_t colon = authority.rfind(':');
      if (colon == std::string::npos) Usage("the URL needs a port");
      o.host = authority.substr(0, colon);
      o.port = authority.substr(colon + 1);
    } else if (flag == "--tool") {
      o.tool = value;
    } else if (flag == "--arguments") {
      o.arguments = Json::parse(value, nullptr, /*allow_exceptions=*/false);
      if (o.arguments.is_discarded() || !o.arguments.is_object()) Usage("--arguments: no object");
    } else if (flag == "--connections") {
      o.connections = std::stoi(value);
    } else if (flag == "--seconds") {
      o.seconds = std::stod(value);
    } else if (flag == "--calls") {
      o.calls = std::stoll(value);
    } else if (flag == "--pid") {
      o.pid = std::stoi(value);
    } else {
      Usage("unknown flag " + std::string(flag));
    }
  }
  if (o.port.empty() || o.tool.empty()) Usage("--url and --tool are required");
  if (o.connections < 1) Usage("--connections must be at least 1");
  if ((o.seconds > 0) == (o.calls > 0)) Usage("give one of --seconds and --calls");
  return o;
}

// CPU seconds (user and system, all threads) and resident bytes of a process.
struct Sample {
  double cpu = 0;
  std::int64_t rss = 0;
};

Sample ProcessUsage(int pid) {
  Sample u;
  if (pid <= 0) return u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return u;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3 of the file; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stod(field);
    if (n == 15) stime = std::stod(field);
  }
  u.cpu = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  u.rss = resident * sysconf(_SC_PAGESIZE);
  return u;
}

double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(r.ru_utime) + seconds(r.ru_stime);
}

struct Outcome {
  std::vector<std::int64_t> latencies_ns;
  std::int64_t errors = 0;
  std::string first_error;
};

double Percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return static_cast<double>(sorted[at]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  const auto n = static_cast<std::size_t>(o.connections);
  std::vector<Outcome> outcomes(n);
  std::latch ready(static_cast<std::ptrdiff_t>(n));
  std::latch go(1);
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> claimed{0};
  std::atomic<std::int64_t> completed{0};
  std::atomic<std::int64_t> rss_at_half{0};

  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Outcome& out = outcomes[i];
      const auto fail = [&out](std::string e) {
        if (out.errors++ == 0) out.first_error = std::move(e);
      };
      Session session(o);
      std::string e = session.Open();
      // One call before the clock starts: the server's first call on a session may set up
      // what later calls reuse.
      if (e.empty()) e = session.Call();
      ready.count_down();
      go.wait();
      if (!e.empty()) return fail(std::move(e));
      out.latencies_ns.reserve(o.calls > 0 ? static_cast<std::size_t>(o.calls / o.connections + 1)
                                           : 1 << 16);
      for (;;) {
        if (o.calls > 0 ? claimed.fetch_add(1) >= o.calls : stop.load()) return;
        const auto start = Clock::now();
        std::string error = session.Call();
        const auto took = Clock::now() - start;
        if (!error.empty()) {
          fail(std::move(error));
        } else {
          out.latencies_ns.push_back(
              std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        }
        if (o.calls > 0 && completed.fetch_add(1) + 1 == o.calls / 2)
          rss_at_half = ProcessUsage(o.pid).rss;
      }
    });
  }
  ready.wait();
  const Sample before = ProcessUsage(o.pid);
  const double self_before = SelfCpu();
  const auto start = Clock::now();
  go.count_down();
  if (o.seconds > 0) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(o.seconds));
    stop = true;
  }
  for (auto& t : threads)
    t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const Sample after = ProcessUsage(o.pid);
  const double self_cpu = SelfCpu() - self_before;

  std::vector<std::int64_t> all;
  std::int64_t errors = 0;
  std::string first_error;
  for (auto& out : outcomes) {
    all.insert(all.end(), out.latencies_ns.begin(), out.latencies_ns.end());
    errors += out.errors;
    if (first_error.empty()) first_error = out.first_error;
  }
  std::sort(all.begin(), all.end());
  const auto calls = static_cast<double>(all.size());
  Json report = {
      {"connections", o.connections},
      {"calls", all.size()},
      {"errors", errors},
      {"seconds", elapsed},
      {"calls_per_second", calls / elapsed},
      {"latency_ms",
       {{"median", Percentile(all, 0.5)},
        {"p90", Percentile(all, 0.9)},
        {"p99", Percentile(all, 0.99)},
        {"max", Percentile(all, 1.0)}}},
      {"client_cpu_ms_per_call", calls > 0 ? self_cpu / calls * 1000 : 0},
  };
  if (!first_error.empty()) report["first_error"] = first_error;
  if (o.pid > 0) {
    report["server_cpu_ms_per_call"] = calls > 0 ? (after.cpu - before.cpu) / calls * 1000 : 0;
    report["server_rss_bytes"] = after.rss;
    if (o.calls > 0) report["server_rss_at_half_bytes"] = rss_at_half.load();
  }
  std::cout << report.dump() << std::endl;
  return errors > 0 ? 1 : 0;
}
