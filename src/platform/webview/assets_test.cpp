/*
 * Checks the asset lookup against a small made-up file tree: how the root is chosen, how request
 * paths resolve, when a miss gets the not-found page, and how types follow extensions. Most tests
 * build a server over the same shared files, while the type checks call MimeType directly.
 */
#include "platform/webview/assets.h"

#include <gtest/gtest.h>

#include <array>

namespace platform::webview {
namespace {

// The root comes out as "dist/", which leaves "secret.txt" above it as the file no request may
// reach. "dist/themes/" has no index, so "/themes" is a miss.
const std::array<base::EmbeddedFile, 7> kFiles = {{
    {"secret.txt", "outside the page tree"},
    {"dist/index.html", "<p>index</p>"},
    {"dist/studio.html", "<p>studio</p>"},
    {"dist/themes/dark/theme.css", "body{}"},
    {"dist/a b.css", "p{}"},
    {"dist/sub/index.html", "<p>sub</p>"},
    {"dist/fonts/Inter-Medium.ttf", "ttf"},
}};

TEST(AssetServer, RootIsTheFolderNearestTheTopThatHoldsIndexHtml) {
  EXPECT_EQ(AssetServer(kFiles).root(), "dist/");
  // The nested index is listed first, so taking the first match would give "a/" and fail.
  const std::array<base::EmbeddedFile, 2> top = {{{"a/index.html", ""}, {"index.html", ""}}};
  EXPECT_EQ(AssetServer(top).root(), "");
}

TEST(AssetServer, ResolvesRequestPaths) {
  const AssetServer server(kFiles);
  struct Case {
    const char* request;
    const char* file;  // nullptr: not found
  };
  // The "%2e%2e" case shows that decoding comes before cleaning: it turns into "..", folds away at
  // the top, and the lookup is for "dist/secret.txt", which does not exist.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/studio", "studio.html"},
      {"/studio.html?theme=dark#top", "studio.html"},
      {"/themes/dark/theme.css", "themes/dark/theme.css"},
      {"/a%20b.css", "a b.css"},
      {"/sub/", "sub/index.html"},
      {"//themes/./dark/../dark/theme.css", "themes/dark/theme.css"},
      {"/../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/../../dist/index.html", nullptr},  // paths start at the root, whatever climbs
      {"/missing.css", nullptr},
      {"/themes", nullptr},
      {"/studio.css", nullptr},  // only extensionless paths fall back to ".html"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto asset = server.Find(c.request);
    if (!c.file) {
      EXPECT_FALSE(asset.has_value());
      continue;
    }
    // Ends the test here on a miss, since the next line reads through the optional.
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->path, c.file);
  }
  EXPECT_EQ(server.Find("/studio")->data, "<p>studio</p>");
  EXPECT_EQ(server.Find("/studio")->mime, "text/html");
}

TEST(AssetServer, AMissingPageIsAnsweredWithTheNotFoundPage) {
  const AssetServer server(kFiles, "/studio.html");
  for (const char* page : {"/workbench", "/runflows.html?x=1", "/deep/er/page"}) {
    SCOPED_TRACE(page);
    // NotFound does not check this itself, so the test first makes sure that the page really is a
    // miss.
    ASSERT_FALSE(server.Find(page).has_value());
    const auto answer = server.NotFound(page);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, "studio.html");
    EXPECT_EQ(answer->mime, "text/html");
  }
  // Other files stay plain misses, and so does every miss without a not-found page.
  EXPECT_FALSE(server.NotFound("/missing.css").has_value());
  EXPECT_FALSE(server.NotFound("/logo.png").has_value());
  EXPECT_FALSE(AssetServer(kFiles).NotFound("/workbench").has_value());
  // A configured page that is not among the files gives no answer either.
  EXPECT_FALSE(AssetServer(kFiles, "/nowhere.html").NotFound("/workbench").has_value());
}

TEST(AssetServer, MimeTypesByExtension) {
  EXPECT_EQ(MimeType("a/b.HTML"), "text/html");
  EXPECT_EQ(MimeType("x.js"), "text/javascript");
  EXPECT_EQ(MimeType("fonts/Inter-Medium.ttf"), "font/ttf");
  EXPECT_EQ(MimeType("orluneICONS.json"), "application/json");
  EXPECT_EQ(MimeType("assets/loading.gif"), "image/gif");
  EXPECT_EQ(MimeType("noext"), "application/octet-stream");
  // The only dot is in the folder name, so it does not count as an extension.
  EXPECT_EQ(MimeType("dir.d/file"), "application/octet-stream");
}

}  // namespace
}  // namespace platform::webview
