/*
 * Presents an MCP server, reached over a byte stream or over HTTP, as a provider of tools, prompts
 * and resources. Opening one runs the handshake, lists once on the caller's thread and then starts
 * a thread that lists again at each period or when the server reports a change. Each listing is
 * converted to schema records and swapped in whole, so the getters answer from memory, while calls
 * go to the server through a copy of the session pointer. Three locks divide the work and are
 * never held together: one for the lists, one for the session pointer and one for the wake flags.
 * Closing empties the session pointer first, and later calls then fail with the tool-call error.
 */
#include "toolmanager/client_provider.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/mcp/client.h"
#include "schemas/error_record.h"
#include "toolmanager/event_log.h"
#include "toolmanager/task_progress.h"

namespace toolmanager {
namespace {

using base::Json;
namespace mcp = platform::mcp;

base::Error ToolCallFailed() {
  return base::Error(schemas::kToolCallFailed.Text());
}

// A missing key and a value of another kind both read as empty, so an odd entry in a server's
// listing gives a blank field and not a failed refresh.
std::string Text(const Json& object, const char* key) {
  const Json* v = base::FindKey(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Copies the parts that have the expected kind and drops the rest: with "required" as ["a", 1]
// only "a" is kept. A schema that is not an object gives an empty record.
schemas::MCPInputSchema InputSchema(const Json& schema) {
  schemas::MCPInputSchema out;
  if (!schema.is_object()) return out;
  if (const Json* defs = base::FindKey(schema, "$defs"); defs && defs->is_object()) {
    for (const auto& [k, v] : defs->items())
      out.defs[k] = v;
  }
  out.type = Text(schema, "type");
  if (const Json* props = base::FindKey(schema, "properties"); props && props->is_object()) {
    for (const auto& [k, v] : props->items())
      out.properties[k] = v;
  }
  if (const Json* req = base::FindKey(schema, "required"); req && req->is_array()) {
    for (const Json& r : *req) {
      if (r.is_string()) out.required.push_back(r.get<std::string>());
    }
  }
  // Taken as it stands, since this key may hold either a boolean or a schema.
  if (const Json* extra = base::FindKey(schema, "additionalProperties")) {
    out.additional_properties = *extra;
  }
  return out;
}

schemas::Tool ToolRecord(const Json& tool) {
  schemas::Tool out;
  out.type = "function";
  out.function.name = Text(tool, "name");
  out.function.description = Text(tool, "description");
  if (const Json* schema = base::FindKey(tool, "inputSchema"))
    out.function.parameters = InputSchema(*schema);
  // This text later decides in callToolWithMeta which way the tool is called; without it the tool
  // gets a plain call.
  if (const Json* execution = base::FindKey(tool, "execution"); execution && execution->is_object())
    out.task_support = Text(*execution, "taskSupport");
  return out;
}

schemas::Prompt PromptRecord(const Json& prompt) {
  schemas::Prompt out;
  out.name = Text(prompt, "name");
  out.description = Text(prompt, "description");
  const Json* args = base::FindKey(prompt, "arguments");
  out.parameters = promptArgumentsToInputSchema(args ? *args : Json());
  return out;
}

schemas::Resource ResourceRecord(const Json& resource, bool templated) {
  schemas::Resource out;
  out.name = Text(resource, "name");
  out.description = Text(resource, "description");
  out.mime_type = Text(resource, "mimeType");
  // Exactly one of the two fields is set, and CallResource relies on it: an empty uri sends it to
  // the template.
  if (templated)
    out.uri_template = Text(resource, "uriTemplate");
  else
    out.uri = Text(resource, "uri");
  return out;
}

bool isTaskAugmentedTool(const schemas::Tool& tool) {
  return tool.task_support == "optional" || tool.task_support == "required";
}

// The protocol result as the object callers get: "isError" only when true.
Json ResultObject(Json result) {
  // A result that is no object is replaced by an empty one, so callers can look up keys without
  // checking the kind first.
  if (!result.is_object()) return Json::object();
  if (auto it = result.find("isError"); it != result.end() && *it != true) result.erase(it);
  return result;
}

// A value's text for a prompt argument: texts unchanged, anything else as JSON.
std::string ArgumentText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::ToJsonText(value, base::HtmlEscape::kNo);
}

// The default text form of a value inside a URI.
std::string UriText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "<nil>";
  return base::ToJsonText(value, base::HtmlEscape::kNo);
}

// Whether the server's notice says that one of its lists changed.
bool IsListChanged(std::string_view method) {
  return method == "notifications/tools/list_changed" ||
         method == "notifications/prompts/list_changed" ||
         method == "notifications/resources/list_changed";
}

// Compares the lists as the server sent them, not the converted records, so a change in a field
// that the records leave out counts as a change too.
bool SameLists(const mcp::ServerLists& a, const mcp::ServerLists& b) {
  return a.tools == b.tools && a.prompts == b.prompts && a.resources == b.resources &&
         a.resource_templates == b.resource_templates;
}

// What wakes the refresh task: a server's notice of a changed list, or the end. Shared
// with the session's notification handler, which may outlive the provider.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  // A flag and not a count: notices that arrive before the next listing are all answered by that
  // one listing.
  bool relist = false;
  bool stopping = false;
};

class ClientProvider final : public MCPProvider {
 public:
  // The handler holds its own share of the wake state and no pointer to the provider, so a notice
  // that arrives after the provider is gone still touches live memory.
  ClientProvider(std::string name, bool internal, std::unique_ptr<mcp::Client> client,
                 ClientProviderOptions options)
      : name_(std::move(name)),
        internal_(internal),
        client_(std::move(client)),
        options_(std::move(options)) {
    // The notice arrives on the session's reading thread, which must not wait for a
    // listing: it only wakes the refresh task.
    client_->SetNotificationHandler([wake = wake_](const mcp::Message& message) {
      if (!IsListChanged(message.method)) return;
      {
        // The flag is set under the mutex because the refresh task tests it under the same one;
        // otherwise a notice could fall between the test and the sleep and wake nobody.
        std::lock_guard lock(wake->mu);
        wake->relist = true;
      }
      wake->cv.notify_all();
    });
  }

