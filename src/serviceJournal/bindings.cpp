// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceJournal/journal_service.h"

namespace serviceJournal {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::TextArg;
using R = base::Result<Json>;

template <typename T>
R ListJson(base::Result<std::vector<T>> result) {
  if (!result.ok()) return std::move(result).error();
  Json out = Json::array();
  for (const auto& item : *result)
    out.push_back(item.ToJson());
  return out;
}

// {"name", "content"}; anything else reads as empty fields.
JournalCreateRequest CreateArg(const Json& args) {
  JournalCreateRequest request;
  if (!args.is_array() || args.empty() || !args[0].is_object()) return request;
  const Json& r = args[0];
  if (r.contains("name") && r["name"].is_string()) request.name = r["name"].get<std::string>();
  if (r.contains("content") && r["content"].is_string()) {
    request.content = r["content"].get<std::string>();
  }
  return request;
}

// The optional offset a part ends at: a whole number, else none.
std::optional<std::int64_t> OffsetArg(const Json& args, std::size_t i) {
  if (!args.is_array() || args.size() <= i || !args[i].is_number_integer()) return std::nullopt;
  return args[i].get<std::int64_t>();
}

}  // namespace

platform::webview::BoundService BindJournalService(JournalService& service) {
  JournalService* s = &service;
  servicekit::Binder b("JournalService");
  b.Add("ListJournalEntries", [s](const Json&) { return ListJson(s->ListJournalEntries()); });
  b.Add("GetJournalStats", [s](const Json&) { return servicekit::AsJson(s->GetJournalStats()); });
  b.Add("CreateJournalEntry",
        [s](const Json& a) { return Done(s->CreateJournalEntry(CreateArg(a))); });
  b.Add("ReadJournalEntry",
        [s](const Json& a) { return servicekit::AsJson(s->ReadJournalEntry(TextArg(a, 0))); });
  b.Add("ReadJournalPart", [s](const Json& a) {
    return servicekit::AsJson(s->ReadJournalPart(TextArg(a, 0), OffsetArg(a, 1)));
  });
  b.Add("UpdateJournalEntry",
        [s](const Json& a) { return Done(s->UpdateJournalEntry(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("DeleteJournalEntry",
        [s](const Json& a) { return Done(s->DeleteJournalEntry(TextArg(a, 0))); });
  b.Add("AppendJournalEntry",
        [s](const Json& a) { return Done(s->AppendJournalEntry(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("OpenJournalMonitor",
        [s](const Json& a) { return Done(s->OpenJournalMonitor(TextArg(a, 0))); });
  b.Add("CloseJournalMonitor", [s](const Json& a) -> R {
    s->CloseJournalMonitor(TextArg(a, 0));
    return Json(nullptr);
  });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceJournal
