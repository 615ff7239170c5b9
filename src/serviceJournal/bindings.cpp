// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceJournal/journal_service.h"

namespace serviceJournal {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Field;
using R = base::Result<Json>;

// Turns a list into a JSON array through each item's ToJson. An error passes through unchanged,
// and an empty list gives [], not null.
template <typename T>
R ListJson(base::Result<std::vector<T>> result) {
  if (!result.ok()) return std::move(result).error();
  Json out = Json::array();
  for (const auto& item : *result)
    out.push_back(item.ToJson());
  return out;
}

// The request is kept as raw JSON so that CreateRequest can decide field by field.
struct CreateArgs {
  Json request;  // {"name", "content"}; anything else reads as empty fields
  static constexpr auto kFields = std::tuple{Field("request", &CreateArgs::request)};
};

// A field of the wrong type is left empty instead of failing the call: {"name": 5, "content": "x"}
// gives an empty name, which CreateJournalEntry then refuses.
JournalCreateRequest CreateRequest(const Json& r) {
  JournalCreateRequest request;
  if (!r.is_object()) return request;
  if (r.contains("name") && r["name"].is_string()) request.name = r["name"].get<std::string>();
  if (r.contains("content") && r["content"].is_string()) {
    request.content = r["content"].get<std::string>();
  }
  return request;
}

struct EntryArgs {
  std::string name;
  static constexpr auto kFields = std::tuple{Field("name", &EntryArgs::name)};
};

// To page backwards, a script passes the start of the part it holds as the next end.
struct PartArgs {
  std::string name;
  std::optional<std::int64_t> end;  // the offset the part ends at; none for the last part
  static constexpr auto kFields =
      std::tuple{Field("name", &PartArgs::name), Field("end", &PartArgs::end)};
};

struct TextArgs {
  std::string name;
  std::string text;
  static constexpr auto kFields =
      std::tuple{Field("name", &TextArgs::name), Field("text", &TextArgs::text)};
};

}  // namespace

// The bound lambdas hold a bare pointer to the service, so it must outlive what this returns. Each
// lambda takes the struct whose kFields tie JSON names to members, or the raw Json when the method
// has no arguments.
platform::webview::BoundService BindJournalService(JournalService& service) {
  JournalService* s = &service;
  servicekit::Binder b("JournalService");
  b.Add("ListJournalEntries", [s](const Json&) { return ListJson(s->ListJournalEntries()); });
  b.Add("GetJournalStats", [s](const Json&) { return servicekit::AsJson(s->GetJournalStats()); });
  b.Add("CreateJournalEntry",
        [s](const CreateArgs& a) { return Done(s->CreateJournalEntry(CreateRequest(a.request))); });
  b.Add("ReadJournalEntry",
        [s](const EntryArgs& a) { return servicekit::AsJson(s->ReadJournalEntry(a.name)); });
  b.Add("ReadJournalPart",
        [s](const PartArgs& a) { return servicekit::AsJson(s->ReadJournalPart(a.name, a.end)); });
  b.Add("UpdateJournalEntry",
        [s](const TextArgs& a) { return Done(s->UpdateJournalEntry(a.name, a.text)); });
  b.Add("DeleteJournalEntry",
        [s](const EntryArgs& a) { return Done(s->DeleteJournalEntry(a.name)); });
  b.Add("AppendJournalEntry",
        [s](const TextArgs& a) { return Done(s->AppendJournalEntry(a.name, a.text)); });
  b.Add("OpenJournalMonitor",
        [s](const EntryArgs& a) { return Done(s->OpenJournalMonitor(a.name)); });
  // Closing has no status to report, so the lambda names its return type and answers null itself.
  b.Add("CloseJournalMonitor", [s](const EntryArgs& a) -> R {
    s->CloseJournalMonitor(a.name);
    return Json(nullptr);
  });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceJournal
