// The gene settings page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app), with the gene template built by asc: editors of every type,
// profiles, the reset that stops at a failing save, and, in a second run of this program
// on the same HOME (AfterRestart.*), what the first run stored.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"
#include "registrymanager/gene_settings.h"
#include "serviceGenes/testing/gene_files.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::Q;

constexpr const char* kPage = "/genesettings.html";

// Set by a test: every list save fails, as a store that refuses would.
std::atomic<bool> fail_list_saves{false};
// Counts the calls that reach RenameSettingVariant, through the wrapper set in
// RunGeneSettingsTests. It is not reset between tests, so compare it with a value read earlier.
std::atomic<int> rename_calls{0};

// Q quotes the name for the CSS attribute. Where the selector then goes into a script, it is
// passed through Q once more, this time to become a JavaScript string.
std::string Entry(const std::string& gene) {
  return ".or-gene-entry[data-gene=" + Q(gene) + "]";
}

// Selects the whole editor of one setting; callers append the part they want, such as " input" or
// " .or-unsaved".
std::string Editor(const std::string& setting) {
  return ".or-setting[data-setting=" + Q(setting) + "]";
}

// Reads the registry in this process, not the page, so a match shows that a save got past the
// page. An empty variant means the default profile. The other half of the returned pair is dropped
// and not checked here.
schemas::GeneSetting Stored(const std::string& name, const std::string& variant = "") {
  return registrymanager::GetGeneSettingForVariant(variant, "tmpl", name).first;
}

// GoogleTest builds a new fixture for each test, but the window, the page and the stored settings
// live on. The tests build on each other in the order they are written: the range saved as 6 by
// EveryEditorTypeShowsAndSaves is where the next test starts, and the profile "Work" is looked for
// after the restart. Changing a saved value or the order means checking the tests further down.
class GeneSettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pagetest::FocusMainWindow());
    // A page that is already open is kept, with its open gene and whatever was typed, so a test
    // has to clean up what would disturb the next one.
    if (*page.Run("return document.body.dataset.page;") == "genesettings") return;
    // The page reads the overview once: the genes must be there first.
    ASSERT_TRUE(pagetest::WaitForGeneLoad(page));
    // A failed ASSERT inside Open returns from Open alone, but GoogleTest still skips the test
    // body after a fatal failure during SetUp.
    Open();
  }
  void Open() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), kPage);
    ASSERT_EQ(page.WaitForPage("genesettings"), "genesettings");
    // The page name alone does not show that the gene list has been drawn; the entry does.
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Entry("tmpl")) + ")"));
  }
  // Opens the gene in its default profile and waits for that opening, not an earlier one.
  void OpenGene() {
    // The title alone cannot tell a new opening from an old one, since "tmpl" may still be open
    // from the test before. The load mark is therefore read before the click and must differ
    // afterwards; without a panel it starts as an empty string.
    const std::string before =
        *page.Run("return document.querySelector('.or-gene-panel')?.dataset.load ?? '';");
    ASSERT_TRUE(page.Click(Entry("tmpl")));
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('.or-gene-panel')?.dataset.load !== " + Q(before) +
                     " && document.querySelector('.or-gene-title').textContent === 'tmpl'"));
  }

  // As in the other void helpers, a failed ASSERT ends the helper and not the calling test, which
  // runs on with the failure recorded.
  void Focus(const std::string& selector) { ASSERT_TRUE(pagetest::FocusOn(page, selector)); }
  // Waits until the field shows `value`: keys typed may still be on their way to the page.
  void Shows(const std::string& selector, const std::string& value) {
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(selector) + ").value === " + Q(value)))
        << *page.Run("return document.querySelector(" + Q(selector) + ").value;");
  }
  // `status` is matched as a prefix, so "Save failed: " fits whatever reason follows. Waiting for
  // it lets the caller read Stored() straight after.
  void Save(const std::string& setting, const std::string& status = "Saved") {
    ASSERT_TRUE(page.Click(Editor(setting) + " [data-action='save']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                             Q(Editor(setting) + " .or-setting-status") +
                             ").textContent.startsWith(" + Q(status) + ")"))
        << page.Text(Editor(setting) + " .or-setting-status");
  }
  // Looks once and does not wait, so call it after a step that has already waited for the page to
  // settle.
  bool Unsaved(const std::string& setting) {
    return *page.Run("return !document.querySelector(" + Q(Editor(setting) + " .or-unsaved") +
                     ").hidden;") == true;
  }
  // Rename, answered with `name` typed over the current name.
  void AskRename(const std::string& name) {
    const std::string current = page.Text(".or-profile-name");
    ASSERT_TRUE(page.Click("[data-action='rename']"));
    // Keys go to whatever has the focus, so nothing is typed before the dialog's field has it.
    ASSERT_TRUE(page.WaitFor("document.activeElement?.classList.contains('or-modal-input')"));
    EXPECT_EQ(page.Text(".or-modal-message"), "Enter new profile name:");
    EXPECT_EQ(*page.Run("return document.activeElement.value;"), current);
    // The field opens with the current name in it; selecting all makes the typed name replace it
    // instead of adding to it.
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type(name));
    Shows(".or-modal-input", name);
    ASSERT_TRUE(page.Key("Return"));
    // Shows that the dialog has closed, not that the rename is done. Callers wait for the new
    // profile name or for the notice themselves.
    ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal-input')"));
  }
  std::string ProfileNames() { return pagetest::ProfileNames(page); }

  // Initialised with the fixture, before SetUp, so the main window must exist by then.
  // RUN_ALL_TESTS is called inside RunWithApp.
  Driver page{pagetest::MainWindow()};
};

TEST_F(GeneSettingsPage, ListsGenesWithTheirCountsAndTheIntroduction) {
  EXPECT_EQ(*page.Run("return document.title;"), "Gene Settings - Orlune");
  EXPECT_EQ(page.Text(".or-back-header h1"), "Gene Settings");
  EXPECT_EQ(page.Text(Entry("tmpl") + " .or-gene-entry-count"), "6")
      << "the setting of an unknown type is not counted";
  EXPECT_EQ(page.Text(Entry("odd") + " .or-gene-entry-count"), "0");
  // With no setting that counts, the entry is listed but cannot be opened.
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(Entry("odd")) + ").disabled;"), true);
  EXPECT_EQ(page.Text(".or-intro h2"), "What Are Gene Settings?");
  ASSERT_TRUE(page.Click(Entry("odd")));
  EXPECT_TRUE(page.WaitFor("document.querySelector('.or-intro')")) << "a disabled gene stays shut";

  Focus(".or-gene-search");
  // Capitals typed against "tmpl" show that the search ignores case. The entry that does not match
  // leaves the document instead of being hidden, hence the wait for its absence.
  ASSERT_TRUE(page.Type("TM"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector(" + Q(Entry("odd")) + ")"));
  EXPECT_TRUE(*page.Run("return !!document.querySelector(" + Q(Entry("tmpl")) + ");") == true);
  // The filter has to be cleared: SetUp keeps the page, and the next test would start with a
  // shortened list.
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Key("BackSpace"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Entry("odd")) + ")"));
}

