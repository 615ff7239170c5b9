// The Secrets page in the real main window of the real start-up, over a real gnome-keyring
// on a session bus of its own (scripts/test.d/70-app starts both), with a fixture gene
// built by asc that declares three secrets and a tool that answers them over MCP.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"
#include "secretsmanager/gene_vault.h"
#include "serviceGenes/testing/gene_files.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::Q;

// Navigating here is only half of the wait: the loaded document must also report "secrets" in
// document.body.dataset.page, which SetUp checks.
constexpr const char* kPage = "/secrets.html";
// The literal is split after \x9F because a hex escape takes in every hex digit that follows, and
// "e" is one: written together it would read as \x9Fe, which does not fit in a char.
constexpr const char* kUmlaut =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // "Grüße"

// Handed to pagetest::CountCalls in RunSecretsTests. A test compares it with a reading taken just
// before its own step, not with zero, so calls made by other tests do not matter.
std::atomic<int> rename_calls{0};

// Gives a bare CSS selector. Click and Text take it as it is, but inside a script it has to go
// through Q once more to become a JavaScript string, as in document.querySelector(" +
// Q(Entry("vault")) + ").
std::string Entry(const std::string& gene) {
  return ".or-gene-entry[data-gene=" + Q(gene) + "]";
}

// Parts inside the editor are reached by appending a descendant selector, and the leading space
// matters: Editor("API_KEY") + " .or-eye" finds the button within that secret's block.
std::string Editor(const std::string& secret) {
  return ".or-secret[data-secret=" + Q(secret) + "]";
}

// The default value of a secret as the keyring holds it: a vault that starts empty reads
// it from the Secret Service.
std::optional<std::string> InKeyring(const std::string& gene, const std::string& secret) {
  // Each call builds a new vault, so no value from an earlier call can hide what the page has
  // since written. The two failures to find a value differ: a declared secret without one reads as
  // "", an undeclared name as nullopt.
  return secretsmanager::GeneVaultType().GetSecretVariant(gene, secret, "", "");
}

// Falls back to the working directory, so without the variable the tests must be started from the
// source root for the MCP client script to be found.
std::string SourceDir() {
  const char* dir = std::getenv("ORLUNE_SOURCE_DIR");
  return dir ? dir : ".";
}

// The tests share one window and one keyring and build on each other in the order written, which
// is how gtest runs a suite by default. The first one that opens "vault" needs it empty; the
// clear, profile and refusal tests then rely on the values it saved. Reordering, shuffling or
// filtering them breaks those expectations.
class SecretsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pagetest::FocusMainWindow());
    // Only the first test to run navigates. Later ones keep the page as the previous test left it,
    // including an open gene and its selected profile, so each test that needs a gene calls
    // OpenGene itself.
    if (*page.Run("return document.body.dataset.page;") == "secrets") return;
    ASSERT_TRUE(pagetest::WaitForGeneLoad(page));
    platform::webview::testing::Navigate(*pagetest::MainWindow(), kPage);
    ASSERT_EQ(page.WaitForPage("secrets"), "secrets");
    // The page name alone does not show that the gene list is filled, so this waits for an entry
    // the tests click.
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Entry("vault")) + ")"));
  }
  // Opens the gene in its default profile and waits for that opening, not an earlier one.
  void OpenGene(const std::string& gene) {
    // The panel's load stamp tells a new opening from the old one. When the same gene is opened
    // twice, title and profile name may already match before the click has done anything. With no
    // panel yet, the stamp counts as ''.
    const std::string before =
        *page.Run("return document.querySelector('.or-gene-panel')?.dataset.load ?? '';");
    ASSERT_TRUE(page.Click(Entry(gene)));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-gene-panel')?.dataset.load !== " + Q(before) +
                     " && document.querySelector('.or-gene-title').textContent === " + Q(gene) +
                     " && document.querySelector('.or-profile-name').textContent === 'Default'"));
  }

  void Focus(const std::string& selector) { ASSERT_TRUE(pagetest::FocusOn(page, selector)); }
  // Types the value into the secret's field with real keys, then saves it.
  void TypeAndSave(const std::string& secret, const std::string& value) {
    const std::string field = Editor(secret) + " .or-secret-field";
    Focus(field);
    // Selects what the field already holds, so the typed text replaces it instead of being added
    // to it.
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(value));
    // Key events arrive one by one; saving before the last has landed would store a shortened
    // value.
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(field) + ").value === " + Q(value)));
    ASSERT_TRUE(
        page.WaitFor("!document.querySelector(" + Q(Editor(secret) + " .or-unsaved") + ").hidden"));
    ASSERT_TRUE(page.Click(Editor(secret) + " [data-action='save']"));
    // The button's text is the sign that the save has finished. Callers read the keyring right
    // after this helper, so returning earlier would let them see the old value.
    ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                             Q(Editor(secret) + " [data-action='save']") +
                             ").textContent === 'Saved!'"));
    EXPECT_TRUE(*page.Run("return document.querySelector(" + Q(Editor(secret) + " .or-unsaved") +
                          ").hidden;") == true);
  }
  std::string ProfileNames() { return pagetest::ProfileNames(page); }

  // gtest makes a new fixture object for each test, so the driver is new each time while the
  // window behind it stays. The window must exist by then, which holds because RunWithApp runs the
  // tests.
  Driver page{pagetest::MainWindow()};
};

TEST_F(SecretsPage, ListsGenesThatDeclareSecretsWithTheirFieldCounts) {
  EXPECT_EQ(*page.Run("return document.title;"), "Secrets Manager - Orlune");
  EXPECT_EQ(page.Text(".or-back-header h1"), "Secrets Manager");
  EXPECT_EQ(page.Text(".or-intro h2"), "What Are Secrets?");
  EXPECT_EQ(page.Text(Entry("vault") + " .or-gene-entry-count"), "3 secrets");
  // "G" sorts before "v", so the non-ASCII gene comes first.
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-gene-entry')]"
                      ".map((e) => e.dataset.gene).join(',');"),
            std::string(kUmlaut) + ",vault")
      << "only genes that declare secrets, sorted";
}

TEST_F(SecretsPage, SavedValuesReachTheKeyringAndTheGenesTool) {
  OpenGene("vault");
  // Three declared, none holding a value: none configured, each one marked "Not set".
  const std::string states =
      "return [...document.querySelectorAll('.or-secret-state')].map((s) => s.textContent);";
  // Holds only while nothing has been saved for this gene, so no test that writes to "vault" may
  // run before this one.
  EXPECT_EQ(page.Text(".or-gene-count"), "0 secrets configured for this gene");
  EXPECT_EQ(*page.Run(states), Json({"Not set", "Not set", "Not set"}));
  // A Save of the empty field sends nothing and says why.
  ASSERT_TRUE(page.Click(Editor("PASSWORD") + " [data-action='save']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Editor("PASSWORD") + " .or-secret-note") +
                           ")?.textContent === 'Nothing saved: enter a value first.'"));
  // Empty rather than nullopt: the secret is declared, it just has no value.
  EXPECT_EQ(InKeyring("vault", "PASSWORD"), "");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-secret h3')]"
                      ".map((h) => h.textContent).join(',');"),
            "API_KEY,PASSWORD,USER_NAME");
  const std::string field = Editor("API_KEY") + " .or-secret-field";
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(field) + ").type;"), "password");
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(field) + ").placeholder;"),
            "Enter API_KEY...");

  TypeAndSave("API_KEY", "sk-page-1");
  TypeAndSave("USER_NAME", "ada@example.org");
  EXPECT_EQ(InKeyring("vault", "API_KEY"), "sk-page-1");
  EXPECT_EQ(InKeyring("vault", "USER_NAME"), "ada@example.org");
  EXPECT_EQ(InKeyring("vault", "PASSWORD"), "");
  EXPECT_EQ(page.Text(".or-gene-count"), "2 secrets configured for this gene");
  // The states follow the sorted names API_KEY, PASSWORD, USER_NAME, so the gap in the middle is
  // PASSWORD.
  EXPECT_EQ(*page.Run(states), Json({"Set", "Not set", "Set"}));
  // Two of three filled: the list still counts three fields.
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Entry("vault") + " .or-gene-entry-count") +
                           ").textContent === '3 secrets'"));

  // The eye shows what the field holds.
  ASSERT_TRUE(page.Click(Editor("API_KEY") + " .or-eye"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(field) + ").type === 'text'"));
  ASSERT_TRUE(page.Click(Editor("API_KEY") + " .or-eye"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(field) + ").type === 'password'"));

  // The gene's own tool reads what the page stored, called by the official MCP client.
  auto servers = page.Run("return await orlune.services.MCPServerService.ListMCPServers();");
  ASSERT_TRUE(servers.ok()) << servers.error().message();
  std::string url;
  for (const auto& row : *servers)
    if (row.value("Name", "") == "Default") url = row.value("URL", "");
  // The URL stays empty when no row is named "Default"; the dump then shows which servers were
  // listed.
  ASSERT_FALSE(url.empty()) << servers->dump();
  // In this run's own HOME: runs side by side would otherwise read, or remove, each
  // other's answer.
  const std::string out = std::string(std::getenv("HOME")) + "/secrets-tool.txt";
  ASSERT_TRUE(pagetest::RunProgram(
      {"node", SourceDir() + "/tests/e2e/mcp_call_tool.mjs", url, "readSecrets", out}));
  std::stringstream answer;
  answer << std::ifstream(out).rdbuf();
  // Removed before the checks, so the file with the secret values goes away even when they fail.
  std::filesystem::remove(out);
  // The C++ "\\n" is a backslash and an "n", since the answer holds the line break in escaped
  // form. Matching it also pins the end of the value: "sk-page-12" would not pass.
  EXPECT_NE(answer.str().find("API_KEY=sk-page-1\\n"), std::string::npos) << answer.str();
  EXPECT_NE(answer.str().find("USER_NAME=ada@example.org"), std::string::npos) << answer.str();
}

TEST_F(SecretsPage, ClearAsksFirstThenEmptiesTheStoredValue) {
  OpenGene("vault");
  // This value comes from the earlier save test; without it there would be nothing to clear.
  ASSERT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("USER_NAME") + " .or-secret-field") + ").value;"),
            "ada@example.org");
  ASSERT_TRUE(page.Click(Editor("USER_NAME") + " [data-action='clear']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-clear-panel')"));
  EXPECT_EQ(page.Text(".or-clear-panel h3"), "Clear Secret");
  EXPECT_EQ(page.Text(".or-clear-panel p"),
            "Are you sure you want to clear the secret value for USER_NAME?");
  EXPECT_EQ(page.Text(".or-clear-panel strong"), "USER_NAME");
  EXPECT_EQ(page.Text(".or-clear-warning"),
            "This action will permanently remove the stored value.");
  // A click beside the panel closes it and keeps the value.
  ASSERT_TRUE(page.Click(".or-clear-backdrop"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-clear-panel')"));
  EXPECT_EQ(InKeyring("vault", "USER_NAME"), "ada@example.org");

  ASSERT_TRUE(page.Click(Editor("USER_NAME") + " [data-action='clear']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-clear-panel')"));
  ASSERT_TRUE(page.Click("[data-action='confirm-clear']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("USER_NAME") + " [data-action='clear']") +
                           ").textContent === 'Cleared!'"));
  // Field and keyring are checked separately, as an emptied field alone would not prove that the
  // stored value is gone.
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("USER_NAME") + " .or-secret-field") + ").value;"),
            "");
  EXPECT_EQ(InKeyring("vault", "USER_NAME"), "");
  EXPECT_EQ(InKeyring("vault", "API_KEY"), "sk-page-1") << "the others stay";
}

