/*
 * Builds the start-up messages as strings and leaves the writing to the caller. Printer connects
 * this to the event log: it turns each drained event into a line with GeneFailureLine and passes
 * the non-empty ones to the function it was given.
 */
#include "cmd/orlune/startup_report.h"

#include "base/utf8.h"
#include "mcpservermanager/default_server.h"
#include "serviceMCPServer/mcp_server_service.h"

namespace orlune {
namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a plain char may be negative for
  // bytes above 127, hence the cast.
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Printer final : public auditmanager::AuditSinkDrain {
 public:
  explicit Printer(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
  void Close() override {}
  std::string GetFacility() const override { return "serviceGenes"; }
  void Drain(const auditmanager::AuditEvent& event) override {
    if (std::string line = GeneFailureLine(event); !line.empty()) write_(line);
  }

 private:
  std::function<void(const std::string&)> write_;
};

}  // namespace

std::string ServingLine(const std::string& server, const std::string& run_mode,
                        const std::string& listening) {
  // " SSE " becomes "sse", so the comparison below and ClientURL get the same normalised mode. Any
  // mode other than "sse" is worded as streamable HTTP.
  const std::string mode = Lower(std::string(base::TrimSpace(run_mode)));
  return "orlune: MCP server \"" + server + "\" serves " +
         (mode == "sse" ? "SSE" : "streamable HTTP") + " at " +
         serviceMCPServer::ClientURL(mode, listening, mcpservermanager::kDefaultMountPath);
}

std::string NotServingLine(const std::string& server, const std::string& address,
                           const std::string& cause) {
  return "orlune: MCP server \"" + server + "\" is not running on " + address + ": " + cause;
}

std::string GeneFailureLine(const auditmanager::AuditEvent& event) {
  auto file = event.metadata.find("file");
  auto error = event.metadata.find("error");
  // The end() tests must come first, since they guard the dereferences after them; get below
  // relies on the is_string checks.
  if (file == event.metadata.end() || error == event.metadata.end() || !file->second.is_string() ||
      !error->second.is_string()) {
    return "";
  }
  return "orlune: gene file " + file->second.get<std::string>() +
         " failed to load: " + error->second.get<std::string>();
}

std::shared_ptr<auditmanager::AuditSinkDrain> GeneFailurePrinter(
    std::function<void(const std::string&)> write) {
  return std::make_shared<Printer>(std::move(write));
}

}  // namespace orlune
