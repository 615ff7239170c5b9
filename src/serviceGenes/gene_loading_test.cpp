// Loading gene files built from real genes into registries of the test's own, with the
// load counters reported as the files finish.
#include "serviceGenes/gene_loading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "auditmanager/auditmanager.h"
#include "genemanager/register_gene.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/testing/test_home.h"
#include "serviceGenes/testing/gene_files.h"

namespace serviceGenes {
namespace {

using Strings = std::vector<std::string>;
using testing::MakeBrokenFile;
using testing::MakeGeneFile;

// Copies the keys out inside the callback, so that nothing refers to the map once With has
// returned. They keep the map's own order, and the comparison with {"echo", "twin"} below counts
// on that being sorted.
template <typename Map>
Strings Keys(const Map& map) {
  return map.With([](const auto& items) {
    Strings out;
    for (const auto& [key, item] : items)
      out.push_back(key);
    return out;
  });
}

// The distinct files that the entries of a registry came from. Sorting has to come first, since
// std::unique drops only equal neighbours: entries from b, a, b give {a, b}.
template <typename Map>
Strings GeneFilesOf(const Map& map) {
  return map.With([](const auto& items) {
    Strings out;
    for (const auto& [key, item] : items)
      out.push_back(item.gene_file);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  });
}

// One string per gene, its name and its file joined by a space, so that a single comparison checks
// both which genes are loaded and which file serves each. Sorted, so the order of ListGenes does
// not matter.
Strings GeneNames(registrymanager::Registries& registries) {
  Strings out;
  for (const auto& gene : registries.ListGenes())
    out.push_back(gene->name + " " + gene->file_name);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own home, folder and registries. Members are destroyed in reverse order, so
// the registries go before the folder their gene files lie in, and TearDown clears the genes while
// all three still exist.
class GeneLoading : public ::testing::Test {
 protected:
  void TearDown() override { registries_.ClearGenes(); }

  std::string File(const std::string& relative) const { return dir_.path() + "/" + relative; }
  void Gene(const std::string& relative, const std::string& name,
            const std::string& module = "template") {
    // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
    // without the file.
    auto made = MakeGeneFile(File(relative), name, module);
    ASSERT_TRUE(made.ok()) << made.error().message();
  }

  // The template's tool names, as a load of the template alone registers them.
  Strings TemplateTools() {
    // Registries apart from registries_, so that the names are the template's own and the test's
    // registries stay as they were. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    registrymanager::Registries alone;
    testing::TempDir dir;
    EXPECT_TRUE(MakeGeneFile(dir.path() + "/t.orlune.gene", "template").ok());
    EXPECT_TRUE(loadGeneFile(dir.path() + "/t.orlune.gene", alone).ok());
    Strings tools = Keys(alone.tool_registry);
    alone.ClearGenes();
    return tools;
  }

  testing::GeneHome home_;
  testing::TempDir dir_;
  registrymanager::Registries registries_;
};

TEST_F(GeneLoading, FindsGeneFilesAtAnyDepthInLexicalOrderWithoutFollowingLinks) {
  namespace fs = std::filesystem;
  // Covers a suffix in mixed case, a file in a subfolder, a wrong ending, the suffix in the middle
  // of a name, and a folder that itself bears the suffix: that one must be walked into but not
  // listed.
  for (const char* f : {"b.orlune.gene", "a.ORLUNE.Gene", "sub/c.orlune.gene", "notes.txt",
                        "x.orlune.gene.bak", "folder.orlune.gene/d.orlune.gene"}) {
    ASSERT_TRUE(MakeBrokenFile(File(f), 8).ok());
  }
  // The hidden file can be reached only through the folder link, so its absence from the result
  // shows that the link was not followed. The link to a file is listed under its own path, beside
  // the file it points to.
  testing::TempDir outside;
  ASSERT_TRUE(MakeBrokenFile(outside.path() + "/hidden.orlune.gene", 8).ok());
  fs::create_directory_symlink(outside.path(), File("linked"));
  fs::create_symlink(File("b.orlune.gene"), File("link.orlune.gene"));

  EXPECT_EQ(FindGeneFiles(dir_.path()),
            (Strings{File("a.ORLUNE.Gene"), File("b.orlune.gene"),
                     File("folder.orlune.gene/d.orlune.gene"), File("link.orlune.gene"),
                     File("sub/c.orlune.gene")}));
  EXPECT_TRUE(FindGeneFiles(File("missing")).empty());
}

TEST_F(GeneLoading, LoadsEveryGoodFileAndCountsTheBrokenOneWithItsErrorLogged) {
  // Four good files and a broken one, spread over the folder, a subfolder and a subfolder named
  // with the suffix. The two copies use the template's module under other gene names, so they
  // compete with it for its tool names but not for its gene name.
  Gene("template.orlune.gene", "template");
  Gene("copies/copy1.ORLUNE.GENE", "copy1");
  Gene("copies.orlune.gene/copy2.orlune.gene", "copy2");
  Gene("edge.orlune.gene", "edge", "edge");
  ASSERT_TRUE(MakeBrokenFile(File("broken.orlune.gene")).ok());
  const Strings template_tools = TemplateTools();

  // The vector has no lock of its own, so this counts on the reports coming one at a time,
  // whichever thread finished the file.
  std::vector<GeneLoadProgress> reports;
  auto loaded = LoadGenesFromDirWithProgress(
      dir_.path(), [&](GeneLoadProgress p) { reports.push_back(p); }, registries_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();

  // A zero report, the scan, then one per file.
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0].scanned, 0);
  EXPECT_EQ(reports[1].scanned, 5);
  EXPECT_EQ(reports[1].attempted, 0);
  // Report i stands for i - 1 finished files, whichever they are: reports[2] has 1 and reports[6]
  // has all 5.
  for (std::size_t i = 2; i < reports.size(); ++i)
    EXPECT_EQ(reports[i].attempted, static_cast<std::int64_t>(i - 1));
  const GeneLoadProgress& last = reports.back();
  EXPECT_EQ(last.scanned, 5);
  EXPECT_EQ(last.loaded, 4);
  EXPECT_EQ(last.failed, 1);
  EXPECT_EQ(last.skipped, 0);
  EXPECT_EQ(last.genes, 4);
  EXPECT_EQ(last.tools, static_cast<std::int64_t>(Keys(registries_.tool_registry).size()));

  EXPECT_EQ(
      GeneNames(registries_),
      (Strings{"copy1 " + File("copies/copy1.ORLUNE.GENE"),
               "copy2 " + File("copies.orlune.gene/copy2.orlune.gene"),
               "edge " + File("edge.orlune.gene"), "template " + File("template.orlune.gene")}));
  // The copies offer the template's tool names, which the first gene registered keeps.
  Strings tools = Keys(registries_.tool_registry);
  for (const auto& name : template_tools)
    EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name;
  EXPECT_NE(std::find(tools.begin(), tools.end(), "echo"), tools.end());
  EXPECT_EQ(Keys(registries_.task_registry).size(), 2u);  // the template's and the edge gene's

  bool logged = false;
  // This is the process's default event log and may hold events of other loads, so the entry is
  // picked by the broken file's path, which lies in this test's own folder.
  for (const auto& event : auditmanager::DefaultEventLog().Queued("serviceGenes")) {
    auto file = event.metadata.find("file");
    auto error = event.metadata.find("error");
    if (file != event.metadata.end() && file->second == File("broken.orlune.gene") &&
        error != event.metadata.end()) {
      logged = !error->second.get<std::string>().empty();
    }
  }
  EXPECT_TRUE(logged) << "the broken file's error is not in the event log";
}

TEST_F(GeneLoading, EmptyOrMissingFoldersReportAsTheyShould) {
  std::vector<GeneLoadProgress> reports;
  const ReportFunc report = [&](GeneLoadProgress p) { reports.push_back(p); };
  // An empty name ends before the first report, while a missing folder still gives the zero record
  // and, with no file found, no scan report after it.
  EXPECT_TRUE(LoadGenesFromDirWithProgress("", report, registries_).ok());
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(LoadGenesFromDirWithProgress(File("missing"), report, registries_).ok());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], GeneLoadProgress{});

  reports.clear();
  {
    // The block ends the lock before the load below reads the same configuration.
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().genes_dir = "";
  }
  EXPECT_TRUE(LoadGenesFromConfigWithProgress(report, registries_).ok());
  EXPECT_TRUE(reports.empty());
}

// The gene's tool `name` answers its call (a gene closed under its tools would answer
// "module closed").
std::string Call(registrymanager::Registries& registries, const std::string& name) {
  auto [tool, found] = registries.GetMCPTool(name);
  if (!found) return "no tool " + name;
  auto answer = tool.wasm_execute_func(tool.wasm_context, tool.wasm_tool_idx, {{"text", "hi"}});
  if (!answer.ok()) return answer.error().message();
  // Every outcome becomes text, so one comparison tells a missing tool, a failed call and the
  // wrong gene apart: "echo" gives "ok echo" when the edge module serves it and "ok twin" when the
  // twin module does.
  return (answer->success ? "ok " : "failed ") + answer->result;
}

// Of two files that declare one gene name, the one whose path sorts first holds it,
// whole, in whichever order they come; the other is refused and changes nothing.
TEST_F(GeneLoading, AGeneNameBelongsWhollyToTheFileThatSortsFirst) {
  Gene("a.orlune.gene", "twin", "edge");
  Gene("b.orlune.gene", "twin", "twin");
  // The file that sorts second comes first here, so loading a must push out a gene already in
  // place, including the tool "twin" that a does not offer itself.
  ASSERT_TRUE(loadGeneFile(File("b.orlune.gene"), registries_).ok());
  EXPECT_EQ(Keys(registries_.tool_registry), (Strings{"echo", "twin"}));
  ASSERT_TRUE(loadGeneFile(File("a.orlune.gene"), registries_).ok());

  const Strings edge_whole = {"twin " + File("a.orlune.gene")};
  // Run twice: after a has displaced b, and again after b was refused, to show that the refusal
  // changed nothing. The call at the end proves that a's module is still open, which the registry
  // entries alone would not show.
  auto a_holds_it = [&] {
    EXPECT_EQ(GeneNames(registries_), edge_whole);
    EXPECT_EQ(GeneFilesOf(registries_.tool_registry), (Strings{File("a.orlune.gene")}));
    Strings tools = Keys(registries_.tool_registry);
    EXPECT_EQ(std::find(tools.begin(), tools.end(), "twin"), tools.end()) << "b's own tool went";
    EXPECT_EQ(Call(registries_, "echo"), "ok echo");
  };
  a_holds_it();
  EXPECT_EQ(Keys(registries_.flow_registry).size(), 1u);

  auto refused = loadGeneFile(File("b.orlune.gene"), registries_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "gene name \"twin\" is already declared by " +
                                           File("a.orlune.gene") +
                                           ", which sorts first; this file is left out");
  a_holds_it();

  // A whole load decides the same before registering anything.
  registrymanager::Registries fresh;
  // Collects each file's result as text and is sorted before the comparison, because files finish
  // in no fixed order. The refusal must read the same as the one from loading b alone.
  std::vector<std::pair<std::string, std::string>> done;
  ASSERT_TRUE(LoadGenesFromDirWithProgress(
                  dir_.path(), nullptr, fresh,
                  [&](const std::string& path, const base::Status& result) {
                    done.emplace_back(path, result.ok() ? "ok" : result.error().message());
                  })
                  .ok());
  EXPECT_EQ(GeneNames(fresh), edge_whole);
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::pair<std::string, std::string>>{
                      {File("a.orlune.gene"), "ok"},
                      {File("b.orlune.gene"), refused.error().message()}}));
  fresh.ClearGenes();
}

