/*
 * Checks the user and system lookups against files written for each test, so results don't depend
 * on who is logged in or which distribution runs the tests. SystemSources is the seam: it
 * redirects file paths and replaces the account and environment lookups. Tables of cases cover the
 * order of the sources and what happens when one is missing, empty or cut short. The last test
 * reads the real system and therefore checks little beyond caching and the fixed fields.
 */
#include "machineid/machineid.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>

#include "base/path.h"

namespace machineid {
namespace {

// Gives each test its own folder, made before the body and removed after it, so files of the same
// name in different tests don't collide.
class Fixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/machineid_test.XXXXXX";
    // mkdtemp fills in the X's of tmpl, so dir_ is copied from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view content) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(base::WriteFile(path, content, 0644).ok());
    return path;
  }
  // Builds a path without creating anything; it is missing only as long as the test hasn't passed
  // the same name to Write.
  std::string Missing(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// One utmp(5) record of the given type and user name (x86-64 layout).
std::string UtmpRecord(std::int16_t type, std::string_view user) {
  // Starting from zero bytes means a name shorter than 32 characters is followed by a zero.
  std::string r(384, '\0');
  // The type is stored low byte first: 7 becomes the bytes 07 00.
  r[0] = static_cast<char>(type & 0xff);
  r[1] = static_cast<char>((type >> 8) & 0xff);
  // Replaces as many bytes as it inserts, which keeps the record at 384 bytes. A 32-character name
  // fills offsets 44 to 75 and leaves no terminating zero.
  r.replace(44, std::min<std::size_t>(user.size(), 32), user.substr(0, 32));
  r.replace(8, 5, "pts/0");  // a line name, to show only offset 44 is read
  return r;
}

// Builds sources from plain values. The lambdas capture copies, so they stay valid after the
// arguments are gone.
SystemSources Sources(std::vector<std::string> utmp, std::optional<Account> account,
                      std::map<std::string, std::string> env) {
  SystemSources s;
  s.utmp_paths = std::move(utmp);
  s.lookup_account = [account] { return account; };
  s.getenv = [env](const char* name) -> std::optional<std::string> {
    // A variable set to "" is returned as an empty string, not as nullopt, which lets the cases
    // tell an empty variable from an unset one.
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
  return s;
}

// The login name differs from the names in the utmp records, so a test can see which source
// supplied the name.
const Account kRunning{"svc", "1001", "1002", "/home/svc"};

TEST_F(Fixtures, UtmpUserWinsAndTheRunningAccountFillsIds) {
  // In utmp(5) type 2 marks a boot and type 7 a user process. The name "reboot" must be passed
  // over for its type, and the empty name although its type fits.
  const std::string boot = UtmpRecord(2, "reboot");
  const std::string empty_user = UtmpRecord(7, "");
  const std::string full_name = UtmpRecord(7, std::string(32, 'x'));  // no terminating zero
  const struct {
    std::string content;
    std::string want;
  } cases[] = {
      {boot + empty_user + UtmpRecord(7, "alice") + UtmpRecord(7, "bob"), "alice"},
      {boot + full_name, std::string(32, 'x')},
      {UtmpRecord(7, "carol") + std::string(100, '\x07'), "carol"},
  };
  // The first case puts alice before bob to show that the earlier record wins; the last adds 100
  // stray bytes, less than a record, which must not disturb the result.
  for (const auto& c : cases) {
    auto path = Write("utmp", c.content);
    // The missing first path makes each case also show that the search moves on to the next file.
    auto user = CurrentLoggedInUser(Sources({Missing("var-run-utmp"), path}, kRunning, {}));
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->username, c.want);
    EXPECT_EQ(user->uid, "1001");
    EXPECT_EQ(user->gid, "1002");
    EXPECT_EQ(user->home_dir, "/home/svc");
  }
}

TEST_F(Fixtures, UsernameFallsBackToAccountThenUserThenLogname) {
  // The 383 trailing bytes are one short of a record, so they must not be taken for one.
  const std::string no_users =
      Write("utmp", UtmpRecord(2, "reboot") + UtmpRecord(7, "") + std::string(383, '\x07'));
  // Each row removes the better sources one by one. In the fourth the empty login name and the
  // empty USER are both passed over and LOGNAME gives "l", while the uid still comes from the
  // account.
  const struct {
    std::vector<std::string> utmp;
    std::optional<Account> account;
    std::map<std::string, std::string> env;
    const char* want;  // nullptr: no name found
  } cases[] = {
      {{no_users}, kRunning, {{"USER", "u"}}, "svc"},
      {{Missing("none")}, kRunning, {}, "svc"},
      {{no_users}, std::nullopt, {{"USER", "u"}, {"LOGNAME", "l"}}, "u"},
      {{no_users}, Account{"", "5", "6", ""}, {{"USER", ""}, {"LOGNAME", "l"}}, "l"},
      {{}, std::nullopt, {}, nullptr},
  };
  for (const auto& c : cases) {
    auto user = CurrentLoggedInUser(Sources(c.utmp, c.account, c.env));
    if (c.want == nullptr) {
      ASSERT_FALSE(user.ok());
      EXPECT_EQ(user.error().message(), "could not determine current username");
      continue;
    }
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_EQ(user->username, c.want);
    // Without an account the name can still be found, but the ids stay empty.
    EXPECT_EQ(user->uid, c.account ? c.account->uid : "");
  }
  // A file that reads but holds no user gives a different error from files that can't be read.
  auto none = LinuxLoggedInUser({no_users});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "unable to determine logged-in user from system session data");
  auto unreadable = LinuxLoggedInUser({Missing("a"), Missing("b")});
  ASSERT_FALSE(unreadable.ok());
  // With two unreadable paths the error must name the first, so the later failure doesn't replace
  // it.
  EXPECT_NE(unreadable.error().message().find(Missing("a")), std::string::npos)
      << "the first read error: " << unreadable.error().message();
}

TEST(CurrentUserJson, LeavesEmptyIdsOut) {
  // The unset home folder is left out as well, not just the two ids.
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(CurrentUser{.username = "a"})),
            R"({"username":"a"})");
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(CurrentUser{"a", "1", "2", "/h"})),
            R"({"username":"a","uid":"1","gid":"2","homeDir":"/h"})");
}