// Goes through the editors in name order and saves each one. What it stores is used further down:
// "defaultValue1-x", "option3", the range at 6 and the text with its fourth line.
TEST_F(GeneSettingsPage, EveryEditorTypeShowsAndSaves) {
  OpenGene();
  EXPECT_EQ(page.Text(".or-gene-count"), "6 settings available for this gene");
  EXPECT_EQ(page.Text(".or-profile-name"), "Default");
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-setting h3')]"
                      ".map((h) => h.textContent).join(',');"),
            "exampleSetting1,exampleSetting2,exampleSetting3,exampleSetting4,exampleSetting5,"
            "exampleSetting6");
  EXPECT_EQ(page.Text(Editor("exampleSetting1") + " .or-setting-default"),
            "Default: defaultValue1");
  // An untouched editor has neither the unsaved mark nor a save button that can be pressed; both
  // change with the first edit.
  EXPECT_FALSE(Unsaved("exampleSetting1"));
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("exampleSetting1") + " [data-action='save']") + ").disabled;"),
            true);

  // string: typed with real keys after what the field holds.
  Focus(Editor("exampleSetting1") + " input");
  // Puts the caret behind the existing text, so the typed "-x" is appended.
  ASSERT_TRUE(page.Key("End"));
  ASSERT_TRUE(page.Type("-x"));
  Shows(Editor("exampleSetting1") + " input", "defaultValue1-x");
  ASSERT_TRUE(page.WaitFor("!document.querySelector(" +
                           Q(Editor("exampleSetting1") + " .or-unsaved") + ").hidden"));
  Save("exampleSetting1");
  EXPECT_FALSE(Unsaved("exampleSetting1"));
  EXPECT_EQ(Stored("exampleSetting1").string_value, "defaultValue1-x");
  // Tells a value that was saved from one that merely comes with the gene.
  EXPECT_TRUE(Stored("exampleSetting1").set_from_config);

  // number: what is no digit, a second "." and a "-" inside are dropped as they are typed.
  Focus(Editor("exampleSetting2") + " input");
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("1a2.5.0-"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Editor("exampleSetting2") + " input") +
                           ").value === '-12.50'"));
  Save("exampleSetting2");
  EXPECT_EQ(Stored("exampleSetting2").number_value, -12.5);

  // boolean: the switch, by the space key, its knob inside its track on the side it says.
  EXPECT_EQ(page.Text(Editor("exampleSetting3") + " .or-switch-text"), "True");
  // The knob is checked on both sides of the track, before and after the key, so a switch whose
  // text changes while its knob stays put fails.
  const std::string track = Editor("exampleSetting3") + " .or-switch-track";
  ASSERT_TRUE(page.Run("document.querySelector(" + Q(track) +
                       ").scrollIntoView({block: 'center'}); return true;")
                  .ok());
  auto knob = pagetest::KnobInTrack(page, track, /*on=*/true);
  EXPECT_TRUE(knob.ok()) << knob.error().message();
  Focus(Editor("exampleSetting3") + " input");
  ASSERT_TRUE(page.Key("space"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting3") + " .or-switch-text") +
                           ").textContent === 'False'"));
  knob = pagetest::KnobInTrack(page, track, /*on=*/false);
  EXPECT_TRUE(knob.ok()) << knob.error().message();
  Save("exampleSetting3");
  EXPECT_FALSE(Stored("exampleSetting3").boolean_value);
  // False by itself says little about whether anything was stored, so the mark of a saved value is
  // checked with it.
  EXPECT_TRUE(Stored("exampleSetting3").set_from_config);

  // list: the drop-down, without a search field for three options.
  ASSERT_TRUE(page.Click(Editor("exampleSetting4") + " .or-combobox-trigger"));
  // The panel has to be there before an option in it can be clicked.
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting4") + " .or-combobox-panel") + ")"));
  EXPECT_EQ(*page.Run("return !!document.querySelector(" +
                      Q(Editor("exampleSetting4") + " .or-combobox-search") + ");"),
            false);
  ASSERT_TRUE(page.Click(Editor("exampleSetting4") + " [data-value='option3']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting4") + " .or-combobox-value") +
                           ")?.textContent === 'option3'"));
  Save("exampleSetting4");
  EXPECT_EQ(Stored("exampleSetting4").string_value, "option3");

  // range: the slider moved one step by the arrow key; its label follows.
  EXPECT_EQ(page.Text(Editor("exampleSetting5") + " .or-range-value"), "Value: 5");
  // The slider starts at its default 5, and one arrow key makes it 6. The refused-range test
  // counts on from this 6.
  Focus(Editor("exampleSetting5") + " input");
  ASSERT_TRUE(page.Key("Right"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting5") + " .or-range-value") +
                           ").textContent === 'Value: 6'"));
  Save("exampleSetting5");
  EXPECT_EQ(Stored("exampleSetting5").number_value, 6);

  // text: a second line typed into the text area.
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("exampleSetting6") + " textarea") + ").rows;"),
            10);
  Focus(Editor("exampleSetting6") + " textarea");
  // Plain End would stop at the end of the current line; ctrl+End goes behind the last one, so
  // Return opens a fourth line.
  ASSERT_TRUE(page.Key("ctrl+End"));
  ASSERT_TRUE(page.Key("Return"));
  ASSERT_TRUE(page.Type("Fourth"));
  Shows(Editor("exampleSetting6") + " textarea", "First line\nSecond line\nThird line\nFourth");
  Save("exampleSetting6");
  EXPECT_EQ(Stored("exampleSetting6").string_value, "First line\nSecond line\nThird line\nFourth");
}

