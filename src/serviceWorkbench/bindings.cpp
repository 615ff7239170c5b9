// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Field;
using servicekit::Records;
using R = base::Result<Json>;

// Anything but an array reads as an empty list, so a call with missing or mistyped entries sets an
// empty history.
std::vector<ConversationEntry> Entries(const Json& given) {
  std::vector<ConversationEntry> out;
  if (!given.is_array()) return out;
  for (const Json& item : given)
    out.push_back(ConversationEntry::FromJson(item));
  return out;
}

// kFields pairs each name used by page script with the member that receives it. The argument
// structs below follow the same pattern, so a new argument needs both a member and an entry in the
// tuple.
struct ModelArgs {
  std::string provider;
  std::string model;
  static constexpr auto kFields =
      std::tuple{Field("provider", &ModelArgs::provider), Field("model", &ModelArgs::model)};
};

struct ToolsArgs {
  std::vector<std::string> names;
  static constexpr auto kFields = std::tuple{Field("names", &ToolsArgs::names)};
};

struct SourceArgs {
  std::string source;
  static constexpr auto kFields = std::tuple{Field("source", &SourceArgs::source)};
};

struct InputArgs {
  std::string text;
  servicekit::Rest attachments;
  static constexpr auto kFields =
      std::tuple{Field("text", &InputArgs::text), Field("attachments", &InputArgs::attachments)};
};

struct ReasonArgs {
  std::string reason;
  static constexpr auto kFields = std::tuple{Field("reason", &ReasonArgs::reason)};
};

struct OutputArgs {
  std::string html;
  static constexpr auto kFields = std::tuple{Field("html", &OutputArgs::html)};
};

struct HistoryArgs {
  // Held as raw JSON so that Entries can decide what to do with a value that is not a list.
  Json entries;
  static constexpr auto kFields = std::tuple{Field("entries", &HistoryArgs::entries)};
};

struct ImageArgs {
  std::string data;  // Base64
  std::string mime_type;
  // The page's spelling is "mimeType", while the member is mime_type; the text in Field is the
  // contract with page script.
  static constexpr auto kFields =
      std::tuple{Field("data", &ImageArgs::data), Field("mimeType", &ImageArgs::mime_type)};
};

// Shared by three methods; GetPromptParameters and GetPromptText read the prompt alone and ignore
// args.
struct PromptArgs {
  std::string prompt;
  // Texts only; a missing or mistyped map reads as no arguments.
  std::map<std::string, std::string> args;
  static constexpr auto kFields =
      std::tuple{Field("prompt", &PromptArgs::prompt), Field("args", &PromptArgs::args)};
};

// A failed lookup passes its error on to the caller.
R Parameters(base::Result<std::vector<schemas::MCPToolParam>> params) {
  if (!params.ok()) return std::move(params).error();
  // Starting from an array makes a prompt without parameters answer [] and not null.
  Json out = Json::array();
  for (const auto& param : *params) {
    // The schema's to_json writes into an ordered object, so each parameter goes through one
    // before it joins the plain JSON list.
    base::OrderedJson one;
    schemas::to_json(one, param);
    out.push_back(Json(one));
  }
  return out;
}

}  // namespace

// Registers one handler per method; each turns the service's return value into a JSON result. The
// handlers hold a plain pointer to the service, so it must outlive the returned object.
platform::webview::BoundService BindWorkbenchService(WorkbenchService& service) {
  WorkbenchService* s = &service;
  servicekit::Binder b("WorkbenchService");
  b.Add("SetProviderModel",
        [s](const ModelArgs& a) { return Done(s->SetProviderModel(a.provider, a.model)); });
  // Methods without arguments take the raw JSON and ignore it, so extra input from the page does
  // no harm.
  b.Add("GetProviderSelection",
        [s](const Json&) -> R { return Json(s->GetProviderSelection().ToJson()); });
  b.Add("SetToolSelection",
        [s](const ToolsArgs& a) -> R { return Json(s->SetToolSelection(a.names)); });
  b.Add("GetToolInventory", [s](const Json&) -> R { return Records(s->GetToolInventory()); });
  b.Add("SetEntrySource",
        [s](const SourceArgs& a) -> R { return Json(s->SetEntrySource(a.source)); });
  b.Add("GetEntryContext", [s](const Json&) -> R { return Json(s->GetEntryContext().ToJson()); });
  b.Add("GetFlowContext", [s](const Json&) -> R { return Json(s->GetFlowContext().ToJson()); });
  // The attachments are converted first, and the outcome goes back to the page as its name in
  // text.
  b.Add("Input", [s](const InputArgs& a) -> R {
    return Json(std::string(
        InputOutcomeName(s->Input(a.text, flowactivity::AttachmentsOf(a.attachments.items)))));
  });
  // The service call returns nothing to report, so the page gets null, as with the other handlers
  // that return Json(nullptr).
  b.Add("CancelExecution", [s](const ReasonArgs& a) -> R {
    s->CancelExecution(a.reason);
    return Json(nullptr);
  });
  b.Add("CallbackOutput", [s](const OutputArgs& a) -> R {
    s->CallbackOutput(a.html);
    return Json(nullptr);
  });
  b.Add("GetActivityHistory", [s](const Json&) -> R { return Records(s->GetActivityHistory()); });
  b.Add("ClearActivityHistory", [s](const Json&) -> R {
    s->ClearActivityHistory();
    return Json(nullptr);
  });
  b.Add("GetConversationHistory",
        [s](const Json&) -> R { return Records(s->GetConversationHistory()); });
  // Done turns the returned status into the reply, so a refused history reaches the page as an
  // error.
  b.Add("SetConversationHistory",
        [s](const HistoryArgs& a) { return Done(s->SetConversationHistory(Entries(a.entries))); });
  b.Add("ClearConversationHistory", [s](const Json&) -> R {
    s->ClearConversationHistory();
    return Json(nullptr);
  });
  b.Add("SaveImage", [s](const ImageArgs& a) { return Done(s->SaveImage(a.data, a.mime_type)); });
  b.Add("ListPrompts", [s](const Json&) -> R { return Records(s->ListPrompts()); });
  b.Add("GetPromptParameters",
        [s](const PromptArgs& a) { return Parameters(s->GetPromptParameters(a.prompt)); });
  b.Add("GetPromptText",
        [s](const PromptArgs& a) { return servicekit::AsJson(s->GetPromptText(a.prompt)); });
  b.Add("GetPromptTextWithArgs", [s](const PromptArgs& a) {
    return servicekit::AsJson(s->GetPromptTextWithArgs(a.prompt, a.args));
  });
  b.AddDialogs(service.dialogs(), /*with_info=*/false);
  // Comes last, since it hands over everything registered above.
  return b.Take();
}

}  // namespace serviceWorkbench