// Which gene serves a tool name that two genes offer depends on their paths alone.
TEST_F(GeneLoading, ASharedToolNameGoesToTheFileThatSortsFirstInAnyOrder) {
  Gene("a/edge.orlune.gene", "edge", "edge");
  Gene("a.orlune.gene", "twin", "twin");  // '.' sorts before '/'
  // Both load orders must end alike. Each round has fresh registries, since entries left from the
  // first would decide the second.
  for (const auto& order : {Strings{"a/edge.orlune.gene", "a.orlune.gene"},
                            Strings{"a.orlune.gene", "a/edge.orlune.gene"}}) {
    registrymanager::Registries r;
    for (const auto& f : order)
      ASSERT_TRUE(loadGeneFile(File(f), r).ok());
    // Checks the entry's file and then the answer, so an entry that names one gene but calls into
    // another would be noticed.
    EXPECT_EQ(r.GetMCPTool("echo").first.gene_file, File("a.orlune.gene")) << order[0];
    EXPECT_EQ(Call(r, "echo"), "ok twin") << order[0];
    r.ClearGenes();
  }
  // The same outcome from a whole load, where the files may finish in either order.
  ASSERT_TRUE(LoadGenesFromDirWithProgress(dir_.path(), nullptr, registries_).ok());
  EXPECT_EQ(Call(registries_, "echo"), "ok twin");
}