// Lets the page and the registry disagree about the limits, to show that a save is checked again
// behind the page and that a refusal loses neither the edit nor the stored value.
TEST_F(GeneSettingsPage, RefusedRangeStaysUnsavedAndSetDefaultRestores) {
  OpenGene();
  // The gene is loaded again with a narrower range while the page shows the old one.
  auto narrower = Stored("exampleSetting5");
  // Changes the upper limit in a copy of the stored setting, whose value stays 6. This has to
  // follow OpenGene: a page that loaded the new limit would stop the slider at 7 and nothing would
  // be refused.
  narrower.range_upper = 7;
  registrymanager::SetGeneSettingWithSave("tmpl", false, narrower);
  Focus(Editor("exampleSetting5") + " input");
  // Three steps from the stored 6 give 9, which the page still allows and the registry, with its
  // limit of 7, does not.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(page.Key("Right"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting5") + " .or-range-value") +
                           ").textContent === 'Value: 9'"));
  Save("exampleSetting5", "Save failed: ");
  EXPECT_EQ(page.Text(Editor("exampleSetting5") + " .or-setting-status"),
            "Save failed: value 9.00 is above maximum 7.00");
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("exampleSetting5") + " .or-setting-status") +
                      ").classList.contains('is-error');"),
            true);
  // After a refusal the edit stays marked and the save button stays usable, so the user can
  // correct the value and try again.
  EXPECT_TRUE(Unsaved("exampleSetting5"));
  EXPECT_EQ(*page.Run("return document.querySelector(" +
                      Q(Editor("exampleSetting5") + " [data-action='save']") + ").disabled;"),
            false);
  EXPECT_EQ(Stored("exampleSetting5").number_value, 6) << "nothing stored";

  // Restoring the default needs no separate save: once the status shows, the store already holds
  // 5, which also fits the narrowed range.
  ASSERT_TRUE(page.Click(Editor("exampleSetting5") + " [data-action='default']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                           Q(Editor("exampleSetting5") + " .or-setting-status") +
                           ").textContent === 'Default restored'"));
  EXPECT_EQ(page.Text(Editor("exampleSetting5") + " .or-range-value"), "Value: 5");
  EXPECT_FALSE(Unsaved("exampleSetting5"));
  EXPECT_EQ(Stored("exampleSetting5").number_value, 5);
}