TEST(ParseKeyValues, QuotesAndRepeatsAndEqualsSigns) {
  // The carriage return after PRETTY stays out of the value because the closing quote ends the
  // match. INDENTED loses its leading spaces because a key starts at a word boundary.
  auto v = ParseKeyValues(
      "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID='12'\nID=later\nA=B=C\n"
      "PRETTY=\"x\"\r\nBARE=\n  INDENTED=yes\n");
  EXPECT_EQ(v["NAME"], "Debian GNU/Linux");
  EXPECT_EQ(v["ID"], "later") << "a repeated key takes the later value";
  EXPECT_EQ(v["VERSION_ID"], "'12'") << "single quotes stay";
  EXPECT_EQ(v["A=B"], "C") << "the key runs to the last equals sign";
  EXPECT_EQ(v["PRETTY"], "x");
  EXPECT_EQ(v["BARE"], "");
  EXPECT_EQ(v["INDENTED"], "yes");
}

TEST_F(Fixtures, OsReleaseFirstThenLsbReleaseFillsTheGaps) {
  const std::string os_release = Write("os-release",
                                       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                       "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
  const std::string lsb = Write("lsb-release",
                                "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
                                "DISTRIB_DESCRIPTION=\"Ubuntu 22.04 LTS\"\n");
  const std::string wsl = Write("version-wsl", "Linux version 5.15.90.1-Microsoft-standard-WSL2\n");
  const std::string plain = Write("version", "Linux version 6.1.0-18-amd64\n");

  // The first row gets "jammy" from the lsb file because this os-release has no VERSION_CODENAME;
  // its other fields are already filled and stay Debian's. The WSL suffix appears on a name from
  // os-release but not on one from lsb-release, as the second and third rows show. The
  // architecture in want is blank because it isn't compared.
  const struct {
    std::string os_release, lsb_release, proc_version;
    OSInfo want;
    bool error;
  } cases[] = {
      {os_release,
       lsb,
       plain,
       {"linux", "", "debian", "Debian GNU/Linux", "jammy", "12", "", false},
       false},
      {os_release,
       Missing("lsb"),
       wsl,
       {"linux", "", "debian", "Debian GNU/Linux (WSL)", "", "12", "", true},
       false},
      {Missing("os"),
       lsb,
       wsl,
       {"linux", "", "Ubuntu", "Ubuntu 22.04 LTS", "jammy", "22.04", "", true},
       false},
      {Missing("os"), Missing("lsb"), Missing("v"), {"linux", "", "", "", "", "", "", false}, true},
  };
  for (const auto& c : cases) {
    SystemSources s;
    s.os_release = c.os_release;
    s.lsb_release = c.lsb_release;
    s.proc_version = c.proc_version;
    auto [info, status] = GetOSInfoLinux(s);
    EXPECT_EQ(info.family, "linux");
    // The value depends on the build target, so the table can't fix one.
    EXPECT_FALSE(info.architecture.empty());
    EXPECT_EQ(info.id, c.want.id);
    EXPECT_EQ(info.name, c.want.name);
    EXPECT_EQ(info.codename, c.want.codename);
    EXPECT_EQ(info.version, c.want.version);
    EXPECT_EQ(info.build, "");
    EXPECT_EQ(info.is_wsl, c.want.is_wsl);
    // The fields are compared in the failing case too: an OSInfo comes back even with an error
    // status.
    EXPECT_EQ(!status.ok(), c.error);
  }
}

TEST(SystemInfo, GatheredOnceFromTheRealSystem) {
  const OSInfo& info = CurrentOSInfo();
  // Equal addresses show that both calls return the same stored object, not merely equal values.
  EXPECT_EQ(&info, &CurrentOSInfo());
  EXPECT_EQ(info.family, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.architecture, "amd64");
#endif
  // Compares addresses without looking at the value, since a test machine may have no user name to
  // find.
  EXPECT_EQ(&LoggedInUser(), &LoggedInUser());
}

}  // namespace
}  // namespace machineid