TEST_F(GeneLoading, RefreshingAFileReplacesOrRemovesWhatItRegistered) {
  Gene("g.orlune.gene", "gene", "edge");
  Gene("other.orlune.gene", "other", "twin");
  ASSERT_TRUE(LoadGenesFromDirWithProgress(dir_.path(), nullptr, registries_).ok());
  ASSERT_EQ(GeneNames(registries_).size(), 2u);

  EXPECT_EQ(RefreshGeneFile("  ", registries_).error().message(), "target gene file is required");

  // A new version with other items.
  Gene("g.orlune.gene", "gene", "crypto");
  // The spaces around the path must be trimmed off, or no file would be found. The gene keeps its
  // name and path but changes its module from edge to crypto, so "spin" has to go, "cryptoCall"
  // has to come, and "twin" of the other gene must stay.
  ASSERT_TRUE(RefreshGeneFile(" " + File("g.orlune.gene") + " ", registries_).ok());
  Strings tools = Keys(registries_.tool_registry);
  EXPECT_NE(std::find(tools.begin(), tools.end(), "cryptoCall"), tools.end());
  EXPECT_EQ(std::find(tools.begin(), tools.end(), "spin"), tools.end());
  EXPECT_NE(std::find(tools.begin(), tools.end(), "twin"), tools.end());

  // A version that cannot be read leaves the gene unloaded.
  ASSERT_TRUE(MakeBrokenFile(File("g.orlune.gene")).ok());
  // A refresh removes the old items before it loads, so a failure leaves the gene out, unlike
  // loadGeneFile, where a failed registration leaves the registries unchanged.
  EXPECT_FALSE(RefreshGeneFile(File("g.orlune.gene"), registries_).ok());
  EXPECT_EQ(GeneNames(registries_), (Strings{"other " + File("other.orlune.gene")}));
  EXPECT_EQ(GeneFilesOf(registries_.tool_registry), (Strings{File("other.orlune.gene")}));

  // A deleted file: its items go, and the error says why.
  ASSERT_EQ(::unlink(File("other.orlune.gene").c_str()), 0);
  auto refreshed = RefreshGeneFile(File("other.orlune.gene"), registries_);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().message(),
            "stat " + File("other.orlune.gene") + ": no such file or directory");
  // Both genes are gone by now, the first since the broken version above, so no tool may be left.
  EXPECT_TRUE(GeneNames(registries_).empty());
  EXPECT_TRUE(Keys(registries_.tool_registry).empty());
}

TEST_F(GeneLoading, RefreshingEverythingReloadsTheGenesFolder) {
  {
    // RefreshGenes with an empty path takes its folder from the configuration, so that has to
    // point at the test's folder first.
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().genes_dir = dir_.path();
  }
  Gene("one.orlune.gene", "one", "twin");
  ASSERT_TRUE(RefreshGenes("", registries_).ok());
  EXPECT_EQ(GeneNames(registries_), (Strings{"one " + File("one.orlune.gene")}));
  ASSERT_EQ(::unlink(File("one.orlune.gene").c_str()), 0);
  // The new file uses the same module as the deleted one and so offers the same tool names. Only
  // the file recorded in each entry can show that the old entries were replaced.
  Gene("two.orlune.gene", "two", "twin");
  ASSERT_TRUE(RefreshGenes("", registries_).ok());
  EXPECT_EQ(GeneNames(registries_), (Strings{"two " + File("two.orlune.gene")}));
  EXPECT_EQ(GeneFilesOf(registries_.tool_registry), (Strings{File("two.orlune.gene")}));
}

}  // namespace
}  // namespace serviceGenes