// Starts from the values saved above and ends with the two profiles "Default" and "Work", which
// the test after the restart expects.
TEST_F(GeneSettingsPage, ProfilesAreDuplicatedRenamedAndDeleted) {
  OpenGene();
  for (const char* action : {"rename", "delete"}) {
    EXPECT_EQ(*page.Run(std::string("return document.querySelector(\"[data-action='") + action +
                        "']\").disabled;"),
              true)
        << action << " on the default profile";
  }
  // The copy takes the name of the open profile plus "_1", and the page switches to it. Copying
  // "Work" further down gives "Work_1" in the same way.
  ASSERT_TRUE(page.Click("[data-action='duplicate']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Default_1'"));
  EXPECT_EQ(ProfileNames(), "Default,Default_1");
  // The number includes the default profile, so one copy makes two.
  EXPECT_EQ(page.Text(Entry("tmpl") + " .or-gene-entry-name"), "tmpl (profiles: 2)");
  EXPECT_EQ(page.Text(Editor("exampleSetting4") + " .or-combobox-value"), "option3")
      << "the copy starts with the saved values";

  // A saved value of the new profile leaves the default profile as it was.
  Focus(Editor("exampleSetting1") + " input");
  ASSERT_TRUE(page.Key("ctrl+a"));
  ASSERT_TRUE(page.Type("work"));
  Shows(Editor("exampleSetting1") + " input", "work");
  Save("exampleSetting1");
  // Both profiles are read: the copy holds the new text, while the default keeps "defaultValue1-x"
  // from the earlier test.
  EXPECT_EQ(Stored("exampleSetting1", "Default_1").string_value, "work");
  EXPECT_EQ(Stored("exampleSetting1").string_value, "defaultValue1-x");

  // The name is asked in the page's input dialog, answered with real keys: "::" is
  // refused before any call.
  const int calls = rename_calls;
  AskRename("a::b");
  EXPECT_EQ(pagetest::TakeDialog(page), "Notice: Profile names cannot contain '::'.");
  // An unchanged count shows that the page itself turned the name down and the service was not
  // asked.
  EXPECT_EQ(rename_calls, calls);

  AskRename("Work");
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Work'"));
  EXPECT_EQ(rename_calls, calls + 1);
  EXPECT_EQ(ProfileNames(), "Default,Work");
  // The saved value moved along with the profile to its new name.
  EXPECT_EQ(Stored("exampleSetting1", "Work").string_value, "work");

  // A second copy, deleted after the confirmation.
  ASSERT_TRUE(page.Click("[data-action='duplicate']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Work_1'"));
  ASSERT_TRUE(page.Click("[data-action='delete']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(page.Text(".or-modal-title"), "Delete Profile");
  EXPECT_EQ(page.Text(".or-modal-message"), "Delete profile \"Work_1\" for tmpl?");
  ASSERT_TRUE(page.Click(".or-modal .or-button-danger"));
  // Deleting the open profile leads back to "Default", not to "Work", from which it was copied.
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Default'"));
  EXPECT_EQ(ProfileNames(), "Default,Work");
}

// Needs the values saved by the earlier tests: a setting that already held its default could not
// show whether the reset reached it.
TEST_F(GeneSettingsPage, ResetStopsAtTheFirstFailureAndKeepsWhatItSaved) {
  OpenGene();
  ASSERT_EQ(Stored("exampleSetting2").number_value, -12.5);
  // Only SaveGeneSettingList is made to fail, and exampleSetting4 is the list setting. The reset
  // therefore gets through settings 1 to 3 and stops at the fourth. It must be set before the
  // reset is confirmed.
  fail_list_saves = true;
  ASSERT_TRUE(page.Click("[data-action='reset-all']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(page.Text(".or-modal-title"), "Reset Gene Settings");
  EXPECT_EQ(page.Text(".or-modal-message"), "Reset all settings for tmpl to defaults?");
  ASSERT_TRUE(page.Click(".or-modal .or-button-danger"));
  // The question and the notice are both dialogs. Waiting for the new title keeps TakeDialog from
  // picking up the question that was just answered.
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-title')?.textContent === 'Notice'"));
  EXPECT_EQ(pagetest::TakeDialog(page),
            "Notice: Failed to reset gene settings: the store refused the value");
  // Cleared once the notice is up, when the failing save is over; left on, later list saves would
  // fail too.
  fail_list_saves = false;
  // In name order: the three before the list setting are reset, the rest kept.
  EXPECT_EQ(Stored("exampleSetting1").string_value, "defaultValue1");
  EXPECT_EQ(Stored("exampleSetting2").number_value, 10);
  EXPECT_TRUE(Stored("exampleSetting3").boolean_value);
  // The failed setting and those behind it keep their values. exampleSetting5 is left out, since
  // it went back to its default 5 in an earlier test and would look the same either way.
  EXPECT_EQ(Stored("exampleSetting4").string_value, "option3");
  EXPECT_EQ(Stored("exampleSetting6").string_value, "First line\nSecond line\nThird line\nFourth");
  // The editors show what the run saved, and what it did not reach.
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(Editor("exampleSetting1") + " input") +
                      ").value;"),
            "defaultValue1");
  EXPECT_EQ(page.Text(Editor("exampleSetting3") + " .or-switch-text"), "True");
  EXPECT_EQ(page.Text(Editor("exampleSetting4") + " .or-combobox-value"), "option3");
  EXPECT_FALSE(Unsaved("exampleSetting1"));

  // Themes: the open gene in both.
  const auto shots = pagetest::ShotBothThemes(page, "genesettings", ".or-gene-title");
  EXPECT_TRUE(shots.ok()) << shots.error().message();
}

// A second run on the HOME the first one left (scripts/test.d/70-app).
TEST_F(GeneSettingsPage, AfterRestartValuesAndProfilesAreBack) {
  OpenGene();
  EXPECT_EQ(ProfileNames(), "Default,Work");
  EXPECT_EQ(page.Text(Entry("tmpl") + " .or-gene-entry-name"), "tmpl (profiles: 2)");
  // The 10 comes from the reset, which replaced the number saved before it. The last value stored
  // is the one that must come back.
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(Editor("exampleSetting2") + " input") +
                      ").value;"),
            "10");
  EXPECT_EQ(page.Text(Editor("exampleSetting4") + " .or-combobox-value"), "option3");
  ASSERT_TRUE(page.Click("[data-profile='Work']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-profile-name').textContent === 'Work'"));
  // The editors are waited for as well as the name, since the new name does not prove that the
  // fields already show that profile's values.
  ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(Editor("exampleSetting1") + " input") +
                           ").value === 'work'"));
}

// Prepares the rig in three parts: the home folder, the gene files written into it, and the
// wrapped settings service that lets tests refuse or count calls. RunWithApp then runs the tests,
// and the result of RUN_ALL_TESTS is handed back as the exit code.
int RunGeneSettingsTests() {
  pagetest::RigOptions options;
  // Both runs must be given the same folder here, or the second would not find what the first
  // stored.
  if (const char* home = std::getenv("ORLUNE_TEST_HOME")) options.home = home;
  options.prepare_home = [](const std::string& home) {
    const std::string genes = home + "/Documents/Orlune/Genes/";
    // The first name becomes the gene and its file, such as "tmpl.orlune.gene"; the second picks
    // the module it is built from.
    for (const auto& [name, module] : {std::pair{"tmpl", "template"}, {"odd", "oddsettings"}}) {
      const auto made =
          serviceGenes::testing::MakeGeneFile(genes + name + ".orlune.gene", name, module);
      // A failed build is reported but does not end the run; if "tmpl" is missing, the tests fail
      // where they wait for its entry.
      if (!made.ok()) std::fprintf(stderr, "gene file: %s\n", made.error().message().c_str());
    }
  };
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    // Puts a function in front of the real save and keeps the original in `save`. The switch is
    // read at each call, so a test can turn it on and off while the app runs.
    pagetest::WrapMethod(services, "SettingsService", "SaveGeneSettingList",
                         [](platform::webview::Method save) -> platform::webview::Method {
                           return [save](const Json& args) -> base::Result<Json> {
                             // Returns before the real save is called, so a refused value leaves
                             // the stored one as it was.
                             if (fail_list_saves) return base::Error("the store refused the value");
                             return save(args);
                           };
                         });
    pagetest::CountCalls(services, "SettingsService", "RenameSettingVariant", rename_calls);
  };
  return pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, std::move(options));
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  // Must come before RUN_ALL_TESTS, because it reads the GoogleTest options, such as the filter
  // that picks the tests of a run.
  testing::InitGoogleTest(&argc, argv);
  return orlune::RunGeneSettingsTests();
}
