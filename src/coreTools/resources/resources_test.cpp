/*
 * Exercises the tool through ToolResourcesFunc, so argument parsing, dispatch and the turning of
 * exceptions into failures are covered along with listing and reading. The fixture gives each test
 * a temporary reference folder and its own registries, with lambdas standing in for gene handlers.
 * Chunk cases run against both a file and a gene resource, because the two take different code
 * paths that should agree except for offsets past the end. The MIME lookup is tested directly,
 * without the fixture.
 */
#include "coreTools/resources/resources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace resources {
namespace {

namespace fs = std::filesystem;
using base::Json;
using schemas::MCPToolResultType;

// The registries belong to the fixture, but the reference folder is a setting of the whole
// process. SetUp must therefore point it at the temporary folder and TearDown must clear it.
class ResourcesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "resources-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder, so it needs the writable buffer of
    // tmpl.
    root_ = mkdtemp(tmpl.data());
    SetReferenceFolder((root_ / "Reference" / "Resources").string());
    fs::create_directories(ReferenceFolder());
  }
  void TearDown() override {
    SetReferenceFolder("");
    fs::remove_all(root_);
  }
  void WriteReference(const std::string& rel, const std::string& content) {
    const fs::path p = fs::path(ReferenceFolder()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Registers a resource whose handler returns the content. Two contents are commands instead:
  // "!throw" makes the handler throw and "!fail" makes it report no success.
  void AddGeneResource(const std::string& name, std::string content,
                       const std::string& mime = "text/plain") {
    schemas::MCPResource r;
    r.name = name;
    r.mime_type = mime;
    r.gene_file = "/genes/x.orlune.gene";
    r.wasm_execute_func =
        [content](const base::ContextPtr&, std::uint32_t,
                  const schemas::CallParams&) -> base::Result<schemas::OrluneResourceResponse> {
      if (content == "!throw") throw std::runtime_error("gene went away");
      if (content == "!fail") return schemas::OrluneResourceResponse{false, "no notes today", ""};
      return schemas::OrluneResourceResponse{true, "ok", content};
    };
    ASSERT_TRUE(registries_.RegisterResource(r));
  }
  schemas::MCPToolResult Call(const Json& args) { return ToolResourcesFunc(args, registries_); }
  // Reads a resource that is expected to succeed and returns the parsed answer. On a failure
  // result the test is marked as failed and a null Json comes back, so a failure message is never
  // parsed as JSON.
  Json Read(const std::string& uri, const std::string& data = "") {
    auto r = Call({{"operation", "read"}, {"parameter", uri}, {"data", data}});
    EXPECT_EQ(r.type, MCPToolResultType::Text) << r.val;
    return r.type == MCPToolResultType::Text ? Json::parse(r.val.get<std::string>()) : Json();
  }
  // The counterpart of Read: expects a failure result and returns its message.
  std::string Refusal(const std::string& uri, const std::string& data = "") {
    auto r = Call({{"operation", "read"}, {"parameter", uri}, {"data", data}});
    EXPECT_EQ(r.type, MCPToolResultType::Failure) << r.val;
    return r.val.get<std::string>();
  }

  fs::path root_;
  registrymanager::Registries registries_;
};

TEST_F(ResourcesTool, HelpIndexTopicsAndUnknownTopics) {
  auto index = Call({{"operation", "help"}});
  EXPECT_EQ(index.val,
            "Available help topics (use help <topic> for details):\n\nOperations:\n  help\n  "
            "list\n  read\n\nMeta topics:\n  resource-uris\n");
  auto read = Call({{"operation", "help"}, {"parameter", "read"}});
  EXPECT_TRUE(read.val.get<std::string>().starts_with("Usage: operation=\"read\"")) << read.val;
  // Topic names are matched exactly, and a miss is still a text answer.
  auto other = Call({{"operation", "help"}, {"parameter", "READ"}});
  EXPECT_EQ(other.type, MCPToolResultType::Text);
  EXPECT_EQ(other.val,
            "No help available for \"READ\". Use help with no parameter to see all topics.");
  auto unknown = Call({{"operation", "write"}});
  EXPECT_EQ(unknown.type, MCPToolResultType::Failure);
  EXPECT_EQ(unknown.val, "Unknown operation \"write\". Supported: help, list, read.");
  // The data is parsed before the operation is looked at, so the number 4 in place of the text "4"
  // is refused even by help and list, which don't use it.
  for (const char* op : {"help", "list", "read"}) {
    auto bad = Call({{"operation", op}, {"data", R"({"chunk_offset": 4})"}});
    EXPECT_EQ(bad.type, MCPToolResultType::Failure) << op;
    EXPECT_TRUE(bad.val.get<std::string>().starts_with("data parameter must be valid JSON: "));
  }
}

TEST_F(ResourcesTool, ListsGeneResourcesThenReferenceFiles) {
  EXPECT_EQ(Call({{"operation", "list"}}).val, "[]");
  AddGeneResource("my notes/2026", "0123456789");
  // Written out of order on purpose: the listing must come back sorted, with "README" before
  // "guide.md" because capitals sort first.
  WriteReference("b.txt", "b");
  WriteReference("a/guide.md", "# guide");
  WriteReference("a/README", "plain");
  const Json list = Json::parse(Call({{"operation", "list"}}).val.get<std::string>());
  const Json want = Json::parse(R"([
    {"uri":"resource://gene/my%20notes%2F2026","source":"gene","name":"my notes/2026",
     "mimeType":"text/plain"},
    {"uri":"resource://reference/a/README","source":"reference","name":"a/README"},
    {"uri":"resource://reference/a/guide.md","source":"reference","name":"a/guide.md",
     "mimeType":"text/markdown"},
    {"uri":"resource://reference/b.txt","source":"reference","name":"b.txt",
     "mimeType":"text/plain"}])");
  // Gene resources come before files, and a/README has no mimeType since it has no extension.
  EXPECT_EQ(list, want);
  EXPECT_EQ(Read("resource://gene/my%20notes%2F2026")["content"], "0123456789");
  EXPECT_EQ(Read("resource://reference/a/guide.md")["content"], "# guide");
}

