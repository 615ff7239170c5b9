/*
 * Checks the tool, variant, icon and data space lists, partly through the pure functions with
 * hand-made input and partly through Service() with sources set up in the fixture. Results are
 * flattened to JSON text or joined strings, so one comparison covers fields, order and what was
 * left out. The StudioTest cases change fixture members such as `registries`, `data_dir` and
 * `frontend` between calls, and expect the next call to follow the change.
 */
#include "serviceStudio/inventories.h"

#include <sys/stat.h>

#include <map>

#include "platform/image/image.h"
#include "registrymanager/config.h"
#include "registrymanager/gene_settings.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

namespace fs = std::filesystem;
using testing::StudioTest;

schemas::Tool Tool(std::string name, std::string description = "") {
  schemas::Tool t;
  t.function.name = std::move(name);
  t.function.description = std::move(description);
  return t;
}

// Gives each category the same single permission. An empty category is stored like the others,
// which is how a test hands the inventory one that it has to drop.
schemas::WASMGenePtr Gene(std::string name, std::vector<std::string> categories) {
  auto gene = std::make_shared<schemas::WASMGene>();
  gene->name = std::move(name);
  for (auto& category : categories)
    gene->permissions_needed[category] = {"r"};
  return gene;
}

// Eleven tools go in and six rows come out. The three spellings of "internal" go whatever their
// case, and "Orlune_a b" and "Orlune_x?" go for their characters. The order is by bytes: the empty
// provider of "plain" comes first, and "ends" follows "Other" because capitals sort before small
// letters.
TEST(ToolInventory, LeavesOutInternalToolsAndSortsByProviderThenLabel) {
  // The keys mix both forms a lookup has to find: "weather" and "add" are labels without the
  // provider, "Other_q" is a full tool name, and "" is reached through the empty label of "ends_".
  // "plain" has no entry and must still be listed, with an empty gene name. The categories of
  // "meteo" come out sorted and without the blank one.
  const std::map<std::string, schemas::WASMGenePtr> registry = {
      {"weather", Gene("meteo", {"http", "", "files"})},
      {"add", Gene("calc", {})},
      {"Other_q", Gene("found-by-full-name", {"sql"})},
      {"", Gene("by-empty-label", {"x"})},
      {"system", nullptr},  // a built-in tool: no gene
  };
  // The flag tells a missing entry from a built-in tool, since the gene is null for both. The
  // explicit WASMGenePtr() gives both arms of the conditional the same pair type.
  const GeneOfTool gene_of = [&](const std::string& name) {
    const auto it = registry.find(name);
    return it == registry.end() ? std::make_pair(false, schemas::WASMGenePtr())
                                : std::make_pair(true, it->second);
  };
  const auto inventory = ToolInventory(
      {Tool("Orlune_weather", "Weather now"), Tool("internal_lookup"), Tool("INTERNAL_upper"),
       Tool("Internal_mixed"), Tool("Orlune_add"), Tool("plain"), Tool("Other_q"),
       Tool("Orlune_system"), Tool("Orlune_a b"), Tool("Orlune_x?"), Tool("ends_")},
      gene_of);
  std::vector<std::string> rows;
  for (const auto& t : inventory)
    rows.push_back(base::ToJsonText(t.ToJson()));
  EXPECT_EQ(
      rows,
      (std::vector<std::string>{
          R"({"name":"plain","label":"plain","provider":"","gene_name":"","description":"","categories":[]})",
          R"({"name":"Orlune_add","label":"add","provider":"Orlune","gene_name":"calc","description":"","categories":[]})",
          R"({"name":"Orlune_system","label":"system","provider":"Orlune","gene_name":"","description":"","categories":[]})",
          R"({"name":"Orlune_weather","label":"weather","provider":"Orlune","gene_name":"meteo","description":"Weather now","categories":["files","http"]})",
          R"({"name":"Other_q","label":"q","provider":"Other","gene_name":"found-by-full-name","description":"","categories":["sql"]})",
          R"({"name":"ends_","label":"","provider":"ends","gene_name":"by-empty-label","description":"","categories":["x"]})",
      }));
}