  ~ClientProvider() override { Close(); }

  // Kept apart from the constructor so that Open can finish the first listing before the thread
  // exists. Call it once: assigning over a running std::thread ends the program.
  void StartScheduler() {
    scheduler_ = std::thread([this] { Scheduler(); });
  }

  // Lists everything afresh; true when a list differs from the one before.
  base::Result<bool> RefreshCapabilities() {
    // The copy keeps the client alive through the listing even if Close empties client_ meanwhile.
    std::shared_ptr<mcp::Client> client = Session();
    if (!client) {
      LogToolEvent("error", "failed to refresh capabilities: client is nil");
      return base::Error::Wrap("failed to refresh capabilities", ToolCallFailed());
    }
    // The listings run beside the calls in progress; only the swap of the lists is
    // exclusive, so a refresh never holds a call up behind it.
    auto [ctx, cancel] = ListingContext();
    // Taken before the listing, as the state that the new lists are compared with at the end.
    const std::shared_ptr<const mcp::ServerLists> before = client->lists();
    auto listed = client->RefreshLists(ctx);
    // Releases the timeout on both outcomes, before the early return. On a failure the provider
    // keeps the lists it had, since nothing has been swapped yet.
    cancel();
    if (!listed.ok()) return base::Error::Wrap("failed to list tools", std::move(listed).error());
    const mcp::ServerLists& lists = **listed;
    std::vector<schemas::Tool> tools;
    for (const Json& t : lists.tools)
      tools.push_back(ToolRecord(t));
    std::vector<schemas::Prompt> prompts;
    for (const Json& p : lists.prompts)
      prompts.push_back(PromptRecord(p));
    std::vector<schemas::Resource> resources;
    for (const Json& r : lists.resources)
      resources.push_back(ResourceRecord(r, false));
    // Templates join the plain resources in one list, after them; a caller tells them apart by
    // which of uri and uri_template is filled.
    for (const Json& r : lists.resource_templates)
      resources.push_back(ResourceRecord(r, true));
    // All conversion is done by now, so readers wait only for three pointer assignments. The three
    // lists change under one lock, but each getter locks by itself, so two getter calls in a row
    // may see different refreshes.
    std::unique_lock lock(ClientLock);
    Tools = std::make_shared<const std::vector<schemas::Tool>>(std::move(tools));
    Prompts = std::make_shared<const std::vector<schemas::Prompt>>(std::move(prompts));
    Resources = std::make_shared<const std::vector<schemas::Resource>>(std::move(resources));
    return !SameLists(*before, lists);
  }