TEST_F(ResourcesTool, ChunksOfReferenceFilesAndGeneResources) {
  // The odd extension should have no known type, which the last check of this test relies on.
  WriteReference("ten.data9", "0123456789");
  AddGeneResource("ten", "0123456789");
  // The two offsets are kept apart because a file cuts an offset past the end down to its size,
  // while a gene resource reports it as given.
  struct Case {
    std::string data;
    std::string content;
    std::int64_t ref_offset, gene_offset, size;
  } cases[] = {
      {"", "0123456789", 0, 0, 10},
      {R"({"chunk_offset":"4","chunk_size":"3"})", "456", 4, 4, 3},
      {R"({"chunk_offset":"8","chunk_size":"5"})", "89", 8, 8, 2},
      {R"({"chunk_offset":"20"})", "", 10, 20, 0},  // only files cut the offset down
      {R"({"chunk_offset":"2","chunk_size":"999999999999"})", "23456789", 2, 2, 8},
      {R"({"chunk_offset":"-5","chunk_size":"12abc"})", "0123456789", 0, 0, 10},
  };
  // Every case runs against both kinds of resource, each with its own expected offset.
  for (const auto& c : cases) {
    for (const auto& [uri, offset] :
         {std::pair{std::string("resource://reference/ten.data9"), c.ref_offset},
          std::pair{std::string("resource://gene/ten"), c.gene_offset}}) {
      const Json r = Read(uri, c.data);
      EXPECT_EQ(r["uri"], uri);
      EXPECT_EQ(r["content"], c.content) << uri << " " << c.data;
      EXPECT_EQ(r["totalSize"], 10) << uri << " " << c.data;
      EXPECT_EQ(r["chunkOffset"], offset) << uri << " " << c.data;
      EXPECT_EQ(r["chunkSize"], c.size) << uri << " " << c.data;
    }
  }
  EXPECT_FALSE(Read("resource://reference/ten.data9").contains("mimeType"));
}

