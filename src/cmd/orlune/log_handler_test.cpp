/*
 * Derives a chain of handlers from an empty root, then reads their lists to show that each step
 * adds to a copy, and finally passes a record through the last one.
 */
#include "cmd/orlune/log_handler.h"

#include <gtest/gtest.h>

namespace orlune {
namespace {

TEST(AuditLoggerHandler, DerivedHandlersCopyTheirListsAndEverythingIsDiscarded) {
  const auditLoggerHandler root;
  auto with_attrs = root.WithAttrs({{"component", "shell"}});
  auto grouped = with_attrs->WithGroup("window");
  // The handler between the two calls is released after this statement; the result keeps its own
  // lists.
  auto deeper = grouped->WithGroup("assets")->WithAttrs({{"path", "/x"}});

  const auto& g = dynamic_cast<const auditLoggerHandler&>(*deeper);
  // Asserted, since the indexing below needs both elements.
  ASSERT_EQ(g.attrs().size(), 2u);
  EXPECT_EQ(g.attrs()[0].key, "component");
  EXPECT_EQ(g.attrs()[1].key, "path");
  EXPECT_EQ(g.groups(), (std::vector<std::string>{"window", "assets"}));
  // The handlers it came from are unchanged.
  EXPECT_TRUE(root.attrs().empty());
  EXPECT_EQ(dynamic_cast<const auditLoggerHandler&>(*grouped).attrs().size(), 1u);
  EXPECT_EQ(dynamic_cast<const auditLoggerHandler&>(*grouped).groups().size(), 1u);

  for (auto level : {platform::webview::LogLevel::kDebug, platform::webview::LogLevel::kError})
    EXPECT_TRUE(deeper->Enabled(level));
  // The record repeats the handler's "path" key, and Handle still returns ok.
  EXPECT_TRUE(deeper
                  ->Handle({std::chrono::system_clock::now(),
                            platform::webview::LogLevel::kWarn,
                            "asset not found",
                            {{"path", "/missing"}}})
                  .ok());
}

}  // namespace
}  // namespace orlune