  std::string GetName() const override { return name_; }
  bool IsInternal() const override { return internal_; }
  // Returns a copy made under the shared lock, so the caller may keep it through later refreshes,
  // and several readers can copy at once.
  std::vector<schemas::Tool> GetTools() const override {
    std::shared_lock lock(ClientLock);
    return *Tools;
  }
  std::vector<schemas::Prompt> GetPrompts() const override {
    std::shared_lock lock(ClientLock);
    return *Prompts;
  }
  std::vector<schemas::Resource> GetResources() const override {
    std::shared_lock lock(ClientLock);
    return *Resources;
  }

  base::Result<Json> CallTool(const base::ContextPtr& ctx, const schemas::Tool& tool,
                              const Json& arguments) override {
    // The empty object stands for no metadata; callToolWithMeta turns it into null before the
    // client sees it.
    return callToolWithMeta(ctx, tool, Json::object(), arguments);
  }

  base::Result<Json> CallToolInternal(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                      const Json& metadata, const Json& arguments) override {
    return callToolWithMeta(ctx, tool, metadata, arguments);
  }

  // Prompt arguments travel as texts, so {"n": 5, "s": "x"} is sent as "5" and "x". Arguments that
  // are not an object are taken as none. The call takes no context from its caller and does not
  // apply options_.timeout.
  base::Result<Json> CallPrompt(const schemas::Prompt& prompt, const Json& arguments) override {
    std::shared_ptr<mcp::Client> client = Session();
    if (!client) return base::Error::Wrap("failed to call prompt " + prompt.name, ToolCallFailed());
    mcp::PromptArguments text;
    if (arguments.is_object()) {
      for (const auto& [k, v] : arguments.items())
        text[k] = ArgumentText(v);
    }
    auto result = client->GetPrompt(base::Background(), prompt.name, text);
    if (!result.ok())
      return base::Error::Wrap("failed to call prompt " + prompt.name, std::move(result).error());
    return std::move(*result);
  }

  base::Result<Json> CallResource(const schemas::Resource& resource,
                                  const Json& arguments) override {
    std::shared_ptr<mcp::Client> client = Session();
    if (!client) return base::Error::Wrap("failed to read resource", ToolCallFailed());
    std::string uri = resource.uri;
    if (uri.empty() && !resource.uri_template.empty())
      uri = expandURITemplate(resource.uri_template, arguments);
    if (uri.empty()) return base::Error("resource requires uri or uri_template");
    auto result = client->ReadResource(base::Background(), uri);
    if (!result.ok())
      return base::Error::Wrap("failed to read resource " + uri, std::move(result).error());
    return std::move(*result);
  }

  // The order matters: the pointer is emptied first so that new calls fail at once, then the
  // thread is told to stop and joined, and the session is closed last, so a listing in progress
  // finishes before its session goes. A second call finds no client and no thread to join, and
  // does nothing more.
  void Close() override {
    std::shared_ptr<mcp::Client> client;
    {
      std::lock_guard lock(scheduler_mu_);
      client = std::move(client_);
    }
    {
      std::lock_guard lock(wake_->mu);
      wake_->stopping = true;
    }
    wake_->cv.notify_all();
    // on_change runs on the refresh thread and may itself lead here; a thread cannot join itself,
    // so in that case the loop ends on its own when it next sees stopping.
    if (scheduler_.joinable() && scheduler_.get_id() != std::this_thread::get_id())
      scheduler_.join();
    if (client) client->Close();
  }

 private:
  // Hands out a share of the session under a short lock. Callers work on that share with the lock
  // released, so a slow call holds up neither other calls nor the emptying of the pointer in
  // Close.
  std::shared_ptr<mcp::Client> Session() const {
    std::lock_guard lock(scheduler_mu_);
    return client_;
  }

  std::pair<base::ContextPtr, base::CancelFunc> ListingContext() const {
    // A timeout of zero or less means no limit. The cancel function is then an empty action, so
    // the caller can call it in either case.
    if (options_.timeout.count() <= 0) return {base::Background(), [] {}};
    return base::WithTimeout(base::Background(), options_.timeout);
  }

