/*
 * Keeps loaded flows open as sessions that take one message after another and report answers,
 * activity and status as named events. Input records the message on the caller's thread, then a
 * detached thread runs the turn, storing each answer in the conversation before emitting it. The
 * table's lock guards the map of sessions and the closing flag, while a session's own lock guards
 * its conversation, closed flag and run count. Events are emitted with neither lock held, so a
 * listener may call back in. Shutting down means closing first, which cancels the runs, and then
 * waiting for the input threads.
 */
#include "flowruns/interactive.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "flowactivity/render.h"
#include "flowruns/flow_files.h"
#include "flowruns/run_table.h"
#include "flowruns/trimmed.h"
#include "registrymanager/registries.h"
#include "workbench/flow_context.h"
#include "workbench/turn.h"

namespace flowruns {

base::Json InteractiveSessionInfo::ToJson() const {
  return {{"sessionId", session_id}, {"name", name}, {"path", path}};
}

base::Json InteractiveFlowContext::ToJson() const {
  return {{"providerModelPairs", provider_model_pairs}, {"tools", tools.ToJson()}};
}

// A user message carries its "attachments" list even when that is empty; a flow message has no
// such key. "cut" appears just when it is true, so a reader must take its absence as false.
base::Json InteractiveMessage::ToJson() const {
  base::Json out{{"role", role}, {"text", text}};
  if (role == "user") {
    base::Json list = base::Json::array();
    for (const Attached& a : attachments)
      list.push_back({{"type", a.type}, {"filename", a.filename}});
    out["attachments"] = std::move(list);
  }
  if (cut) out["cut"] = true;
  return out;
}

base::Json InteractiveConversation::ToJson() const {
  base::Json list = base::Json::array();
  for (const InteractiveMessage& m : messages)
    list.push_back(m.ToJson());
  return {{"messages", std::move(list)}, {"working", working}};
}

std::string InteractiveEventName(std::string_view kind, std::string_view session_id) {
  return "interactive." + std::string(kind) + "." + std::string(session_id);
}

// The ring is declared before the owner, so it exists by the time a line can reach CallbackOutput.
// The callbacks go in last, once every member is built, because they lead back to this object.
InteractiveSession::InteractiveSession(Emitter emit, std::string id,
                                       std::shared_ptr<flowmanager::Flow> flow, std::string name,
                                       std::string path, std::string stored_flow)
    : emit_(std::move(emit)),
      id_(std::move(id)),
      flow_(std::move(flow)),
      name_(std::move(name)),
      path_(std::move(path)),
      stored_flow_(std::move(stored_flow)),
      ring_(flowactivity::kRingCapacity),
      owner_(std::make_shared<flowactivity::Owner>(
          flowactivity::LineStyle::kSession,
          [this](const std::string& html) { CallbackOutput(html); })) {
  flowactivity::InstallFlowCallbacks(flow_.get(), owner_);
}

base::Status InteractiveSession::BeginInput(const std::string& text,
                                            const std::vector<InteractiveAttachment>& attachments) {
  InteractiveMessage message{.role = "user", .text = text};
  for (const InteractiveAttachment& a : attachments)
    message.attachments.push_back({a.type, a.filename.empty() ? a.type : a.filename});
  // The closed check, the stored message and the count share one lock, so a session that Close has
  // marked takes no further message.
  std::unique_lock lock(mu_);
  if (closed_) return base::Error("session is closed");
  if (!flow_) return base::Error("session has no flow");
  conversation_.push_back(std::move(message));
  // Counted here rather than on the input thread, so a Conversation read straight after Input
  // returns already says working. It is a count because inputs may overlap: with two begun and one
  // ended it is 1, and the session still works.
  ++running_;
  return base::Ok();
}

InteractiveConversation InteractiveSession::Conversation() const {
  std::shared_lock lock(mu_);
  return {conversation_, running_ > 0};
}

// The lock ends before Emit, so a listener that reads the Conversation on hearing the event gets
// the lock and finds this answer in it.
void InteractiveSession::Answered(std::string text, bool cut) {
  {
    std::unique_lock lock(mu_);
    conversation_.push_back({.role = "flow", .text = text, .cut = cut});
  }
  Emit(cut ? "cutoff" : "response", text);
}

bool InteractiveSession::closed() const {
  std::shared_lock lock(mu_);
  return closed_;
}

bool InteractiveSession::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    closed_ = true;
  }
  // A run may be reporting right now: muting silences it without touching the callbacks
  // its threads are calling.
  owner_->Mute();
  // Called with the lock released, since the run being cancelled still needs it to store cut-off
  // words and to lower the run count.
  if (flow_) flow_->CancelExecution();
  return true;
}

