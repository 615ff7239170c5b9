// serviceMessages — the short built-in list of messages from the Orlune team that some
// pages show in a card: one message a call, drawn at random among those meant for the
// asking page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"

namespace serviceMessages {

struct PartnerMessage {
  std::string id;
  std::string main_title;
  std::string sub_title;
  std::string msg_text;
  std::string btn_text;
  std::string web_link;
  std::string image_base64;
  std::string page;                // left out when empty
  std::vector<std::string> pages;  // left out when empty
  base::OrderedJson ToJson() const;
};

// Reads the messages document ({"partnerMSG": [...]}); keys match whatever their case.
base::Result<std::vector<PartnerMessage>> ParseMessagesData(std::string_view text);

// Whether `message` is meant for the page named `page`: every message for an empty page
// name, an untargeted message for every page, else a match of `page` or an entry of
// `pages`, trimmed and without regard to case.
bool messageMatchesPage(const std::string& page, const PartnerMessage& message);

// The picture every answer carries, as standard Base64.
std::string BuiltInPictureBase64();

class MessagesService {
 public:
  // `document` in place of the built-in one, for tests.
  explicit MessagesService(std::optional<std::string> document = std::nullopt);
  // One message for `page`, none when no message applies or the document does not read.
  // The answer's picture, link and button label are always the built-in ones.
  std::optional<PartnerMessage> GetMessages(const std::string& page) const;

 private:
  std::optional<std::string> document_;
};

// "MessagesService" with GetMessages bound for page script: {"partnerMSG": message},
// or {} when none applies.
platform::webview::BoundService BindMessagesService(const MessagesService& service);

}  // namespace serviceMessages