  base::Result<Json> callToolWithMeta(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                      const Json& metadata, const Json& arguments) {
    const std::string& name = tool.function.name;
    std::shared_ptr<mcp::Client> client = Session();
    if (!client) return base::Error::Wrap("failed to call tool " + name, ToolCallFailed());
    // Normalises both inputs: metadata that is empty or not an object becomes null, and arguments
    // that are not an object, null included, become {}.
    const Json meta = metadata.is_object() && !metadata.empty() ? metadata : Json();
    const Json args = arguments.is_object() ? arguments : Json::object();
    // Tools that merely allow tasks take this path as well as those that require them. Its errors
    // go back unchanged, while those of the plain call below gain the "failed to call tool"
    // prefix.
    if (isTaskAugmentedTool(tool)) {
      mcp::TaskProgressCallback progress;
      // Progress is passed on only if the caller put a sink into the context; otherwise the
      // callback stays empty. The sink is moved into the callback, which then owns it.
      if (auto sink = taskProgressSinkFromContext(ctx)) {
        progress = [sink = std::move(*sink)](const mcp::TaskProgressUpdate& u) {
          sink({u.task_id, u.tool_name, u.status, u.message});
        };
      }
      auto result = client->CallTaskAugmentedTool(ctx, name, args, meta, progress);
      if (!result.ok()) return std::move(result).error();
      return ResultObject(std::move(*result));
    }
    auto result = client->CallTool(ctx, name, args, meta);
    if (!result.ok())
      return base::Error::Wrap("failed to call tool " + name, std::move(result).error());
    return ResultObject(std::move(*result));
  }

  // Lists again at every period and on the server's notice; a change goes to on_change, with
  // no lock held. A notice after a quiet spell is listed at once; after a listing that took d
  // the next waits nine times d, so that in a stream of notices (a hundred genes registering at
  // start-up, each a notice) listing takes at most a tenth of the time: a few listings of the
  // whole list instead of one per notice, the last notice always listed.
  void Scheduler() {
    using Clock = std::chrono::steady_clock;
    constexpr int kListingShare = 10;
    // Starts at the clock's epoch, which has passed, so the first listing is not held back.
    Clock::time_point earliest;
    std::unique_lock lock(wake_->mu);
    for (;;) {
      // The result is not needed: the end of the period, a notice and a stop all go on to the next
      // wait, which sorts out the stop.
      wake_->cv.wait_for(lock, options_.refresh_period,
                         [this] { return wake_->stopping || wake_->relist; });
      // Waits out the pause owed after the last listing. Only a stop can cut it short; notices
      // that come meanwhile just set relist.
      if (wake_->cv.wait_until(lock, earliest, [this] { return wake_->stopping; })) return;
      // Cleared after the pause but before the listing. Notices from the pause are covered by the
      // listing that follows, while one that arrives during it sets the flag again and brings
      // another. Clearing it afterwards could lose that last change.
      wake_->relist = false;
      // Listing and on_change run unlocked, so the session's reading thread can post a notice and
      // Close can set stopping in the meantime.
      lock.unlock();
      const Clock::time_point began = Clock::now();
      auto changed = RefreshCapabilities();
      const Clock::time_point ended = Clock::now();
      // A listing of 200 ms sets the next one at least 1800 ms after its end, so it fills 0.2 s of
      // every 2 s. Failed listings are spaced in the same way.
      earliest = ended + (kListingShare - 1) * (ended - began);
      // A failure is only logged; the old lists stay and the loop tries again at the next period
      // or notice.
      if (!changed.ok()) {
        LogToolEvent("error", "failed to refresh capabilities",
                     {"error", changed.error().message()});
      } else if (*changed && options_.on_change) {
        options_.on_change();
      }
      lock.lock();
    }
  }

  const std::string name_;
  // True for a provider opened over a byte stream, false for one opened over HTTP.
  const bool internal_;
  // Guards the three lists. A refresh replaces a list, so one once handed out never changes.
  mutable std::shared_mutex ClientLock;
  // The lists start empty and not null, so the getters can dereference them even when the first
  // listing failed.
  std::shared_ptr<const std::vector<schemas::Tool>> Tools =
      std::make_shared<const std::vector<schemas::Tool>>();
  std::shared_ptr<const std::vector<schemas::Prompt>> Prompts =
      std::make_shared<const std::vector<schemas::Prompt>>();
  std::shared_ptr<const std::vector<schemas::Resource>> Resources =
      std::make_shared<const std::vector<schemas::Resource>>();

