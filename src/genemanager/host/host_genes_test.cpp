// The host-function groups driven from genes built by asc: the "fileio" test
// gene for the file group and the "hostfns" test gene, which hands the host's
// raw answers back, for the others. Suites named Gene* run on the engine and so
// with the integration tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <span>

#include "base/json.h"
#include "base/timers.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/host/clock.h"
#include "genemanager/session/session_kv.h"
#include "genemanager/testing/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"
#include "platform/dbus/testing/test_bus.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/gene_settings.h"
#include "registrymanager/testing/test_home.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/secret_service.h"
#include "secretsmanager/testing/fake_secret_service.h"

namespace genemanager {
namespace {

using schemas::CallParams;
using testing::Exists;
using testing::FileText;
using testing::PutFile;
using testing::TempDir;

// The hostfns gene's tools, in its order.
enum HostTool : std::uint32_t {
  // The values count from 0 and are passed to the gene as tool numbers, so a name inserted in the
  // middle shifts all the later ones; kRangedRaw is 8.
  kRegex,
  kSecrets,
  kSettings,
  kKV,
  kClock,
  kProgress,
  kSleep,
  kModules,
  kRangedRaw,
};

// The data of a tool call, or "error: ..." / "failed: ..." for a call that did not succeed.
std::string Data(const schemas::WASMGenePtr& gene, std::uint32_t tool, const CallParams& params,
                 base::ContextPtr ctx = nullptr) {
  // A null gene becomes plain text, so the caller's comparison fails with a message instead of the
  // next line dereferencing null.
  if (!gene) return "no gene";
  auto answer = NewToolExecuteFunc(gene)(ctx ? ctx : gene->wasm_context, tool, params);
  // There are two levels of failure. "error: " means the call itself broke off, for instance by a
  // trap or a timeout; "failed: " means the gene ran to its end and reported no success.
  if (!answer.ok()) return "error: " + answer.error().message();
  if (!answer->success) return "failed: " + answer->result;
  return answer->data;
}

// Builds genes whose files live under one temporary root. All genes of a test share that root, so
// two genes given the same data space see each other's files; the ranged-access test relies on
// this.
class GeneHostTest : public ::testing::Test {
 protected:
  schemas::WASMGenePtr Gene(const std::string& wasm, const std::string& name,
                            const std::string& space) {
    auto bytes = testing::ReadBuiltGene(wasm);
    // The ASSERT macros need a function returning void, so a failure is recorded with EXPECT and
    // null is returned. Callers check the gene before they use it.
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    if (!bytes.ok()) return nullptr;
    auto gene = testing::MakeTestGene(
        *bytes, {.name = name, .data_space = space, .root_dir = root_.path()});
    EXPECT_TRUE(gene.ok()) << gene.error().message();
    return gene.ok() ? *gene : nullptr;
  }

  static base::ContextPtr Traced(const schemas::WASMGenePtr& gene,
                                 const std::shared_ptr<DebugObject>& trace) {
    // Adds the trace on top of the gene's own context; host functions find it there under
    // kDebuggerKey. Metadata that a test set on another context is not carried over.
    return WithTextValue(gene->wasm_context, kDebuggerKey, trace);
  }

  TempDir root_;
};

// The "fileOps" tool of the fileio gene runs one SDK file function.
std::string FileOp(const schemas::WASMGenePtr& gene, const std::string& op, const std::string& path,
                   const std::string& to = "", const std::string& data = "",
                   base::ContextPtr ctx = nullptr) {
  // Tool 0 is "fileOps". "recursive" is sent with every operation, which is why "rmdir" can remove
  // "d" while "d/e/f" still exists.
  return Data(gene, 0,
              {{"op", op}, {"path", path}, {"to", to}, {"data", data}, {"recursive", "true"}}, ctx);
}

// One "fileOps" call and the data it should answer.
struct FileStep {
  const char* op;
  const char* path;
  const char* to;
  const char* data;
  const char* want;
};

class GeneHostFiles : public GeneHostTest {
 protected:
  // ASSERT_TRUE in SetUp keeps the test body from running without a gene. The data space "files"
  // lies at Data/Gene/files under the root, which is where the tests look at the results from the
  // host's side.
  void SetUp() override {
    gene_ = Gene("fileio", "fileio-host", "files");
    ASSERT_TRUE(gene_);
    space_ = root_ / "Data/Gene/files";
  }
  std::string In(const std::string& rel) { return space_ + "/" + rel; }
  void RunSteps(std::span<const FileStep> steps, const base::ContextPtr& ctx) {
    // The steps run in order and each works on the files left by the ones before it, so moving a
    // row changes what later rows should answer. A wrong answer does not stop the run.
    for (const FileStep& s : steps)
      EXPECT_EQ(FileOp(gene_, s.op, s.path, s.to, s.data, ctx), s.want) << s.op << " " << s.path;
  }

  schemas::WASMGenePtr gene_;
  std::string space_;
};

TEST_F(GeneHostFiles, EveryWholeFileFunctionWorksFromAGene) {
  auto trace = std::make_shared<DebugObject>();
  const base::ContextPtr traced = Traced(gene_, trace);
  // The sizes count UTF-8 bytes: "héllo" has 6 because é takes two, and the appended "!" makes 7,
  // the size that "list" reports. The path "/copies/../copies/c.txt" shows that a leading slash
  // and inner ".." are resolved inside the data space.
  const FileStep steps[] = {
      {"write", "notes/a.txt", "", "héllo", ""},
      {"append", "notes/a.txt", "", "!", ""},
      {"read", "notes/a.txt", "", "", "héllo!"},
      {"list", "notes", "", "", R"([{"name":"a.txt","size":7,"isDir":false}])"},
      {"exists", "notes/a.txt", "", "", "true"},
      {"rename", "notes/a.txt", "notes/b.txt", "", ""},
      {"exists", "notes/a.txt", "", "", "false"},
      {"copy", "notes/b.txt", "copies/c.txt", "", "true"},
      {"read", "/copies/../copies/c.txt", "", "", "héllo!"},
      {"mkdir", "d/e/f", "", "", "true"},
      {"readdir", "", "", "", "copies\nd\nnotes"},
      {"rmdir", "d", "", "", "true"},
      {"delete", "notes/b.txt", "", "", ""},
      {"exists", "notes/b.txt", "", "", "false"},
      {"readdir", "notes", "", "", ""},
  };
  RunSteps(steps, traced);
  EXPECT_EQ(FileText(In("copies/c.txt")), "héllo!");
  // The file is created with 0600 less the umask; a umask of 022 leaves 0600 as it is.
  EXPECT_EQ(testing::ModeOf(In("copies/c.txt")), 0600u & ~testing::Umask());

  const std::string stat = FileOp(gene_, "stat", "copies/c.txt");
  // Only the start is compared, because the modification time at the end differs from run to run.
  EXPECT_TRUE(stat.starts_with("size=7 mode=" + std::to_string(0600u & ~testing::Umask()) +
                               " isFile=true isDirectory=false nlink=1 mtime="))
      << stat;

  std::vector<std::string> records;
  for (const auto& r : trace->FileIOCalls())
    records.push_back(r.op + " " + r.path + " " + std::to_string(r.bytes));
  // Writing, reading, renaming, copying and deleting leave a record; the list, exists, mkdir,
  // readdir and rmdir steps leave none, and "stat" ran without the trace. Paths are recorded as
  // the gene gave them, so the one with ".." stays unresolved, and a rename counts 0 bytes.
  EXPECT_EQ(records,
            (std::vector<std::string>{
                "write notes/a.txt 6", "append notes/a.txt 1", "read notes/a.txt 7",
                "rename notes/a.txt \u2192 notes/b.txt 0", "copy notes/b.txt \u2192 copies/c.txt 7",
                "read /copies/../copies/c.txt 7", "delete notes/b.txt 0"}));
  EXPECT_NE(trace->Log().find("(writefile) call end: notes/a.txt (wrote 6 bytes)"),
            std::string::npos);
}

TEST_F(GeneHostFiles, LinksLeadingOutAndParentPathsCannotReachOutside) {
  const std::string outside = root_ / "outside";
  PutFile(outside + "/secret.txt", "TOP SECRET");
  PutFile(In("mine.txt"), "mine");
  PutFile(In("notes/inner.txt"), "inner");
  // symlink makes no missing directories, so the data space has to exist by now.
  ASSERT_EQ(::symlink(outside.c_str(), In("out").c_str()), 0);
  // A relative target is resolved from the directory of the link: three steps up from
  // Data/Gene/files is the temporary root, so this one leads to the same file outside as the
  // absolute link does.
  ASSERT_EQ(::symlink("../../../outside/secret.txt", In("secret").c_str()), 0);
  ASSERT_EQ(::symlink("notes", In("inside").c_str()), 0);

  auto trace = std::make_shared<DebugObject>();
  const base::ContextPtr traced = Traced(gene_, trace);
  // A write answers "" whether it was refused or done, as "escape.txt" shows, so these answers
  // alone prove little. The checks of the disk after the steps decide.
  const FileStep steps[] = {
      {"read", "out/secret.txt", "", "", ""},
      {"read", "secret", "", "", ""},
      {"read", "inside/inner.txt", "", "", "inner"},  // a link that stays inside works
      {"write", "out/planted.txt", "", "x", ""},
      {"write", "secret", "", "overwritten", ""},
      {"append", "secret", "", "more", ""},
      {"delete", "out/secret.txt", "", "", ""},
      {"rename", "out/secret.txt", "stolen.txt", "", ""},
      {"rename", "mine.txt", "out/planted.txt", "", ""},
      {"copy", "secret", "copied.txt", "", "false"},
      {"copy", "mine.txt", "out/copy.txt", "", "false"},
      {"list", "out", "", "", ""},
      {"exists", "out/secret.txt", "", "", "false"},
      {"mkdir", "out/new", "", "", "false"},
      {"stat", "secret", "", "", "size=0 mode=0 isFile=false isDirectory=false nlink=1 mtime="},
      {"write", "../../../escape.txt", "", "kept inside", ""},
      {"read", "../../../outside/secret.txt", "", "", ""},
      {"rmdir", "out", "", "", "true"},  // removes the link, not what it points to
  };
  // Ranged reads, writes and truncation through the same links.
  EXPECT_EQ(Data(gene_, 1, {{"path", "secret"}, {"position", "0"}, {"length", "64"}}, traced), "");
  // The ranged calls come before RunSteps because its last step removes the link "out"; after
  // that, "out/p.bin" would be an ordinary path inside the data space.
  EXPECT_EQ(Data(gene_, 2, {{"path", "out/p.bin"}, {"position", "0"}, {"text", "x"}}, traced),
            "failed: Wrote 0 bytes");
  EXPECT_EQ(Data(gene_, 3, {{"path", "secret"}, {"length", "0"}}, traced),
            "failed: Truncate failed");
  RunSteps(steps, traced);

  EXPECT_EQ(FileText(outside + "/secret.txt"), "TOP SECRET");
  // The one entry is secret.txt. A write, rename, copy or mkdir that got through "out" would have
  // raised the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1)
      << "nothing was planted outside";
  // Together with the intact secret.txt above, this shows that the recursive "rmdir" took away the
  // link and did not descend into its target.
  EXPECT_FALSE(Exists(In("out")));
  EXPECT_EQ(FileText(In("mine.txt")), "mine");
  EXPECT_FALSE(Exists(In("stolen.txt")));
  EXPECT_FALSE(Exists(In("copied.txt")));
  EXPECT_EQ(FileText(In("escape.txt")), "kept inside") << "../ stops at the data-space root";
  // This is where "../../../escape.txt" would land if its steps up from Data/Gene/files were
  // followed.
  EXPECT_FALSE(Exists(root_ / "escape.txt"));
  // The gene only got an empty text; the reason for the refusal, with the full host path, goes to
  // the trace.
  EXPECT_NE(trace->Log().find("(readfile) error: read failed for '" + In("secret") + "': open " +
                              In("secret") + ": path leads outside the data space"),
            std::string::npos)
      << trace->Log();
}

TEST_F(GeneHostFiles, ADataSpaceOutsideTheGeneFolderIsRefused) {
  // Seen from Data/Gene, ".." is Data, "../files" is a sibling of Gene, and "." is the folder that
  // holds the data spaces themselves. The gene can still be built with such a space; the refusal
  // comes with each file call.
  for (const char* space : {"..", "../files", "."}) {
    auto gene = Gene("fileio", "fileio-bad", space);
    ASSERT_TRUE(gene);
    auto trace = std::make_shared<DebugObject>();
    EXPECT_EQ(FileOp(gene, "write", "x.txt", "", "data", Traced(gene, trace)), "");
    EXPECT_EQ(FileOp(gene, "mkdir", "d", "", "", Traced(gene, trace)), "false");
    // The log line is what proves the refusal, since a successful "write" answers "" too.
    EXPECT_NE(trace->Log().find("(writefile) error: data space "), std::string::npos) << space;
  }
  EXPECT_FALSE(Exists(root_ / "Data/x.txt"));
  EXPECT_FALSE(Exists(root_ / "Data/Gene/x.txt"));
  EXPECT_FALSE(Exists(root_ / "Data/Gene/files/x.txt"));
}

TEST_F(GeneHostFiles, RangedAccessWithTheHalvesAsTheGenePassesThem) {
  // Tool 4 runs its whole sequence without arguments. After the cut to 8 bytes, "END" goes in at
  // offset 12, so offsets 8 to 11 read as zero and the dump shows 15 bytes.
  EXPECT_EQ(Data(gene_, 4, {}),
            "Written: AAAABBBBCCCCDDDD\nSlice 0: AAAA\nSlice 1: BBBB\nSlice 2: CCCC\n"
            "Slice 3: DDDD\nAfter overwriting at 4 and 8: AAAAxxxxyyyyDDDD\n"
            "After truncating to 8: AAAAxxxx\n"
            "After writing past the end (the gap reads as zero bytes):\n"
            "00000000  41 41 41 41 78 78 78 78 00 00 00 00 45 4e 44     AAAAxxxx....END\n");
  // Position -1 is accepted for a write and leaves a file holding just the text; a refused write
  // would answer "failed: Wrote 0 bytes". The reads below use this file.
  EXPECT_EQ(Data(gene_, 2, {{"path", "r.bin"}, {"position", "-1"}, {"text", "tail"}}), "");
  EXPECT_EQ(FileText(In("r.bin")), "tail");

  // The second gene gets the same data space, so it finds the r.bin that the first one wrote.
  auto host = Gene("hostfns", "hostfns-ranged", "files");
  ASSERT_TRUE(host);
  // The data is base64 of a slice of "tail": position 1 and length 2 give "ai", which is YWk=.
  // Position -1 reads from the start ("ta"), and a start past the end gives 0 bytes, not an error.
  // The lowest 64-bit length has a low half of 0 and only the top bit of the high half set; being
  // negative, it reads on to the end ("il").
  const struct {
    const char* pos;
    const char* len;
    const char* want;
  } reads[] = {
      {"1", "2", R"({"bytesRead":2,"data":"YWk="})"},
      {"4294967301", "1", R"({"bytesRead":0,"data":""})"},  // the halves 5 and 1
      {"-1", "2", R"({"bytesRead":2,"data":"dGE="})"},
      {"2", "-9223372036854775808", R"({"bytesRead":2,"data":"aWw="})"},
  };
  for (const auto& r : reads) {
    EXPECT_EQ(Data(host, kRangedRaw, {{"path", "r.bin"}, {"pos", r.pos}, {"len", r.len}}), r.want)
        << r.pos;
  }
  // Tool 5 picks the reader by the extension of the path, and ".bin" has none.
  EXPECT_EQ(Data(gene_, 5, {{"path", "r.bin"}}),
            "failed: Conversion failed: docreader: no reader registered for extension \".bin\"");
  auto trace = std::make_shared<DebugObject>();
  // Tool 6 is told the extension, so the same 4 bytes are read as a CSV with a single header cell.
  EXPECT_EQ(Data(gene_, 6, {{"path", "r.bin"}, {"extension", ".csv"}}, Traced(gene_, trace)),
            "| tail |\n| ---- |");
  EXPECT_NE(trace->Log().find("(convertToMarkdown) call: ext=.csv dataLen=4"), std::string::npos)
      << trace->Log();
}

class GeneHostFunctions : public GeneHostTest {
 protected:
  // Derived fixtures that override SetUp have to call this one first, as GeneHostSettings does, or
  // gene_ stays null.
  void SetUp() override {
    gene_ = Gene("hostfns", "hostfns-test", "host");
    ASSERT_TRUE(gene_);
  }
  // Metadata is how a call carries its session and its variants to the host functions. It is put
  // on the gene's own context, so a trace must be added after it, not before.
  static base::ContextPtr WithMetadata(const schemas::WASMGenePtr& gene, ToolMetadata metadata) {
    return WithToolMetadata(gene->wasm_context, std::move(metadata));
  }

