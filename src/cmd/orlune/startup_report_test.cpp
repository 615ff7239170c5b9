/*
 * Checks the exact text of the start-up lines, then sends events through an EventLog to see that
 * the printer writes one line for a gene file failure and none for another event.
 */
#include "cmd/orlune/startup_report.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

TEST(StartupReport, NamesTheUrlOfEachTransportOrWhyThereIsNone) {
  EXPECT_EQ(ServingLine("Default", "http", "127.0.0.1:42600"),
            "orlune: MCP server \"Default\" serves streamable HTTP at http://127.0.0.1:42600/mcp");
  EXPECT_EQ(ServingLine("Default", "SSE", "localhost:7000"),
            "orlune: MCP server \"Default\" serves SSE at http://localhost:7000/mcp/sse");
  EXPECT_EQ(NotServingLine("Default", "127.0.0.1:9", "listen tcp 127.0.0.1:9: Address in use"),
            "orlune: MCP server \"Default\" is not running on 127.0.0.1:9: listen tcp "
            "127.0.0.1:9: Address in use");
}

TEST(StartupReport, EachGeneFileThatFailsGetsALineAsTheLogDrains) {
  auditmanager::EventLog log;
  std::vector<std::string> lines;
  log.SetSink("serviceGenes",
              GeneFailurePrinter([&](const std::string& l) { lines.push_back(l); }));
  // The list alternates keys and values, giving the file and error entries that GeneFailureLine
  // looks for.
  ASSERT_TRUE(log.LogEvent("serviceGenes", "error", "gene file failed to load",
                           {"file", "/g/broken.orlune.gene", "error", "bad magic"})
                  .ok());
  // Logged without file or error entries, so its line is empty and never reaches lines.
  ASSERT_TRUE(log.LogEvent("serviceGenes", "info", "something else").ok());
  // Repeats until a pass returns 0, so that lines is compared only after draining.
  while (log.DrainOnce() > 0) {
  }
  EXPECT_EQ(lines, std::vector<std::string>{
                       "orlune: gene file /g/broken.orlune.gene failed to load: bad magic"});
}

}  // namespace
}  // namespace orlune