void InteractiveSession::Emit(std::string_view kind, const base::Json& data) const {
  if (emit_) emit_(InteractiveEventName(kind, id_), data);
}

void InteractiveSession::CallbackOutput(const std::string& html) {
  // One stamp serves both the ring and the event, so a line has the same time in History as it had
  // live.
  const std::string stamp = flowactivity::StampTime(std::chrono::system_clock::now());
  ring_.Append({html, "", stamp});
  Emit("activity", base::Json{{"html", html}, {"timestamp", stamp}});
}

// Needs a BeginInput that succeeded: that call checked the flow used here and raised the count
// lowered here. The events run from "working" through the turn's own to a closing status: "idle"
// after success, "cancelled" after a cancel, and "error" followed by "idle" after another failure.
void InteractiveSession::RunInput(const std::string& text,
                                  const std::vector<InteractiveAttachment>& attachments) {
  Emit("status", "working");
  const workbench::TurnSink sink{
      .activity = [this](const std::string& html) { CallbackOutput(html); },
      .response = [this](const std::string& markdown) { Answered(markdown, false); },
      .cut_off = [this](const std::string& words) { Answered(words, true); }};
  const base::Status turn = workbench::RunTurn(*flow_, text, attachments, sink);
  {
    // Ended before the window hears so: a window that asks then finds the run over.
    std::unique_lock lock(mu_);
    --running_;
  }
  if (!turn.ok()) {
    if (turn.error().Is(flowmanager::ErrFlowCanceled)) {
      Emit("status", "cancelled");
      return;
    }
    Emit("error", turn.error().message());
  }
  Emit("status", "idle");
}

InteractiveFlowContext InteractiveSession::FlowContext(
    const toolmanager::ToolManager& tools) const {
  InteractiveFlowContext out{workbench::ProviderModelPairs(*flow_), {}};
  // A stored form that doesn't parse leaves the tool offer empty; the model pairs, read from the
  // loaded flow, are still returned.
  if (auto document = flowmanager::ParseFlowDocument(stored_flow_); document.ok()) {
    out.tools = flowmanager::FlowToolOffer(*document, tools);
  }
  return out;
}

InteractiveSessions::InteractiveSessions(InteractiveSessionsOptions options)
    : options_(std::move(options)),
      load_(options_.load ? *options_.load : flowmanager::DefaultLoadServices()) {}

// The order matters: closing cancels the runs, and the wait then lets their detached threads
// finish while the table still exists.
InteractiveSessions::~InteractiveSessions() {
  CloseAll();
  WaitIdle();
}

registrymanager::Registries& InteractiveSessions::registries() const {
  return options_.registries != nullptr ? *options_.registries
                                        : registrymanager::DefaultRegistries();
}

// The caller shares ownership, so a session closed by another thread meanwhile stays valid in the
// caller's hands.
std::shared_ptr<InteractiveSession> InteractiveSessions::Find(const std::string& id) const {
  std::shared_lock lock(mu_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// Loading happens before the lock is taken, so a slow flow doesn't hold up the other sessions. As
// an example, " gene: chat " is trimmed to "gene: chat", and what follows the prefix is trimmed
// again to the name "chat".
base::Result<InteractiveSessionInfo> InteractiveSessions::Open(const std::string& raw) {
  const std::string path = Trimmed(raw);
  if (path.empty()) return base::Error("path is required");
  std::string text, name;
  if (path.starts_with(kGenePrefix)) {
    name = Trimmed(std::string_view(path).substr(kGenePrefix.size()));
    auto entry = GeneFlow(registries(), name);
    if (!entry) return base::Error("flow not found in registry: " + name);
    if (base::TrimSpace(entry->flow_data).empty()) {
      return base::Error("gene flow has no data: " + name);
    }
    text = entry->flow_data;
  } else {
    if (!IsFlowFileName(path)) return base::Error("not a flow file: " + path);
    text = TRY(ReadFlowFile(path));
  }
  auto flow = TRY(flowmanager::LoadFlowFromStringWithDir(text, "", load_));
  if (flow == nullptr) return base::Error("loaded flow is nil");
  // A gene flow goes by its registry name; a file flow by the name it gives itself or, when that
  // is blank, by its file name.
  if (name.empty()) name = Trimmed(flow->GetName());
  if (name.empty()) name = std::filesystem::path(path).filename().string();
  TRY(flow->SetTimeout(std::chrono::hours(100)));

  auto session = std::make_shared<InteractiveSession>(options_.emit, NewRunID(), std::move(flow),
                                                      name, path, std::move(text));
  {
    std::unique_lock lock(mu_);
    // Tested under the lock in which CloseAll sets the flag: a session is either in the map before
    // CloseAll collects the ids, or refused here.
    if (closing_) return base::Error("the Run Flows service is closing");
    sessions_[session->id()] = session;
  }
  return session->Info();
}

base::Result<InteractiveSessionInfo> InteractiveSessions::Info(const std::string& id) const {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  return session->Info();
}

base::Status InteractiveSessions::Check(const std::string& id) const {
  if (!Find(id)) return base::Error("session not found: " + id);
  return base::Ok();
}

base::Result<std::vector<flowactivity::ActivityEntry>> InteractiveSessions::History(
    const std::string& id) const {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  return session->History();
}

base::Result<InteractiveFlowContext> InteractiveSessions::FlowContext(const std::string& id) const {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  // The session's FlowContext dereferences the flow without a check of its own, so a null one is
  // turned away here.
  if (!session->flow()) return base::Error("session has no flow");
  return session->FlowContext(*load_.tools);
}

base::Result<InteractiveConversation> InteractiveSessions::Conversation(
    const std::string& id) const {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  return session->Conversation();
}

base::Status InteractiveSessions::Input(const std::string& id, const std::string& text,
                                        std::vector<InteractiveAttachment> attachments) {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  // Runs before the thread starts, so a closed session is reported to the caller directly, and it
  // must precede the move of the attachments below.
  TRY(session->BeginInput(text, attachments));
  // The wait-group token is taken on the caller's thread, so a WaitIdle that follows can't miss
  // this input. The captured session pointer keeps the session alive even after Close has erased
  // it from the map.
  std::thread([input = inputs_.Begin(), session, text, attachments = std::move(attachments)] {
    session->RunInput(text, attachments);
  }).detach();
  return base::Ok();
}

void InteractiveSessions::WaitIdle() {
  inputs_.Wait();
}

// The session stays open and can take another message afterwards.
base::Status InteractiveSessions::Cancel(const std::string& id) {
  auto session = Find(id);
  if (!session) return base::Error("session not found: " + id);
  if (auto flow = session->flow()) flow->CancelExecution();
  return base::Ok();
}

std::vector<InteractiveSessionInfo> InteractiveSessions::List() const {
  std::shared_lock lock(mu_);
  std::vector<InteractiveSessionInfo> out;
  for (const auto& [id, session] : sessions_)
    if (!session->closed()) out.push_back(session->Info());
  return out;
}

// Erasing under the lock means that of two callers closing one id, the second finds nothing and
// gets false. The session's own Close runs after the lock is released, so cancelling the flow
// doesn't block the table.
bool InteractiveSessions::Close(const std::string& id) {
  std::shared_ptr<InteractiveSession> session;
  {
    std::unique_lock lock(mu_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    session = std::move(it->second);
    sessions_.erase(it);
  }
  return session->Close();
}

void InteractiveSessions::CloseAll() {
  std::vector<std::string> ids;
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    // Ids are copied because Close takes this same lock and erases from this map. One that another
    // thread closes in between just yields false.
    for (const auto& [id, session] : sessions_)
      ids.push_back(id);
  }
  for (const auto& id : ids)
    (void)Close(id);
}

}  // namespace flowruns