  schemas::WASMGenePtr gene_;
};

TEST_F(GeneHostFunctions, RegularExpressionsAsTheGeneSeesThem) {
  // The first field is "-" when the case declares nothing, otherwise 1 or 0 for whether the
  // declaration was accepted; the invalid "(open" gives 0. A pattern that was not declared matches
  // nothing, even its own text. The empty pattern matches "ab" three times, before, between and
  // after the letters, while "a*" on "baaa" gives an empty match at 0 and then "aaa", with no
  // further empty one at the end.
  const struct {
    const char* declare;
    const char* pattern;
    const char* text;
    const char* want;  // declared | match | all
  } cases[] = {
      {"false", "gene-never-declared", "gene-never-declared", "-|0|{}"},
      {"true", "(open", "(open", "0|0|{}"},
      {"true", "", "ab", R"(1|1|{"matches":["","",""]})"},
      {"true", "a*", "baaa", R"(1|1|{"matches":["","aaa"]})"},
      {"true", "n", "banana", R"(1|1|{"matches":["n","n"]})"},
      {"true", "^n", "banana", "1|0|{}"},
      {"false", "n", "nun", R"(-|1|{"matches":["n","n"]})"},  // declared by an earlier call
      {"true", "\"[a-z]+\"", "say \"hi\" & \"bye\"", R"(1|1|{"matches":["\"hi\"","\"bye\""]})"},
      {"true", "[é€]", "café €5", R"(1|1|{"matches":["é","€"]})"},
  };
  // The order of the rows matters: a declaration outlives its call, so "n" with declare "false"
  // works only because an earlier row declared it.
  for (const auto& c : cases) {
    EXPECT_EQ(
        Data(gene_, kRegex, {{"declare", c.declare}, {"pattern", c.pattern}, {"text", c.text}}),
        c.want)
        << c.pattern;
  }
}