  // Guards the session pointer.
  mutable std::mutex scheduler_mu_;
  // Null once Close has run; every user goes through Session and has to check for it.
  std::shared_ptr<mcp::Client> client_;
  const std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  std::thread scheduler_;
  const ClientProviderOptions options_;
};

// The handshake and the first listing of a new client provider.
base::Result<MCPProviderPtr> Open(const std::string& name, bool internal,
                                  std::unique_ptr<mcp::Client> client,
                                  const ClientProviderOptions& options, const char* init_failure) {
  base::ContextPtr ctx = base::Background();
  base::CancelFunc cancel = [] {};
  // The limit covers the handshake alone; the first listing below makes its own context and gets
  // the full timeout again.
  if (options.timeout.count() > 0) std::tie(ctx, cancel) = base::WithTimeout(ctx, options.timeout);
  auto init = client->Initialize(ctx, {"OrluneFlow MCP Client", "1.0.0", ""});
  cancel();
  if (!init.ok()) {
    LogToolEvent("error", "failed to initialize MCP client", {"error", init.error().message()});
    client->Close();
    return base::Error::Wrap(init_failure, std::move(init).error());
  }
  auto provider = std::make_shared<ClientProvider>(name, internal, std::move(client), options);
  // By now the notification handler is in place, so a notice that comes during this listing sets
  // relist and is served as soon as the thread starts. A failed listing does not fail the opening:
  // the provider starts with empty lists and the thread tries again.
  if (auto status = provider->RefreshCapabilities(); !status.ok())
    LogToolEvent("error", "failed to refresh capabilities", {"error", status.error().message()});
  provider->StartScheduler();
  return MCPProviderPtr(std::move(provider));
}

}  // namespace

// Takes a share of both ends of the stream and refuses a null one before any client is made.
base::Result<MCPProviderPtr> NewStdIOMCPServer(const std::string& name,
                                               std::shared_ptr<mcp::ByteReader> input,
                                               std::shared_ptr<mcp::ByteWriter> output,
                                               ClientProviderOptions options) {
  if (!input) return base::Error("input reader is required");
  if (!output) return base::Error("output writer is required");
  auto client = std::make_unique<mcp::Client>(std::move(input), std::move(output));
  return Open(name, true, std::move(client), options, "failed to initialize MCP client");
}

// Has three stages, the transport, the connection and then the shared opening; a failure of any of
// them returns an error and no provider.
base::Result<MCPProviderPtr> NewStreamableMCPServer(const std::string& name,
                                                    const std::string& address,
                                                    ClientProviderOptions options) {
  auto transport = mcp::NewStreamableHttpClientTransport(address);
  if (!transport.ok()) {
    LogToolEvent("error", "failed to create client", {"error", transport.error().message()});
    return base::Error::Wrap("failed to create client", std::move(transport).error());
  }
  auto client = mcp::Client::Connect(std::move(*transport));
  if (!client.ok()) {
    LogToolEvent("error", "failed to create client", {"error", client.error().message()});
    return base::Error::Wrap("failed to create client", std::move(client).error());
  }
  return Open(name, false, std::move(*client), options, "Failed to initialize MCP client");
}

// Describes prompt arguments in the form used for tools, each as a string property. [{"name":
// "id", "required": true}, {"name": "note"}] gives type "object", the properties id and note, and
// required ["id"]. With no arguments even the type stays empty.
schemas::MCPInputSchema promptArgumentsToInputSchema(const Json& arguments) {
  schemas::MCPInputSchema out;
  if (!arguments.is_array() || arguments.empty()) return out;
  out.type = "object";
  for (const Json& arg : arguments) {
    const std::string name = Text(arg, "name");
    if (name.empty()) continue;
    Json property = {{"type", "string"}};
    if (const std::string d = Text(arg, "description"); !d.empty()) property["description"] = d;
    out.properties[name] = std::move(property);
    // Only the boolean true makes an argument required; the text "true" does not.
    if (const Json* req = base::FindKey(arg, "required"); req && *req == true)
      out.required.push_back(name);
  }
  // Sorted so that the result does not depend on the order in which the server names its
  // arguments.
  std::sort(out.required.begin(), out.required.end());
  return out;
}

// Replaces each exact "{name}" by the text of that argument, wherever it occurs. Placeholders
// without an argument stay as they are, and arguments without a placeholder have no effect.
std::string expandURITemplate(const std::string& uri_template, const Json& arguments) {
  if (uri_template.empty() || !arguments.is_object() || arguments.empty()) return uri_template;
  std::string out = uri_template;
  for (const auto& [name, value] : arguments.items()) {
    const std::string placeholder = "{" + name + "}";
    const std::string text = UriText(value);
    // The search goes on behind the inserted text. With the value "x{a}" for a, "/{a}" becomes
    // "/x{a}" and the loop ends; searching again from the same place would find the placeholder
    // forever.
    for (std::size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + text.size())) {
      out.replace(at, placeholder.size(), text);
    }
  }
  return out;
}

}  // namespace toolmanager
