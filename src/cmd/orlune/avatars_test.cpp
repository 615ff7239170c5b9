// The page tree the application embeds carries the Studio's block avatars.
#include <gtest/gtest.h>

#include "cmd/orlune/app.h"

namespace orlune {
namespace {

TEST(EmbeddedPages, CarryTheBlockAvatars) {
  serviceStudio::StudioService studio({.frontend = FrontendFiles()});
  const auto icons = studio.GetAvailableIcons();
  ASSERT_EQ(icons.size(), 36u);
  EXPECT_EQ(icons.front().id, "Accountant");
  EXPECT_EQ(icons.front().image_url, "/assets/blockAvatars/Accountant.jpg");
  const auto* chef = base::FindEmbedded(FrontendFiles(), "assets/blockAvatars/Chef.jpg");
  ASSERT_NE(chef, nullptr);
  EXPECT_TRUE(chef->data.starts_with("\xFF\xD8\xFF"));
}

}  // namespace
}  // namespace orlune
