// journal_append_helper <journal folder> <session id> <count>: waits for one byte on its
// standard input, then adds <count> entries "<session id>-<i>" to the session's "default"
// journal through the tool, as a second process with the same journals would.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "coreTools/journal/journal.h"
#include "genemanager/call_context.h"
#include "registrymanager/config.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_append_helper <folder> <session id> <count>\n");
    return 2;
  }
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().journal_dir = argv[1];
  }
  const std::string session = argv[2];
  const int count = std::stoi(argv[3]);
  schemas::MCPTool record = journal::JournalToolRecord(journal::DefaultJournalTool());
  (void)record.init_tool();
  const auto ctx = genemanager::WithToolMetadata(base::Background(), {{"session_id", session}});
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 2;
  for (int i = 0; i < count; ++i) {
    const base::Json args = {{"journal_operation", "add_entry"},
                             {"journal_data", session + "-" + std::to_string(i)}};
    auto result = record.tool(args, ctx, nullptr, base::Json());
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
