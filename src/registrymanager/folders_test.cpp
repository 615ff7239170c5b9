/*
 * Checks how folder paths follow from the environment and from user-dirs.dirs, using TestHome to
 * supply both a home folder and the lookup. The first test runs a table of file contents through
 * ResolveDocumentsDir, then the case of no file. The second covers the XDG variables, the mode of
 * the created folder and the home fallbacks.
 */
#include "registrymanager/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/path.h"
#include "registrymanager/testing/test_home.h"

namespace registrymanager {
namespace {

using testing::TestHome;

// The ASSERT macros need a void function, and a failure here leaves only this helper, not the
// calling test.
void WriteUserDirs(const TestHome& home, const std::string& content) {
  ASSERT_TRUE(base::MakeDirs(home.path() + "/.config", 0755).ok());
  ASSERT_TRUE(base::WriteFile(home.path() + "/.config/user-dirs.dirs", content, 0644).ok());
}

TEST(Folders, DocumentsFolderFromUserDirs) {
  // The indented row expects the Documents fallback because a key must start its line. The last
  // row shows that a longer key is passed over and the next line still read.
  const struct {
    const char* file;
    const char* want_relative;  // to HOME; a leading '/' means absolute
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente/Orlune"},
      {"XDG_DOCUMENTS_DIR=/data/docs\n", "/data/docs/Orlune"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a/$HOME\"\n", "a/$HOME/Orlune"},
      {"  XDG_DOCUMENTS_DIR=\"$HOME/Indented\"\n", "Documents/Orlune"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "Documents/Orlune"},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/Wrong\"\nXDG_DOCUMENTS_DIR=\"$HOME/Right\"\n", "Right/Orlune"},
  };
  for (const auto& c : cases) {
    // A new home per row keeps one row's file from answering for the next.
    TestHome home;
    WriteUserDirs(home, c.file);
    std::string want =
        c.want_relative[0] == '/' ? c.want_relative : home.path() + "/" + c.want_relative;
    EXPECT_EQ(ResolveDocumentsDir(home.env()), want) << c.file;
  }
  TestHome no_file;
  EXPECT_EQ(ResolveDocumentsDir(no_file.env()), no_file.path() + "/Documents/Orlune");
  auto missing = GetXDGUserDir(no_file.env(), "XDG_DOCUMENTS_DIR");
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 is a prefix test, so the rest of the message stays open.
  EXPECT_EQ(missing.error().message().rfind("cannot open " + no_file.path(), 0), 0u);
}

TEST(Folders, ConfigFolderFollowsXdgButUserDirsStayInHome) {
  // The mode check below depends on the umask: 022 leaves 0750 whole, whereas 077 would cut it to
  // 0700.
  const mode_t old_mask = ::umask(022);
  TestHome home;
  WriteUserDirs(home, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  home.Set("XDG_CONFIG_HOME", home.path() + "/xdg");
  Folders f = ResolveFolders(home.env());
  EXPECT_EQ(f.config_db_path, home.path() + "/xdg/orlune/config.db");
  EXPECT_EQ(f.config_path, home.path() + "/xdg/orlune/config.yml");
  EXPECT_EQ(f.documents_dir, home.path() + "/Docs/Orlune");
  struct stat st {};
  ASSERT_EQ(::stat(f.config_dir.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ::umask(old_mask);

  EXPECT_EQ(f.cache_dir, home.path() + "/.cache/orlune");

  home.Set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(ResolveConfigHomeDir(home.env()), home.path() + "/.config");
  // The trailing slash must not show up as a double slash in the joined path.
  home.Set("XDG_CACHE_HOME", home.path() + "/xdgcache/");
  EXPECT_EQ(ResolveFolders(home.env()).cache_dir, home.path() + "/xdgcache/orlune");
  TestHome bare;
  bare.Unset("HOME");
  EXPECT_EQ(ResolveHomeDir(bare.env()), ".");
  bare.Set("USERPROFILE", "/profile");
  EXPECT_EQ(ResolveHomeDir(bare.env()), "/profile");
}

}  // namespace
}  // namespace registrymanager