TEST_F(StudioTest, ToolInventoryFromTheToolManagerAndTheRegistry) {
  // Before any tool is offered there is no list at all, which nullopt keeps apart from an empty
  // one.
  EXPECT_EQ(Service().GetToolInventory(), std::nullopt);
  // Registered as plain "weather" but offered under the provider "Orlune", so the gene is found
  // only if the label is looked up without its provider.
  schemas::MCPTool registered;
  registered.name = "weather";
  registered.org_gene = Gene("meteo", {"http"});
  ASSERT_TRUE(registries.RegisterTool(registered));
  OfferTool("Orlune", "weather", "Weather now");
  OfferTool("internal", "own", "");
  auto inventory = Service().GetToolInventory();
  ASSERT_TRUE(inventory.has_value());
  // Two tools were offered; the one of the provider "internal" does not count.
  ASSERT_EQ(inventory->size(), 1u);
  EXPECT_EQ((*inventory)[0].gene_name, "meteo");
  EXPECT_EQ((*inventory)[0].categories, std::vector<std::string>{"http"});
}

TEST_F(StudioTest, ToolVariantsStartWithTheDefault) {
  // Declared before the vault, whose callable refers to it, so that it is destroyed after the
  // vault.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::GeneVaultType vault([&] { return &keyring; });
  service = std::make_unique<StudioService>(StudioOptions{.gene_vault = &vault});
  registrymanager::InstallDefaultConfiguration(dir.string());
  // With nothing stored for the gene, both lists still hold the default variant, written as the
  // empty name.
  EXPECT_EQ(base::ToJsonText(Service().GetToolVariants("meteo").ToJson()),
            R"({"settings_variants":[""],"secrets_variants":[""]})");

  // "fast" is saved before "calm", so the expected order shows that names are sorted after the
  // default and not listed as they were saved.
  registrymanager::SetGeneSettingWithSave(registrymanager::GeneKey("meteo", "fast"), false,
                                          {.name = "speed"});
  registrymanager::SetGeneSettingWithSave(registrymanager::GeneKey("meteo", "calm"), false,
                                          {.name = "speed"});
  vault.RegisterSecrets("meteo", "", {"token"});
  // Storing a value under "work" is what the expected secrets list shows as a second variant,
  // beside the default.
  ASSERT_TRUE(vault.SetSecret("meteo", "token", "work", "token", "t1").ok());
  EXPECT_EQ(base::ToJsonText(Service().GetToolVariants("meteo").ToJson()),
            R"({"settings_variants":["","calm","fast"],"secrets_variants":["","work"]})");
}

class DataspaceTest : public StudioTest {
 protected:
  std::vector<std::string> Listed() {
    auto spaces = Service().GetDataspaceInventory();
    std::vector<std::string> out;
    if (!spaces) return {"<none>"};
    for (const auto& s : *spaces) {
      out.push_back(s.name + "|" + s.label + "|" +
                    (s.path.starts_with(data_dir) ? s.path.substr(data_dir.size()) : s.path));
    }
    return out;
  }
};

TEST_F(DataspaceTest, FoldersOfTheDataSpaceFolder) {
  data_dir = "";
  EXPECT_EQ(Listed(), std::vector<std::string>{"<none>"});
  data_dir = "  ";
  EXPECT_EQ(Listed(), std::vector<std::string>{"<none>"});

  // The folder does not exist yet; listing it is expected to create both it and "Gene" below it.
  data_dir = (dir / "data").string();
  EXPECT_EQ(Listed(), std::vector<std::string>{});  // made, empty
  struct stat info {};
  ASSERT_EQ(::stat((data_dir + "/Gene").c_str(), &info), 0);
  // Only bits outside 0750 are refused, because the umask may clear more: 0700 passes, while 0755
  // leaves 0005 and fails.
  EXPECT_EQ(info.st_mode & 0777 & ~0750, 0u);

  const fs::path gene = fs::path(data_dir) / "Gene";
  for (const char* folder : {"Beta", "alpha", ".hidden", " spaced "})
    fs::create_directories(gene / folder);
  Write("data/Gene/file.txt", "x");
  fs::create_directories(dir / "outside");
  // Links are judged by where they end. A relative target starts from "Gene", so "Beta" stays
  // inside and "../../outside" climbs past "data" to the outside folder. "." leads to the root
  // itself, which is not below it, and "file-link" ends at a file, so neither is listed.
  fs::create_directory_symlink(gene / "alpha", gene / "inside-link");
  fs::create_directory_symlink("Beta", gene / "relative-in");
  fs::create_directory_symlink(".", gene / "self");
  fs::create_directory_symlink("../../outside", gene / "relative-out");
  fs::create_directory_symlink(dir / "outside", gene / "absolute-out");
  fs::create_symlink(gene / "file.txt", gene / "file-link");
  // The offered path is the trimmed name's: here a link out beside the real folder.
  fs::create_directories(gene / " twin ");
  fs::create_directory_symlink(dir / "outside", gene / "twin");
  // "alpha" precedes "Beta" because names are compared in lower case; by bytes the capital would
  // come first. A link keeps its own name and path and does not take those of its target.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"alpha|alpha|/Gene/alpha", "Beta|Beta|/Gene/Beta",
                                                "inside-link|inside-link|/Gene/inside-link",
                                                "relative-in|relative-in|/Gene/relative-in",
                                                "spaced|spaced|/Gene/spaced"}));
  EXPECT_EQ(base::ToJsonText((*Service().GetDataspaceInventory())[0].ToJson()),
            R"({"name":"alpha","label":"alpha","path":")" + data_dir + R"(/Gene/alpha"})");
}