TEST_F(GeneHostFunctions, SecretsOfTheCallsVariantAndOfANamedOne) {
  // The arguments of SetSecret are gene, secret name, variant, key and value. An empty variant is
  // the default one, and an empty key is the secret's main value.
  auto& vault = secretsmanager::GeneVault();
  const std::string gene = gene_->name;
  // No Secret Service here: the vault keeps what it is given in memory.
  (void)vault.SetSecret(gene, "API_KEY", "", "", "default-key");
  (void)vault.SetSecret(gene, "API_KEY", "work", "", "work-key");
  (void)vault.SetSecret(gene, "API_KEY", "work", "region", "eu");
  (void)vault.SetSecret(gene, "EMPTY", "", "", "");
  (void)vault.SetSecret("other-gene", "API_KEY", "", "", "not yours");

  auto work = WithMetadata(gene_, {{"secrets_variant", "work"}});
  auto other = WithMetadata(gene_, {{"secrets_variant", "other"}});
  // A variant that is not text counts as none given, so this call reads the default variant.
  auto not_text = WithMetadata(gene_, {{"secrets_variant", 5}});
  // A null context means the gene's own one, without metadata. A variant named by the gene wins
  // over the call's, even when it is empty: under "work", variant "" still gives "default-key".
  // EMPTY and MISSING look the same to the gene.
  const struct {
    CallParams params;
    base::ContextPtr ctx;
    const char* want;
  } cases[] = {
      {{{"op", "get"}, {"name", "API_KEY"}}, nullptr, "default-key"},
      {{{"op", "get"}, {"name", "API_KEY"}}, work, "work-key"},
      {{{"op", "get"}, {"name", "API_KEY"}}, other, ""},  // no fallback to the default
      {{{"op", "get"}, {"name", "API_KEY"}}, not_text, "default-key"},
      {{{"op", "get"}, {"name", "EMPTY"}}, nullptr, ""},
      {{{"op", "get"}, {"name", "MISSING"}}, nullptr, ""},
      {{{"op", "variant"}, {"variant", "work"}, {"name", "API_KEY"}, {"key", "region"}},
       nullptr,
       "eu"},
      {{{"op", "variant"}, {"variant", ""}, {"name", "API_KEY"}, {"key", ""}}, work, "default-key"},
      {{{"op", "variant"}, {"variant", "work"}, {"name", "API_KEY"}, {"key", "zone"}}, nullptr, ""},
      {{{"op", "list"}}, nullptr, R"(["","work"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Data(gene_, kSecrets, c.params, c.ctx), c.want) << c.params.at("op");

  auto trace = std::make_shared<DebugObject>();
  // WithMetadata starts again from the gene's context, so the trace is laid over its result; the
  // other way round the trace would be lost.
  auto traced = WithMetadata(gene_, {{"secrets_variant", "work"}});
  traced = WithTextValue(traced, kDebuggerKey, trace);
  EXPECT_EQ(Data(gene_, kSecrets, {{"op", "get"}, {"name", "MISSING"}}, traced), "");
  EXPECT_NE(trace->Log().find("(wasmGetSecret) error: failed to get secret. gene_name: "
                              "hostfns-test, secretName: MISSING"),
            std::string::npos);
  EXPECT_EQ(trace->Log().find("work-key"), std::string::npos) << "no secret in the trace";

  // Without a name there is nothing to look secrets up by: the list is "[]", without even the
  // default variant.
  auto nameless = Gene("hostfns", "", "host");
  EXPECT_EQ(Data(nameless, kSecrets, {{"op", "get"}, {"name", "API_KEY"}}), "");
  EXPECT_EQ(Data(nameless, kSecrets, {{"op", "list"}}), "[]");
}

class GeneHostSettings : public GeneHostFunctions {
 protected:
  // The order is fixed: InitFolders sets up the folders from the test home, and only then does
  // CurrentFolders name the documents directory that the default configuration is installed in.
  void SetUp() override {
    GeneHostFunctions::SetUp();
    registrymanager::InitFolders(home_.env());
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
  }
  // The key is the gene's name for the default variant and "name::variant" for another.
  void Set(const std::string& key, schemas::GeneSetting setting) {
    registrymanager::SetGeneSettingWithSave(key, false, std::move(setting));
  }

  registrymanager::testing::TestHome home_;
};

TEST_F(GeneHostSettings, SettingsOfTheCallsVariantAndOfANamedOne) {
  const std::string gene = gene_->name;
  // Settings with set_from_config answer with their string_value or number_value. The others carry
  // only default_value, a text converted by the setting's type: "2.5" becomes 2.5 and "TRUE"
  // becomes true.
  Set(gene, {.name = "units", .type = "list", .string_value = "imperial", .set_from_config = true});
  Set(gene + "::fast",
      {.name = "units", .type = "list", .string_value = "metric", .set_from_config = true});
  Set(gene + "::slow",
      {.name = "ratio", .type = "range", .number_value = 0.25, .set_from_config = true});
  Set(gene, {.name = "ratio", .type = "number", .default_value = "2.5"});
  Set(gene, {.name = "on", .type = "boolean", .default_value = "TRUE"});
  Set(gene, {.name = "note", .type = "text", .default_value = "<b>"});

  auto fast = WithMetadata(gene_, {{"settings_variant", "fast"}});
  const struct {
    CallParams params;
    base::ContextPtr ctx;
    const char* want;
  } cases[] = {
      {{{"op", "get"}, {"name", "units"}, {"type", "string"}},
       nullptr,
       R"({"type":"string","value":"imperial"})"},
      {{{"op", "get"}, {"name", "units"}, {"type", "string"}},
       fast,
       R"({"type":"string","value":"metric"})"},
      {{{"op", "get"}, {"name", "ratio"}, {"type", "number"}}, fast, ""},  // no fallback
      {{{"op", "get"}, {"name", "ratio"}, {"type", "number"}},
       nullptr,
       R"({"type":"number","value":2.5})"},
      {{{"op", "variant"}, {"variant", "slow"}, {"name", "ratio"}, {"type", "number"}},
       fast,
       R"({"type":"number","value":0.25})"},
      {{{"op", "get"}, {"name", "on"}, {"type", "boolean"}},
       nullptr,
       R"({"type":"boolean","value":true})"},
      {{{"op", "get"}, {"name", "note"}, {"type", "number"}}, nullptr, ""},
      {{{"op", "get"}, {"name", "note"}, {"type", "text"}}, nullptr, ""},
      {{{"op", "get"}, {"name", "note"}, {"type", "string"}},
       nullptr,
       R"({"type":"string","value":"\u003cb\u003e"})"},
      {{{"op", "list"}}, nullptr, R"(["","fast","slow"])"},
      {{{"op", "sdk"}, {"name", "units"}, {"number", "ratio"}, {"flag", "on"}},
       nullptr,
       "imperial|2.5|true"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Data(gene_, kSettings, c.params, c.ctx), c.want) << c.params.at("op");
}

// A keyring prompt waits for the person, not for the gene: while it is shown, idle windows
// of the call pass without ending it, and the prompt's answer (or its own time limit) is
// the call's. The deadline still holds. The prompt's two minutes and the call's windows
// run on manual clocks.
TEST_F(GeneHostFunctions, AKeyringPromptHoldsTheIdleWindowOpenButNotTheDeadline) {
  auto bus = platform::dbus::testing::TestBus::Start();
  ASSERT_TRUE(bus.ok()) << bus.error().message();
  auto fake = secretsmanager::testing::FakeSecretService::Start((*bus)->address());
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  auto conn = platform::dbus::Connect((*bus)->address());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // The keyring's prompt runs on this clock and the gene's call on its own one below, so either
  // limit can be made to pass without the other.
  base::ManualTimers prompt_clock;
  auto keychain = secretsmanager::NewLinuxKeychain(
      [conn = *conn]() -> base::Result<std::shared_ptr<platform::dbus::Connection>> {
        return conn;
      },
      prompt_clock);
  // Puts the former keyring back when the test ends, also when an ASSERT leaves it early. It is
  // declared after keychain and so destroyed before it, which means the active keyring never
  // points at a destroyed object.
  struct Restore {
    secretsmanager::KeyringProvider* before;
    ~Restore() { secretsmanager::testing::ReplaceActiveKeyring(before); }
  } restore{secretsmanager::testing::ReplaceActiveKeyring(keychain.get())};

  enum class Answer { kAccept, kDismiss, kNone, kDeadline };
  const std::string locked =
      "Secret Service keyring \"Login\" stays locked: unlock prompt failed: ";
  const struct {
    const char* secret;
    Answer answer;
    std::string want;  // without the trap's diagnosis
  } cases[] = {
      {"TOKEN_A", Answer::kAccept, "value of TOKEN_A"},
      {"TOKEN_D", Answer::kDismiss,
       "error: wasm trap: secret TOKEN_D of gene hostfns-test not read: " + locked +
           "prompt was dismissed by user"},
      {"TOKEN_N", Answer::kNone,
       "error: wasm trap: secret TOKEN_N of gene hostfns-test not read: " + locked +
           "prompt timed out after 2 minutes"},
      {"TOKEN_T", Answer::kDeadline, "error: gene execution timed out after 4m50s"},
  };
  using Mode = secretsmanager::testing::FakeSecretService::PromptMode;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    (*fake)->PutItem(
        std::string(secretsmanager::kGeneVaultService), gene_->name + "::" + c.secret,
        secretsmanager::EncodeGeneSecret({{"", {{{"", "value of " + std::string(c.secret)}}}}}));
    (*fake)->LockAll();
    (*fake)->SetPromptMode(Mode::kSilent);
    // Each case gets a fresh clock, so its idle windows and its deadline start from zero.
    base::ManualTimers clock;
    auto ctx = base::WithTimers(gene_->wasm_context, clock);
    // The call blocks until the prompt is settled, so it runs on a second thread while this one
    // plays the person. The lambda refers to locals of the loop; call.get() below waits for it
    // before they go.
    auto call = std::async(std::launch::async, [&] {
      return Data(gene_, kSecrets, {{"op", "get"}, {"name", c.secret}}, ctx);
    });
    // Waiting here makes sure that the prompt is open before the clock moves. Otherwise the idle
    // windows could pass with no prompt to hold them.
    const std::string prompt = (*fake)->WaitForPrompt();
    // Two idle windows (2 minutes each) pass while the person is asked.
    clock.Advance(std::chrono::seconds(121));
    // The call's clock now stands at 242 seconds, more than two idle windows but still short of
    // the 290 of the deadline.
    clock.Advance(std::chrono::seconds(121));
    switch (c.answer) {
      case Answer::kAccept:
      case Answer::kDismiss:
        (*fake)->CompletePrompt(prompt, c.answer == Answer::kDismiss);
        break;
      case Answer::kNone:
        // Only the prompt's clock moves, so the two minutes run out there while the call stays at
        // 242 seconds.
        prompt_clock.Advance(std::chrono::minutes(2));
        break;
      // The prompt is dismissed once the deadline has passed, and the answer must still be the
      // timeout, not the dismissal.
      case Answer::kDeadline:
        clock.Advance(std::chrono::seconds(48));  // 4m50s in all
        (*fake)->CompletePrompt(prompt, true);
        break;
    }
    // A refusal ends the call as a trap, with the tool's diagnosis after the error.
    const std::string got = call.get();
    // Without " (debug: " in the text, find gives npos and the whole text is compared, as for the
    // accepted prompt.
    EXPECT_EQ(got.substr(0, got.find(" (debug: ")), c.want);
  }
}

TEST_F(GeneHostFunctions, SessionValuesStayWithTheirGeneAndSession) {
  // This gene runs the same code in the same data space and differs only in its name, so shared
  // files cannot explain the results.
  auto other = Gene("hostfns", "hostfns-other", "host");
  ASSERT_TRUE(other);
  const auto in = [](const schemas::WASMGenePtr& gene, const char* session) {
    return WithToolMetadata(gene->wasm_context, {{"session_id", session}});
  };
  const auto kv = [&](const schemas::WASMGenePtr& gene, const char* session, const char* op,
                      const char* key = "", const char* value = "") {
    return Data(gene, kKV, {{"op", op}, {"key", key}, {"value", value}}, in(gene, session));
  };
  EXPECT_EQ(kv(gene_, "s1", "set", "color", "blue"), "1");
  EXPECT_EQ(kv(other, "s1", "set", "color", "red"), "1");
  // An empty value is stored as a real entry: "get" answers "" as it does for a missing key, and
  // only "exists" and "keys" tell the two apart.
  EXPECT_EQ(kv(gene_, "s1", "set", "empty", ""), "1");
  EXPECT_EQ(kv(gene_, "s1", "get", "color"), "blue") << "a later call of the gene sees it";
  EXPECT_EQ(kv(other, "s1", "get", "color"), "red");
  EXPECT_EQ(kv(gene_, "s2", "get", "color"), "") << "another session sees nothing";
  EXPECT_EQ(kv(gene_, "s1", "exists", "empty"), "1");
  EXPECT_EQ(kv(gene_, "s1", "get", "empty"), "");
  EXPECT_EQ(kv(gene_, "s1", "keys"), "color,empty");
  EXPECT_EQ(kv(other, "s1", "keys"), "color");
  // An empty key is refused, and so is the value below of 65537 bytes, one more than 64 KiB;
  // neither shows up as stored.
  EXPECT_EQ(kv(gene_, "s1", "set", "", "v"), "0");
  EXPECT_EQ(kv(gene_, "s1", "set", "big", std::string(65537, 'x').c_str()), "0");
  EXPECT_EQ(kv(gene_, "s1", "delete", "color"), "1");
  // The second delete finds nothing left and answers 0; the other gene's "color" is untouched.
  EXPECT_EQ(kv(gene_, "s1", "delete", "color"), "0");
  EXPECT_EQ(kv(other, "s1", "get", "color"), "red");

  const CallParams set = {{"op", "set"}, {"key", "k"}, {"value", "v"}};
  EXPECT_EQ(Data(gene_, kKV, set), "0") << "no session in the call";
  EXPECT_EQ(Data(gene_, kKV, {{"op", "get"}, {"key", "k"}}), "");
  EXPECT_EQ(Data(gene_, kKV, {{"op", "keys"}}), "");
  // Evicting the session drops the values of its genes together: the other gene still had "red"
  // just above.
  SessionKV().EvictSession("s1");
  EXPECT_EQ(kv(other, "s1", "get", "color"), "");
}

host::WallTime FixedNewYear() {
  // By ISO rules this Friday belongs to week 53 of the year before, although it is day 1 of 2021,
  // so a week number counted simply from January 1 would show up as wrong.
  return host::WallTime(std::chrono::seconds(1609502400));  // 2021-01-01 12:00:00 UTC, a Friday
}

TEST_F(GeneHostFunctions, TheClockAsTheGeneReadsIt) {
  // The replaced clock stays in force until it is reset, so the nullptr below has to come before
  // anything that needs the real time.
  host::SetWallClockForTesting(FixedNewYear);
  const host::LocalTime t = host::ToLocalTime(FixedNewYear());
  // The expected text is built from local time with the host's own helpers, so it holds in
  // whatever time zone the test runs. The date and time parts have no leading zeros: 2021-1-1.
  const std::string want =
      host::RFC3339(t) + "|1609502400|" + std::to_string(t.year) + "-" + std::to_string(t.month) +
      "-" + std::to_string(t.day) + "|" + std::to_string(t.hour) + ":" + std::to_string(t.minute) +
      ":" + std::to_string(t.second) + "|" + std::to_string(host::ISOWeek(t.year, t.month, t.day)) +
      "|" + std::to_string(t.day_of_year);
  EXPECT_EQ(Data(gene_, kClock, {}), want);
  host::SetWallClockForTesting(nullptr);
  EXPECT_EQ(Data(gene_, kSleep, {{"seconds", "0"}}), "slept");
}

TEST_F(GeneHostFunctions, ProgressReachesTheCallbackOfTheCall) {
  std::vector<std::pair<double, std::string>> reports;
  auto ctx = WithTaskProgress(gene_->wasm_context,
                              [&](double p, const std::string& m) { reports.emplace_back(p, m); });
  // The gene sends one report for each of the 7 pieces and answers with their number. Values are
  // held between 0 and 1, so 1.5 becomes 1 and -2 becomes 0. Text without a leading number counts
  // as 0, "50%" is read as 50 and cut to 1, and the hexadecimal 0x1p-2 is 0.25.
  EXPECT_EQ(Data(gene_, kProgress, {{"reports", "0.5|1.5|-2|abc|50%||0x1p-2"}}, ctx), "7");
  EXPECT_EQ(reports, (std::vector<std::pair<double, std::string>>{{0.5, "step 0"},
                                                                  {1, "step 1"},
                                                                  {0, "step 2"},
                                                                  {0, "step 3"},
                                                                  {1, "step 4"},
                                                                  {0, "step 5"},
                                                                  {0.25, "step 6"}}));
  reports.clear();
  // The same context works for a task run, whose number 0 is passed separately from the tool
  // numbers; its two reports reach the same callback.
  auto task = NewTaskExecuteFunc(gene_)(ctx, 0, {{"reports", "0.1|0.9"}});
  ASSERT_TRUE(task.ok()) << task.error().message();
  EXPECT_EQ(reports.size(), 2u);
  // Without a callback the gene still counts its report, so it cannot tell that nobody listened.
  EXPECT_EQ(Data(gene_, kProgress, {{"reports", "0.5"}}), "1") << "no callback: no effect";
}

TEST_F(GeneHostFunctions, EveryHostModuleOffersTheSameFunction) {
  PutFile(root_ / "Data/Gene/host/shared.txt", "same");
  // The tool reads the file once through each of three host modules and joins the answers, so a
  // module that behaved differently would change its own part.
  EXPECT_EQ(Data(gene_, kModules, {{"path", "shared.txt"}}), "same|same|same");
}

}  // namespace
}  // namespace genemanager
