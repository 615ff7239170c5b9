// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Records;
using servicekit::TextArg;
using R = base::Result<Json>;

std::vector<ConversationEntry> EntriesArg(const Json& args) {
  std::vector<ConversationEntry> out;
  if (!args.is_array() || args.empty() || !args[0].is_array()) return out;
  for (const Json& item : args[0])
    out.push_back(ConversationEntry::FromJson(item));
  return out;
}

// Texts only; a missing or mistyped map reads as no arguments.
std::map<std::string, std::string> ArgsMap(const Json& args, std::size_t i) {
  std::map<std::string, std::string> out;
  if (!args.is_array() || args.size() <= i || !args[i].is_object()) return out;
  for (const auto& [key, value] : args[i].items())
    if (value.is_string()) out[key] = value.get<std::string>();
  return out;
}

R Parameters(base::Result<std::vector<schemas::MCPToolParam>> params) {
  if (!params.ok()) return std::move(params).error();
  Json out = Json::array();
  for (const auto& param : *params) {
    base::OrderedJson one;
    schemas::to_json(one, param);
    out.push_back(Json(one));
  }
  return out;
}

}  // namespace

platform::webview::BoundService BindWorkbenchService(WorkbenchService& service) {
  WorkbenchService* s = &service;
  servicekit::Binder b("WorkbenchService");
  b.Add("SetProviderModel",
        [s](const Json& a) { return Done(s->SetProviderModel(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("GetProviderSelection",
        [s](const Json&) -> R { return Json(s->GetProviderSelection().ToJson()); });
  b.Add("SetToolSelection",
        [s](const Json& a) -> R { return Json(s->SetToolSelection(servicekit::TextsArg(a, 0))); });
  b.Add("GetToolInventory", [s](const Json&) -> R { return Records(s->GetToolInventory()); });
  b.Add("SetEntrySource",
        [s](const Json& a) -> R { return Json(s->SetEntrySource(TextArg(a, 0))); });
  b.Add("GetEntryContext", [s](const Json&) -> R { return Json(s->GetEntryContext().ToJson()); });
  b.Add("Input", [s](const Json& a) -> R {
    s->Input(TextArg(a, 0), flowactivity::AttachmentArgs(a));
    return Json(nullptr);
  });
  b.Add("CancelExecution", [s](const Json& a) -> R {
    s->CancelExecution(TextArg(a, 0));
    return Json(nullptr);
  });
  b.Add("CallbackOutput", [s](const Json& a) -> R {
    s->CallbackOutput(TextArg(a, 0));
    return Json(nullptr);
  });
  b.Add("GetActivityHistory", [s](const Json&) -> R { return Records(s->GetActivityHistory()); });
  b.Add("ClearActivityHistory", [s](const Json&) -> R {
    s->ClearActivityHistory();
    return Json(nullptr);
  });
  b.Add("GetConversationHistory",
        [s](const Json&) -> R { return Records(s->GetConversationHistory()); });
  b.Add("SetConversationHistory",
        [s](const Json& a) { return Done(s->SetConversationHistory(EntriesArg(a))); });
  b.Add("ClearConversationHistory", [s](const Json&) -> R {
    s->ClearConversationHistory();
    return Json(nullptr);
  });
  b.Add("SaveImage",
        [s](const Json& a) { return Done(s->SaveImage(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("ListPrompts", [s](const Json&) -> R { return Records(s->ListPrompts()); });
  b.Add("GetPromptParameters",
        [s](const Json& a) { return Parameters(s->GetPromptParameters(TextArg(a, 0))); });
  b.Add("GetPromptText",
        [s](const Json& a) { return servicekit::AsJson(s->GetPromptText(TextArg(a, 0))); });
  b.Add("GetPromptTextWithArgs", [s](const Json& a) {
    return servicekit::AsJson(s->GetPromptTextWithArgs(TextArg(a, 0), ArgsMap(a, 1)));
  });
  b.AddDialogs(service.dialogs(), /*with_info=*/false);
  return b.Take();
}

}  // namespace serviceWorkbench