TEST_F(SecretsPage, ProfilesAfterTwoDuplicatesRenameRefusalAndDelete) {
  OpenGene("vault");
  // With the default profile selected, neither action is offered.
  for (const char* action : {"rename", "delete"}) {
    EXPECT_EQ(*page.Run(std::string("return document.querySelector(\"[data-action='") + action +
                        "']\").disabled;"),
              true)
        << action;
  }
  for (const char* made : {"Default_1", "Default_2"}) {
    // An empty data-profile selects the default. Each round has to return to it because
    // duplicating switches to the new copy; the second copy of Default then becomes Default_2, as
    // Default_1 is taken.
    ASSERT_TRUE(page.Click("[data-profile='']"));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Default'"));
    ASSERT_TRUE(page.Click("[data-action='duplicate']"));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-profile-name').textContent === " + Q(made)));
  }
  EXPECT_EQ(ProfileNames(), "Default,Default_1,Default_2");
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Entry("vault") + " .or-gene-entry-name") +
                           ").innerText === 'vault (profiles: 3)'"));
  // Default_2 is the selected profile here, so this field shows the copy's value and not the
  // default's.
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("API_KEY") + " .or-secret-field") + ").value;"),
            "sk-page-1")
      << "the copy holds the default's values";

  const int calls = rename_calls;
  ASSERT_TRUE(page.Click("[data-action='rename']"));
  // Keys go to whatever has focus, so typing must wait until the dialog's input has it.
  ASSERT_TRUE(page.WaitFor("document.activeElement?.classList.contains('or-modal-input')"));
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("x::y"));
  ASSERT_TRUE(page.WaitFor("document.activeElement.value === 'x::y'"));
  ASSERT_TRUE(page.Key("Return"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal-input')"));
  EXPECT_EQ(pagetest::TakeDialog(page), "Notice: Profile names cannot contain '::'.");
  // An unchanged count shows that the page refused the name itself, without calling the service.
  EXPECT_EQ(rename_calls, calls);

  // The refused rename left Default_2 selected, so that is the profile deleted. Default_1 remains
  // for the tests that follow.
  ASSERT_TRUE(page.Click("[data-action='delete']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(page.Text(".or-modal-title"), "Delete Profile");
  EXPECT_EQ(page.Text(".or-modal-message"), "Delete profile \"Default_2\" for vault?");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-modal button')]"
                      ".map((b) => b.textContent).join(',');"),
            "Cancel,Delete");
  ASSERT_TRUE(page.Click(".or-modal .or-button-danger"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Default'"));
  EXPECT_EQ(ProfileNames(), "Default,Default_1");
}

TEST_F(SecretsPage, ANonAsciiGeneSavesUnderTheListedGene) {
  OpenGene(kUmlaut);
  // The value in plain ASCII: xdotool types letters outside the keymap unreliably, and the
  // name is what must travel as UTF-8 here.
  TypeAndSave("PASSWORD", "pass-1");
  EXPECT_EQ(InKeyring(kUmlaut, "PASSWORD"), "pass-1");
  auto overview = page.Run("return await orlune.services.SecretsService.GetVaultOverview();");
  ASSERT_TRUE(overview.ok());
  for (const auto& g : (*overview)["genes"]) {
    if (g["name"] == kUmlaut) {
      // Counts secrets that hold a value: PASSWORD is the only one saved for this gene.
      EXPECT_EQ(g["filled"], 1);
    }
  }
}

TEST_F(SecretsPage, RefusedSavesWriteNothing) {
  // The third case pairs a declared secret with an undeclared one, to show that a refusal is
  // complete: API_KEY must not become 'x' although it would be valid alone.
  const struct {
    const char* what;
    std::string call;
    std::string error;
  } cases[] = {
      {"an id outside the Base64 alphabet", "SaveGeneSecrets('dmF1bHQ*', {API_KEY: 'x'})",
       "invalid gene id: "},
      {"an id without its padding", "SaveGeneSecrets('dmF1bH', {API_KEY: 'x'})",
       "invalid gene id: "},
      {"an undeclared secret beside a declared one",
       "SaveGeneSecrets('dmF1bHQ=', {API_KEY: 'x', OTHER: 'y'})",
       "secret not declared by gene vault: OTHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script catches the rejection and returns its text, so the run itself succeeds when the
    // save is refused. An accepted save returns 'saved', which contains none of the expected
    // errors.
    auto r = page.Run("try { await orlune.services.SecretsService." + c.call +
                      "; return 'saved'; } catch (e) { return String(e && e.message || e); }");
    ASSERT_TRUE(r.ok());
    EXPECT_NE(r->get<std::string>().find(c.error), std::string::npos) << r->dump();
    EXPECT_EQ(InKeyring("vault", "API_KEY"), "sk-page-1");
    // nullopt, not "": the refused name must not have come into being even as an empty entry.
    EXPECT_EQ(InKeyring("vault", "OTHER"), std::nullopt);
  }
}

TEST_F(SecretsPage, BothThemesWithAGeneOpen) {
  OpenGene("vault");
  const auto shots = pagetest::ShotBothThemes(page, "secrets", ".or-gene-title");
  EXPECT_TRUE(shots.ok()) << shots.error().message();
}

// Sets up the genes and the call counter through the rig's options, then runs all tests inside the
// started app; their result becomes the exit code.
int RunSecretsTests() {
  pagetest::RigOptions options;
  options.prepare_home = [](const std::string& home) {
    const std::string genes = home + "/Documents/Orlune/Genes/";
    // Both offer the tool "readSecrets": the file that sorts first owns it.
    for (const auto& [file, name] : {std::pair{"vault", "vault"}, {"x-gruesse", kUmlaut}}) {
      // The file name is plain ASCII even for the gene whose name is not. "vault" sorts before
      // "x-gruesse", so the MCP test's call to readSecrets is answered by the gene "vault".
      const auto made =
          serviceGenes::testing::MakeGeneFile(genes + file + ".orlune.gene", name, "vaultkeys");
      // A failure is only printed here and the run goes on; if the "vault" gene is the one
      // lacking, SetUp then fails waiting for its entry.
      if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
    }
  };
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    pagetest::CountCalls(services, "SecretsService", "RenameSecretVariant", rename_calls);
  };
  return pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, std::move(options));
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  // Must come before RUN_ALL_TESTS; it also takes gtest's own flags, such as a filter, out of
  // argv.
  testing::InitGoogleTest(&argc, argv);
  return orlune::RunSecretsTests();
}