// The characters start at bytes 0, 1, 3, 6 and 10. Offset 1 with size 4 would end at byte 5,
// inside the character that starts at 3, so the chunk ends at 3. Offset 3 with size 6 would end at
// 9 and goes back to 6.
TEST_F(ResourcesTool, ChunksNeverSplitACharacter) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";  // 1 + 2 + 3 + 4 + 1 bytes
  WriteReference("t.txt", text);
  AddGeneResource("t", text);
  struct Case {
    std::string data;
    std::string content;
  } cases[] = {
      {R"({"chunk_offset":"0","chunk_size":"2"})", "a"},
      {R"({"chunk_offset":"1","chunk_size":"1"})", "\u00e9"},  // too small: the whole one
      {R"({"chunk_offset":"1","chunk_size":"4"})", "\u00e9"},
      {R"({"chunk_offset":"3","chunk_size":"6"})", "\u20ac"},
      {R"({"chunk_offset":"6","chunk_size":"5"})", "\U0001F600z"},
  };
  for (const auto& c : cases) {
    for (const char* uri : {"resource://reference/t.txt", "resource://gene/t"}) {
      const Json r = Read(uri, c.data);
      EXPECT_EQ(r["content"], c.content) << uri << " " << c.data;
      EXPECT_EQ(r["chunkSize"], c.content.size()) << uri << " " << c.data;
    }
  }
  // Paging by the sizes answered gives back the whole text.
  std::string whole;
  // Size 2 is smaller than two of the characters, yet each answer holds at least one whole
  // character, so the loop moves on: the offsets run 0, 1, 3, 6, 10 and reach 11.
  for (std::int64_t offset = 0; offset < 11;) {
    const Json r = Read("resource://reference/t.txt",
                        R"({"chunk_offset":")" + std::to_string(offset) + R"(","chunk_size":"2"})");
    whole += r["content"].get<std::string>();
    offset += r["chunkSize"].get<std::int64_t>();
  }
  EXPECT_EQ(whole, text);
}

TEST_F(ResourcesTool, RefusalsAndFaults) {
  fs::create_directories(root_ / "Reference" / "secret");
  // The file lies beside the Resources folder, one level above what may be read, so it exists and
  // only the path check can refuse it.
  std::ofstream(root_ / "Reference" / "secret.txt") << "secret";
  EXPECT_EQ(Refusal("resource://reference/../secret.txt"), "Path escapes the reference directory.");
  // Steps into "a" and then up three times, which ends two levels above that folder; "a" need not
  // exist, since the path is resolved as text.
  EXPECT_EQ(Refusal("resource://reference/a/../../../secret.txt"),
            "Path escapes the reference directory.");
  // An empty relative path names the reference folder itself, which passes the path check and is
  // then refused as a directory.
  EXPECT_EQ(Refusal("resource://reference/"), "Cannot read a directory as a resource.");
  EXPECT_TRUE(Refusal("resource://reference/missing.txt").starts_with("Resource not found: "));
  EXPECT_EQ(Refusal(""), "parameter (resource URI) is required for read");
  EXPECT_EQ(Refusal("file:///etc/passwd"),
            "Invalid resource URI. Must start with resource://gene/ or resource://reference/.");
  EXPECT_EQ(Refusal("resource://gene/nothing"), "Gene resource \"nothing\" not found.");
  // "%zz" is not a valid escape, so decoding fails before the registry is searched.
  EXPECT_TRUE(Refusal("resource://gene/bad%zz").starts_with("Invalid gene resource name in URI: "));
  AddGeneResource("failing", "!fail");
  EXPECT_EQ(Refusal("resource://gene/failing"),
            "Failed to read gene resource \"failing\": no notes today");
  AddGeneResource("throwing", "!throw");
  // The exception leaves the handler and is turned into a failure by ToolResourcesFunc.
  EXPECT_EQ(Refusal("resource://gene/throwing"),
            "Internal error: gene went away\nAssistant: an unexpected error occurred. Please "
            "retry.");
  // With no folder set the read is refused before any path is built.
  SetReferenceFolder("");
  EXPECT_EQ(Refusal("resource://reference/x"), "Reference data directory is not configured.");
}

// The ".txt" type is not in the built-in list, so that case depends on the system's table. "b.PNG"
// matches through the lower-case fallback, and "dir.d/README" checks that a dot in a folder name
// is not taken for an extension.
TEST(ResourcesMime, ByExtensionAsWrittenThenIgnoringCase) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"a/b.json", "application/json"},
               {"b.PNG", "image/png"},
               {"notes.txt", "text/plain"},
               {"x.unknownext", ""},
               {"dir.d/README", ""},
               {"noext", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(MimeTypeByExtension(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace resources
