// The Servers page in the real main window of the real start-up (under Xvfb, see
// scripts/test.d/70-app): a server made and started through the page answers the official
// MCP client at the address the page shows, and is stopped and deleted through it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_rig.h"
#include "mcpservermanager/default_server.h"
#include "platform/webview/testing/snapshot.h"
#include "registrymanager/registries.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};

// A folder for what the helper programs write, apart from other runs beside this one.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / "orlune-servers-XXXXXX";
    if (!::mkdtemp(d.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return d;
  }();
  return dir;
}

// The tool names the official MCP client lists at `url`; an error names what failed.
base::Result<Json> ListToolsWithOfficialClient(const std::string& url) {
  const std::string out = ScratchDir() + "/tools.json";
  std::filesystem::remove(out);
  if (!pagetest::RunProgram(
          {"node", pagetest::SourceDir() + "/tests/e2e/mcp_list_tools.mjs", url, out}))
    return base::Error("the MCP client could not list the tools at " + url);
  return base::ParseJson(pagetest::ReadFile(out));
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

Json BuiltInToolNames() {
  return registrymanager::DefaultRegistries().tool_registry.With([](const auto& tools) {
    Json names = Json::array();
    for (const auto& [name, tool] : tools)
      names.push_back(name);
    return names;
  });
}

Json Sorted(Json list) {
  std::sort(list.begin(), list.end());
  return list;
}

std::string Row(const std::string& name) {
  return "[data-server=" + Json(name).dump() + "]";
}

class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenServersPage();
    ASSERT_TRUE(pagetest::FocusMainWindow());
  }
  void OpenServersPage() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/servers.html");
    ASSERT_EQ(page.WaitForPage("servers"), "servers");
    ASSERT_TRUE(page.WaitFor("document.querySelector(\"[data-server='Default']\")"));
  }
  // Focuses the element as a click would, for the keys that follow.
  void Focus(const std::string& selector) {
    ASSERT_TRUE(
        page.Run("document.querySelector(" + Json(selector).dump() + ").focus(); return true;")
            .ok());
    ASSERT_TRUE(page.WaitFor("document.activeElement === document.querySelector(" +
                             Json(selector).dump() + ")"));
  }

  // Types into the field with real keys and waits until the page has taken them all, so
  // that no key lands in the next field.
  void TypeInto(const std::string& selector, const std::string& text) {
    Focus(selector);
    ASSERT_TRUE(page.Type(text));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Json(selector).dump() +
                             ").value === " + Json(text).dump()));
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(ServersTest, DefaultAndTheInProcessLinkAreListedAndDefaultAnswersAtItsAddress) {
  // The tool manager links "Default" in process at start; its row leads.
  ASSERT_TRUE(page.WaitFor("document.querySelector('tbody tr').dataset.server === 'internal'"));
  EXPECT_EQ(page.Text(Row("internal") + " td:nth-child(2)"), "In process");
  EXPECT_EQ(*page.Run("return document.querySelectorAll(" + Json(Row("internal")).dump() +
                      " + ' [data-action]').length;"),
            0);
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll(" +
                      Json(Row("Default") + " [data-action]").dump() +
                      ")].map((b) => b.dataset.action);"),
            Json::array({"stop"}))
      << "Default cannot be deleted";
  const std::string url = page.Text(Row("Default") + " code");
  auto tools = ListToolsWithOfficialClient(url);
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  EXPECT_EQ(Sorted(*tools), Sorted(BuiltInToolNames()));
  EXPECT_EQ(page.Text(Row("Default") + " .or-server-tools"),
            std::to_string(BuiltInToolNames().size()));
}

TEST_F(ServersTest, ACreatedServerAnswersTheOfficialClientUntilStoppedAndThenGoes) {
  struct Case {
    std::string name;
    std::string transport;  // chosen with Down from the first, "http"
    std::string url_pattern;
  };
  const std::vector<Case> cases = {
      {"made-http", "http", R"(http://127\.0\.0\.1:(\d+)/mcp)"},
      {"made-sse", "sse", R"(http://127\.0\.0\.1:(\d+)/mcp/sse)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Typed in as a person would; port 0 lets the system choose a free one.
    TypeInto("input[name='name']", c.name);
    Focus("select[name='runMode']");
    if (c.transport != "http") ASSERT_TRUE(page.Key("Down"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(\"select[name='runMode']\").value === " +
                             Json(c.transport).dump()));
    TypeInto("input[name='address']", "127.0.0.1:0");
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Json(Row(c.name)).dump() + ")"));
    EXPECT_EQ(*page.Run("return document.querySelector(" + Json(Row(c.name)).dump() +
                        ").dataset.active;"),
              "false");
    EXPECT_EQ(page.Text(Row(c.name) + " .or-state"), "Stopped");

    ASSERT_TRUE(page.Click(Row(c.name) + " [data-action='start']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Json(Row(c.name)).dump() +
                             ").dataset.active === 'true'"));
    EXPECT_EQ(page.Text(Row(c.name) + " .or-state"), "Running");
    const std::string url = page.Text(Row(c.name) + " code");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex(c.url_pattern))) << url;
    const int port = std::stoi(m[1]);
    ASSERT_NE(port, 0) << "the shown address is the bound one";

    auto tools = ListToolsWithOfficialClient(url);
    ASSERT_TRUE(tools.ok()) << tools.error().message();
    EXPECT_EQ(Sorted(*tools), Sorted(BuiltInToolNames()));

    // The copy button puts the address on the display's clipboard.
    Focus(Row(c.name) + " [data-role='copy']");
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" +
                             Json(Row(c.name) + " [data-role='copy']").dump() +
                             ").textContent === 'Copied'"));
    const std::string clip = ScratchDir() + "/clipboard";
    ASSERT_TRUE(
        pagetest::RunProgram({"sh", "-c", "xclip -o -selection clipboard > '" + clip + "'"}));
    EXPECT_EQ(pagetest::ReadFile(clip), url);

    ASSERT_TRUE(page.Click(Row(c.name) + " [data-action='stop']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Json(Row(c.name)).dump() +
                             ").dataset.active === 'false'"));
    EXPECT_FALSE(Accepts(port)) << "stopped, the port is closed";

    ASSERT_TRUE(page.Click(Row(c.name) + " [data-action='delete']"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
    EXPECT_EQ(page.Text(".or-modal-message"), "Delete the MCP server '" + c.name + "'?");
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(page.WaitFor("!document.querySelector(" + Json(Row(c.name)).dump() + ")"));
  }
}

TEST_F(ServersTest, RefusalsOfTheServiceAreShown) {
  // A second server of a taken name: the service's own text, as a dialog.
  TypeInto("input[name='name']", "Default");
  ASSERT_TRUE(page.Key("Return"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(page.Text(".or-modal-message"), "MCP server 'Default' already exists.");
  ASSERT_TRUE(page.Key("Return"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal')"));
}

TEST_F(ServersTest, PageInBothThemes) {
  for (const auto& [theme, background] :
       std::vector<std::pair<std::string, platform::webview::Colour>>{{"dark", kDark},
                                                                      {"default", kBackground}}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(page.Run("OrluneTheme.set(" + Json(theme).dump() + "); return true;").ok());
    OpenServersPage();
    ASSERT_TRUE(
        page.WaitFor("getComputedStyle(document.querySelector('.or-server-list'))"
                     ".borderTopStyle === 'solid'"));
    const auto shot = page.Shot("servers-" + theme, ".or-server-list", background);
    EXPECT_TRUE(shot.ok()) << shot.error().message();
  }
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); });
  std::filesystem::remove_all(orlune::ScratchDir());
  return rc;
}
