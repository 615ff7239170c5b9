// A journal folder of its own per test, set as the configured one, with a tool on a
// manual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>

#include "base/timers.h"
#include "coreTools/journal/journal.h"
#include "genemanager/call_context.h"
#include "registrymanager/config.h"

namespace journal {

// How often `needle` occurs in `haystack`.
inline int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

class JournalFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "journal-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().journal_dir = dir_.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(PathOf(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A call of `tool` in `session` ("" for a call without a session id).
  static base::Result<schemas::MCPToolResult> CallIn(JournalTool& tool, const std::string& session,
                                                     const std::string& operation,
                                                     const base::Json& data = nullptr) {
    base::Json args = {{"journal_operation", operation}};
    if (!data.is_null()) args["journal_data"] = data;
    base::ContextPtr ctx = base::Background();
    if (!session.empty()) ctx = genemanager::WithToolMetadata(ctx, {{"session_id", session}});
    return tool.Call(args, ctx);
  }
  // The text of a call that must succeed.
  static std::string TextOf(const base::Result<schemas::MCPToolResult>& r) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r->val.get<std::string>() : std::string();
  }
  std::filesystem::path dir_;
};

}  // namespace journal