// A plain file takes the place of the data folder, so "Gene" cannot be created below it. The
// result has to be nullopt, not an empty list that would look like a folder without spaces.
TEST_F(DataspaceTest, AFolderThatCannotBeMadeGivesNothing) {
  Write("data", "a file where the folder should be");
  data_dir = (dir / "data").string();
  EXPECT_EQ(Listed(), std::vector<std::string>{"<none>"});
}

// The id is the file name without a final ".jpg" or ".JPG", taken off once: "x.jpg.JPG" gives
// "x.jpg". "mixed.Jpg" is accepted as an image but keeps its ending in the id. "sub/deep.jpg" is
// left out because it is not directly in the folder.
TEST(AvatarIcons, JpegFilesOfTheAvatarFolder) {
  const base::EmbeddedFile files[] = {
      {"assets/blockAvatars/Big.JPG", ""},      {"assets/blockAvatars/Chef.jpg", ""},
      {"assets/blockAvatars/mixed.Jpg", ""},    {"assets/blockAvatars/notes.txt", ""},
      {"assets/blockAvatars/sub/deep.jpg", ""}, {"assets/other/Elsewhere.jpg", ""},
      {"assets/blockAvatars/x.jpg.JPG", ""},    {"index.html", ""},
  };
  std::vector<std::string> rows;
  for (const auto& icon : AvatarIcons(files))
    rows.push_back(base::ToJsonText(icon.ToJson()));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"({"id":"Big","image_url":"/assets/blockAvatars/Big.JPG"})",
                      R"({"id":"Chef","image_url":"/assets/blockAvatars/Chef.jpg"})",
                      R"({"id":"mixed.Jpg","image_url":"/assets/blockAvatars/mixed.Jpg"})",
                      R"({"id":"x.jpg","image_url":"/assets/blockAvatars/x.jpg.JPG"})",
                  }));
  EXPECT_TRUE(AvatarIcons({}).empty());
}

// The committed portraits, read as the page tree embeds them.
TEST_F(StudioTest, ThirtySixCommittedAvatarsDecodeAsJpeg) {
  const fs::path folder = testing::SourcePath("frontend/public/assets/blockAvatars");
  std::vector<std::string> paths, contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    paths.push_back("assets/blockAvatars/" + entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Filled in a second loop, once `paths` and `contents` have stopped growing: a push_back that
  // reallocates would invalidate any view into their strings.
  std::vector<base::EmbeddedFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i)
    files.push_back({paths[i], contents[i]});
  frontend = files;
  const auto icons = Service().GetAvailableIcons();
  // Adding or removing a portrait means changing this number.
  ASSERT_EQ(icons.size(), 36u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < icons.size(); ++i) {
    ids.insert(icons[i].id);
    // Finds the bytes by path, since directory_iterator promises no order and `i` counts icons,
    // not files. For "/assets/blockAvatars/Chef.jpg", dropping the seven characters of "/assets"
    // and putting "assets" in front gives "assets/blockAvatars/Chef.jpg", the form held in
    // `paths`.
    const std::string& data = contents[std::distance(
        paths.begin(),
        std::find(paths.begin(), paths.end(),
                  "assets" + icons[i].image_url.substr(std::string("/assets").size())))];
    // Decoding shows that the picture can be read in full; the probe below shows that it really is
    // a JPEG, which the file name does not prove.
    auto picture =
        platform::image::Decode({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    ASSERT_TRUE(picture.ok()) << icons[i].id << ": " << picture.error().message();
    auto info =
        platform::image::Probe({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    EXPECT_EQ(info->format, platform::image::Format::kJPEG) << icons[i].id;
    EXPECT_GE(picture->width, 128) << icons[i].id;
  }
  for (const char* role : {"Architect", "Chef", "Detective", "Librarian", "WeatherReporter"})
    EXPECT_TRUE(ids.contains(role)) << role;
}

}  // namespace
}  // namespace serviceStudio
