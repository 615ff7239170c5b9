// The checks behind the health page. Each really runs: it reads the configuration store,
// asks the session bus, writes a probe file or connects to the MCP server "Default". A
// check that cannot run says so with the status "skipped" and the reason.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dbus/connection.h"

namespace orlune {

inline constexpr const char* kHealthOK = "ok";
inline constexpr const char* kHealthFail = "fail";
inline constexpr const char* kHealthSkipped = "skipped";

struct HealthResult {
  std::string status;
  std::string message;
};

struct HealthCheck {
  std::string name;
  std::function<HealthResult()> run;
};

// Runs a check; one that throws fails with the exception's text.
HealthResult RunCheck(const HealthCheck& check);

// The configuration store opens and passes SQLite's quick check.
HealthResult CheckDatabase(const std::string& db_path);

using BusFactory = std::function<base::Result<std::shared_ptr<platform::dbus::Connection>>()>;
// The session bus answers, and a Secret Service is on it to keep secrets.
HealthResult CheckBroker(const BusFactory& bus);

// The work folder and its sub-folders exist, and a probe file can be written, read back
// and removed in its data folder.
HealthResult CheckFilesystem(const std::string& documents_dir);

// The MCP server "Default" at `address` ("host:port"; empty when it is not running)
// accepts a connection and answers a request under `mount_path`. `not_running` says why
// it does not run, when that is known.
HealthResult CheckMCP(const std::string& address, std::string_view mount_path,
                      std::chrono::milliseconds timeout, const std::string& not_running = "");

// Where the checks look, read at each run.
struct HealthSources {
  std::function<std::string()> config_db_path;
  std::function<std::string()> documents_dir;
  std::function<std::string()> mcp_address;
  // Why "Default" does not run (its last failure), or empty.
  std::function<std::string()> mcp_error;
  BusFactory bus;
};

// "Database", "Broker", "Filesystem", "MCP", in this order.
std::vector<HealthCheck> DefaultHealthChecks(HealthSources sources);

}  // namespace orlune
