/*
 * Checks page matching, the fixed parts of an answer, the handling of unreadable documents, the
 * embedded data and the script binding. Most cases pass their own small document to the service;
 * the draw and picture tests read the embedded files, so they must be kept in step with those.
 */
#include "serviceMessages/messages_service.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/image/image.h"
#include "schemas/base64.h"

namespace serviceMessages {
namespace {

PartnerMessage Targeted(std::string page, std::vector<std::string> pages) {
  PartnerMessage m;
  m.page = std::move(page);
  m.pages = std::move(pages);
  return m;
}

TEST(MessagesTest, PageMatching) {
  struct Case {
    std::string asked;
    PartnerMessage message;
    bool match;
  };
  // The cases cover trimming and case on both sides, a blank request that matches everything, a
  // blank target that fits every page, and a list entry that matches although `page` does not.
  const std::vector<Case> cases = {
      {"Dashboard ", Targeted("dashboard", {}), true},
      {"dashboard", Targeted(" DASHBOARD ", {}), true},
      {"workbench", Targeted("", {"workbench"}), true},
      {"dashboard", Targeted("", {"workbench"}), false},
      {"", Targeted("", {"workbench"}), true},
      {"  ", Targeted("runflows", {}), true},
      {"runflows", Targeted("  ", {}), true},
      {"RunFlows", Targeted("dashboard", {" runflows"}), true},
      {"studio", Targeted("dashboard", {"workbench", "runflows"}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageMatchesPage(c.asked, c.message), c.match)
        << "asked '" << c.asked << "' of page '" << c.message.page << "'";
}

TEST(MessagesTest, AnswerCarriesBuiltInPictureAndLabel) {
  // The single message targets one page, which makes the random draw certain. Its odd key case and
  // its own label, picture and link show what is read and what is replaced.
  const MessagesService service(R"({"PARTNERmsg": [{"ID": "x", "mainTitle": "Hi",
      "btnText": "Buy now", "imageBase64": "AAAA", "webLink": "http://127.0.0.1:9/elsewhere",
      "page": "dashboard"}]})");
  const auto m = service.GetMessages("Dashboard ");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->id, "x");  // keys read whatever their case
  EXPECT_EQ(m->main_title, "Hi");
  EXPECT_EQ(m->btn_text, "Learn");
  EXPECT_EQ(m->image_base64, BuiltInPictureBase64());
  EXPECT_NE(m->web_link, "http://127.0.0.1:9/elsewhere");
  EXPECT_FALSE(service.GetMessages("workbench").has_value());
}

TEST(MessagesTest, UnreadableDocumentAnswersNothing) {
  // In order: invalid JSON, a list of the wrong type, an item that is not an object, and a valid
  // but empty list.
  for (const std::string doc :
       {"not json", R"({"partnerMSG": "x"})", R"({"partnerMSG": [1]})", R"({"partnerMSG": []})"})
    EXPECT_FALSE(MessagesService(doc).GetMessages("dashboard").has_value()) << doc;
}

TEST(MessagesTest, BuiltInMessagesAllComeUp) {
  const MessagesService service;
  std::set<std::string> seen;
  // With two equally likely messages, 200 draws miss one with a chance of about 2 in 2^200, so the
  // test is stable in practice.
  for (int i = 0; i < 200; ++i) {
    const auto m = service.GetMessages("dashboard");
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->main_title.empty());
    EXPECT_FALSE(m->msg_text.empty());
    EXPECT_NE(m->msg_text.find("Orlune"), std::string::npos);
    seen.insert(m->id);
  }
  // Counts distinct ids, so adding or removing an embedded message for this page means changing
  // this number.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(MessagesTest, BuiltInPictureIsA500PixelJpeg) {
  const auto bytes = schemas::DecodeBase64(BuiltInPictureBase64());
  ASSERT_TRUE(bytes.ok());
  ASSERT_GT(bytes->size(), 2u);
  // FF D8 is the marker that opens every JPEG stream; the size check above makes both reads valid.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
  const auto picture = platform::image::Decode(*bytes);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 500);
  EXPECT_EQ(picture->height, 500);
}

TEST(MessagesTest, BoundAnswerLeavesOutTheMessageWhenNoneApplies) {
  const MessagesService none(R"({"partnerMSG": [{"id": "x", "page": "studio"}]})");
  const auto bound = BindMessagesService(none);
  ASSERT_EQ(bound.methods.size(), 1u);
  // The handler takes its arguments as a JSON array by position, here the page name alone.
  EXPECT_EQ(*bound.methods[0].second(base::Json::array({"dashboard"})), base::Json::object());
  const auto answer = bound.methods[0].second(base::Json::array({"studio"}));
  EXPECT_EQ((*answer)["partnerMSG"]["id"], "x");
  EXPECT_EQ((*answer)["partnerMSG"]["page"], "studio");
  EXPECT_FALSE((*answer)["partnerMSG"].contains("pages"));
}

}  // namespace
}  // namespace serviceMessages
