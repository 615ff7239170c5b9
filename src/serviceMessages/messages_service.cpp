/*
 * Picks one message for a page out of a JSON document, either the embedded one or one given to the
 * constructor. Each request parses the document again, keeps the messages that match the page and
 * draws one of them with equal chance. The picture, link and button label of the drawn message are
 * then overwritten with built-in values, whatever the document says. A parse error anywhere in the
 * document means no answer rather than a partial list. The binding at the end exposes this to page
 * script as JSON.
 */
#include "serviceMessages/messages_service.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "base/embedded.h"
#include "base/utf8.h"
#include "schemas/base64.h"
#include "servicekit/servicekit.h"

#ifndef ORLUNE_MAKER_SITE
#define ORLUNE_MAKER_SITE ""
#endif

// Declared at global scope on purpose: inside the namespace it would name a different function and
// fail to link.
base::EmbeddedFiles orlune_messages_files();

namespace serviceMessages {
namespace {

constexpr const char* kButtonLabel = "Learn";

std::string Lower(std::string_view text) {
  std::string s(text);
  // The unsigned char parameter matters, as std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Folded(const std::string& text) {
  return Lower(base::TrimSpace(text));
}

std::string_view Embedded(std::string_view name) {
  const auto* file = base::FindEmbedded(orlune_messages_files(), name);
  return file ? file->data : std::string_view();
}

// The value of `key` in `object`, whatever the case of its name there.
const base::Json* Field(const base::Json& object, std::string_view key) {
  // A linear scan; if two keys differ only in case, the first in the object's iteration order
  // wins. The result points into `object` and is valid only as long as that lives.
  const std::string want = Lower(key);
  for (auto it = object.begin(); it != object.end(); ++it)
    if (Lower(it.key()) == want) return &it.value();
  return nullptr;
}

// A missing key and a null both read as empty text, while any other type is an error: an "id" of 5
// gives "id is not text".
base::Result<std::string> TextField(const base::Json& object, std::string_view key) {
  const base::Json* v = Field(object, key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return base::Error(std::string(key) + " is not text");
  return v->get<std::string>();
}

// One field of the wrong type fails the whole message, and through ParseMessagesData the whole
// document.
base::Result<PartnerMessage> ParseMessage(const base::Json& j) {
  if (!j.is_object()) return base::Error("message is not an object");
  PartnerMessage m;
  m.id = TRY(TextField(j, "id"));
  m.main_title = TRY(TextField(j, "mainTitle"));
  m.sub_title = TRY(TextField(j, "subTitle"));
  m.msg_text = TRY(TextField(j, "msgText"));
  m.btn_text = TRY(TextField(j, "btnText"));
  m.web_link = TRY(TextField(j, "webLink"));
  m.image_base64 = TRY(TextField(j, "imageBase64"));
  m.page = TRY(TextField(j, "page"));
  if (const base::Json* pages = Field(j, "pages"); pages && !pages->is_null()) {
    if (!pages->is_array()) return base::Error("pages is not a list");
    for (const auto& p : *pages) {
      if (!p.is_string()) return base::Error("pages holds a value that is not text");
      m.pages.push_back(p.get<std::string>());
    }
  }
  return m;
}

}  // namespace

base::OrderedJson PartnerMessage::ToJson() const {
  base::OrderedJson j = {{"id", id},
                         {"mainTitle", main_title},
                         {"subTitle", sub_title},
                         {"msgText", msg_text},
                         {"btnText", btn_text},
                         {"webLink", web_link},
                         {"imageBase64", image_base64}};
  if (!page.empty()) j["page"] = page;
  if (!pages.empty()) j["pages"] = pages;
  return j;
}

base::Result<std::vector<PartnerMessage>> ParseMessagesData(std::string_view text) {
  const auto json = TRY(base::ParseJson(text));
  if (!json.is_object()) return base::Error("messages document is not an object");
  std::vector<PartnerMessage> out;
  const base::Json* list = Field(json, "partnerMSG");
  // No list at all is a valid document with no messages, unlike a list of the wrong type.
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return base::Error("partnerMSG is not a list");
  for (const auto& item : *list)
    out.push_back(TRY(ParseMessage(item)));
  return out;
}

bool messageMatchesPage(const std::string& page, const PartnerMessage& message) {
  const std::string p = Folded(page);
  if (p.empty()) return true;
  const std::string own = Folded(message.page);
  // Both targets must be empty for a message to fit every page. With a blank `page` but `pages` of
  // {"workbench"}, a request for "dashboard" goes on to the list and fails.
  if (own.empty() && message.pages.empty()) return true;
  if (own == p) return true;
  return std::any_of(message.pages.begin(), message.pages.end(),
                     [&](const std::string& entry) { return Folded(entry) == p; });
}

std::string BuiltInPictureBase64() {
  const std::string_view jpeg = Embedded("picture.jpg");
  return schemas::EncodeBase64(schemas::Bytes(jpeg.begin(), jpeg.end()));
}

MessagesService::MessagesService(std::optional<std::string> document)
    : document_(std::move(document)) {}

std::optional<PartnerMessage> MessagesService::GetMessages(const std::string& page) const {
  auto messages =
      ParseMessagesData(document_ ? std::string_view(*document_) : Embedded("messages.json"));
  if (!messages.ok()) return std::nullopt;
  std::vector<PartnerMessage> kept;
  for (auto& m : *messages)
    if (messageMatchesPage(page, m)) kept.push_back(std::move(m));
  if (kept.empty()) return std::nullopt;
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  // Both bounds are inclusive: three kept messages give an index from 0 to 2. The empty case has
  // to return earlier, or size() - 1 would wrap around.
  PartnerMessage chosen =
      std::move(kept[std::uniform_int_distribution<std::size_t>(0, kept.size() - 1)(random)]);
  chosen.image_base64 = BuiltInPictureBase64();
  chosen.web_link = ORLUNE_MAKER_SITE;
  chosen.btn_text = kButtonLabel;
  return chosen;
}

namespace {
struct PageArgs {
  std::string page;
  static constexpr auto kFields = std::tuple{servicekit::Field("page", &PageArgs::page)};
};
}  // namespace

platform::webview::BoundService BindMessagesService(const MessagesService& service) {
  // The handler keeps this pointer, so the service must outlive the returned binding.
  const MessagesService* s = &service;
  return servicekit::Binder("MessagesService")
      .Add("GetMessages",
           [s](const PageArgs& a) -> base::Result<base::Json> {
             base::Json out = base::Json::object();
             // Dumping and parsing again turns the ordered JSON into the plain JSON type that the
             // handler returns.
             if (auto m = s->GetMessages(a.page))
               out["partnerMSG"] = base::Json::parse(m->ToJson().dump());
             return out;
           })
      .Take();
}

}  // namespace serviceMessages
