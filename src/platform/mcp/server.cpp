/*
 * Keeps the offered items and the open sessions of a server in a shared Core, and runs work on a
 * pool while counting the jobs in flight. Adding or deleting an item goes through the Replace
 * method of its kind, which edits the catalogs under items_mu and broadcasts one notification
 * after releasing it. Sessions live in a map under sessions_mu and are likewise notified and
 * closed outside that lock. Destruction closes the registered sessions first and then waits for
 * the job count to reach zero.
 */
#include "platform/mcp/server.h"

#include "platform/mcp/server_core.h"

namespace platform::mcp {
namespace {

const base::ErrorKind kInvalidParamsKind{"invalid params"};
const base::ErrorKind kInvalidRequestKind{"invalid request"};
const base::ErrorKind kMethodNotFoundKind{"method not found"};
const base::ErrorKind kResourceNotFoundKind{"resource not found"};

struct CodedKind {
  int code;
  const base::ErrorKind* kind;
};
// Read in both directions: ProtocolError goes from code to kind, ToRpcError from kind back to
// code. A code has to be listed here to survive that trip.
const CodedKind kCodedKinds[] = {
    {errc::kInvalidParams, &kInvalidParamsKind},
    {errc::kInvalidRequest, &kInvalidRequestKind},
    {errc::kMethodNotFound, &kMethodNotFoundKind},
    {errc::kResourceNotFound, &kResourceNotFoundKind},
};

// Elastic: a client with nothing running gets a thread at once however many calls others keep
// running, up to the hard bound, past which it hears that the server is busy. One session may
// hold a quarter of the bound, so that a few clients' endless calls cannot take all of it.
std::shared_ptr<WorkerPool> PoolFor(const ServerOptions& options) {
  if (options.pool) return options.pool;
  WorkerPoolOptions pool;
  pool.max_threads = 64;
  // With a bound of 64 this comes to 16 jobs for one key.
  pool.per_key_limit = pool.max_threads / 4;
  return std::make_shared<WorkerPool>(pool);
}

}  // namespace

// A code outside the table yields a plain error, so the code is lost: kServerBusy passed here
// would be answered as kInternalError, with the message kept.
base::Error ProtocolError(int code, std::string message) {
  for (const auto& c : kCodedKinds) {
    if (c.code == code) return base::Error::Wrap(message, base::Error(*c.kind));
  }
  return base::Error(std::move(message));
}

// The first kind in the table that the error matches decides the code; an error that matches none
// becomes an internal error with its full text.
RpcError ToRpcError(const base::Error& error) {
  for (const auto& c : kCodedKinds) {
    if (!error.Is(*c.kind)) continue;
    std::string message = error.message();
    const std::string suffix = ": " + std::string(c.kind->text);
    // Cuts the kind's own text off the end, since the code already says it: "no such tool: invalid
    // params" becomes "no such tool". The size test comes first because the subtraction would wrap
    // around for a message shorter than the suffix.
    if (message.size() >= suffix.size() &&
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
      message.resize(message.size() - suffix.size());
    }
    return RpcError{c.code, std::move(message), std::nullopt};
  }
  return RpcError{errc::kInternalError, error.message(), std::nullopt};
}

Json ServerCapabilities::ToJson() const {
  Json out = Json::object();
  // The detail flags count only when the flag of their group is set; a group that is off leaves no
  // key at all.
  if (tools) out["tools"] = {{"listChanged", tools_list_changed}};
  if (prompts) out["prompts"] = {{"listChanged", prompts_list_changed}};
  if (resources) {
    out["resources"] = {{"subscribe", resources_subscribe},
                        {"listChanged", resources_list_changed}};
  }
  if (tasks) {
    // Here the presence of a key is the announcement and its value is an empty object. With the
    // default detail flags this gives list, cancel and requests.tools.call.
    Json t = Json::object();
    if (tasks_list) t["list"] = Json::object();
    if (tasks_cancel) t["cancel"] = Json::object();
    if (tasks_tool_calls) t["requests"] = {{"tools", {{"call", Json::object()}}}};
    out["tasks"] = std::move(t);
  }
  return out;
}

// ---- Core ----

Server::Core::Core(ServerOptions opts)
    : options(std::move(opts)),
      pool(PoolFor(options)),
      tasks(options.timers ? *options.timers : base::SystemTimers(), options.tasks) {
  // Raised to one so that a page has room for at least one item.
  if (options.page_size == 0) options.page_size = 1;
}

void Server::Core::BeginJob() {
  jobs.fetch_add(1);
}

// With two jobs running, the first to end moves the count from 2 to 1 without the lock; the second
// reads 1, skips the loop and takes the locked path. A failed exchange reloads n, so the loop
// always judges a current count.
void Server::Core::EndJob() {
  std::size_t n = jobs.load();
  while (n > 1) {
    if (jobs.compare_exchange_weak(n, n - 1)) return;
  }
  // The last job counts down under the lock: the waiter, which reads the count under it, may
  // destroy the server once it sees none, and must not before this is done with the lock.
  std::lock_guard lock(jobs_mu);
  // BeginJob takes no lock and may have raised the count since the loop read it. Then fetch_sub
  // returns more than 1, and waking the waiter is left to a later job.
  if (jobs.fetch_sub(1) == 1) jobs_cv.notify_all();
}

bool Server::Core::Submit(const std::string& key, std::function<void()> job) {
  // Counted before the pool sees the job, because a worker may finish it before pool->Submit even
  // returns.
  BeginJob();
  const auto finished = [this] { EndJob(); };
  const bool taken = pool->Submit(key, [finished, job = std::move(job)]() mutable {
    // The closure outlives its own call, so the job is moved into a local that can be emptied
    // before the count drops.
    auto run = std::move(job);
    // An exception ends here so that finished() still runs; otherwise the count would never reach
    // zero and WaitForJobs would block for good.
    try {
      run();
    } catch (...) {
    }
    run = nullptr;  // its references go before the server may
    finished();
  });
  // A refused closure never runs, so its count is taken back here.
  if (!taken) finished();
  return taken;
}

void Server::Core::WaitForJobs() {
  std::unique_lock lock(jobs_mu);
  jobs_cv.wait(lock, [&] { return jobs.load() == 0; });
}

base::TimePoint Server::Core::Now() const {
  return (options.timers ? *options.timers : base::SystemTimers()).Now();
}

// Copies the pointers so that callers can notify sessions without holding sessions_mu; a session
// removed meanwhile stays alive until the copy goes.
std::vector<std::shared_ptr<Session>> Server::Core::OpenSessions() const {
  std::lock_guard lock(sessions_mu);
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(sessions.size());
  for (const auto& [id, s] : sessions)
    out.push_back(s);
  return out;
}

void Server::Core::Broadcast(std::string_view method, const Json& params) {
  for (const auto& s : OpenSessions()) {
    if (s->initialized()) s->Notify(method, params);
  }
}

// ---- Server ----

Server::Server(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

Server::~Server() {
  // Closing comes before waiting because it cancels requests in flight; a handler that runs until
  // it is cancelled would otherwise hold up the wait.
  CloseAllSessions();
  core_->WaitForJobs();
}

const ServerOptions& Server::options() const {
  return core_->options;
}

void Server::AddTool(Tool tool, ToolHandler handler, HandlerTraits traits) {
  std::vector<ToolItem> one;
  one.push_back({std::move(tool), std::move(handler), traits});
  ReplaceTools({}, std::move(one));
}

void Server::DeleteTools(const std::vector<std::string>& names) {
  ReplaceTools(names, {});
}

void Server::ReplaceTools(const std::vector<std::string>& names, std::vector<ToolItem> tools) {
  // Adding counts as a change even when the new tool equals the old one; a removal counts only if
  // the name was there. Deleting unknown names therefore notifies nobody.
  bool changed = !tools.empty();
  {
    std::lock_guard lock(core_->items_mu);
    // Removal runs before adding, so a name in both lists ends up present with its new entry:
    // removing a and b while adding b leaves only b.
    for (const auto& n : names)
      changed |= core_->tools.Remove(n);
    for (auto& t : tools) {
      auto profile = std::make_shared<CallProfile>();
      profile->traits = t.traits;
      // Copied first, since the tool that owns the name is moved into the entry in the same call.
      const std::string key = t.tool.name;
      core_->tools.Put(key, ToolEntry{std::move(t.tool),
                                      std::make_shared<const ToolHandler>(std::move(t.handler)),
                                      std::move(profile)});
    }
  }
  // Sent after items_mu is released, so that whatever a notification reaches may read the lists
  // without a deadlock.
  if (changed && core_->options.capabilities.tools_list_changed) {
    core_->Broadcast("notifications/tools/list_changed", nullptr);
  }
}

void Server::AddPrompt(Prompt prompt, PromptHandler handler) {
  std::vector<PromptItem> one;
  one.push_back({std::move(prompt), std::move(handler)});
  ReplacePrompts({}, std::move(one));
}

void Server::DeletePrompts(const std::vector<std::string>& names) {
  ReplacePrompts(names, {});
}

void Server::ReplacePrompts(const std::vector<std::string>& names,
                            std::vector<PromptItem> prompts) {
  bool changed = !prompts.empty();
  {
    std::lock_guard lock(core_->items_mu);
    for (const auto& n : names)
      changed |= core_->prompts.Remove(n);
    for (auto& p : prompts) {
      const std::string key = p.prompt.name;
      core_->prompts.Put(key,
                         PromptEntry{std::move(p.prompt),
                                     std::make_shared<const PromptHandler>(std::move(p.handler))});
    }
  }
  if (changed && core_->options.capabilities.prompts_list_changed) {
    core_->Broadcast("notifications/prompts/list_changed", nullptr);
  }
}

void Server::AddResource(Resource resource, ResourceHandler handler) {
  ResourceChange change;
  change.resources.push_back({std::move(resource), std::move(handler)});
  ReplaceResources(std::move(change));
}

void Server::DeleteResources(const std::vector<std::string>& uris) {
  ReplaceResources({.removed_uris = uris});
}

base::Status Server::AddResourceTemplate(ResourceTemplate resource_template,
                                         ResourceHandler handler) {
  ResourceChange change;
  change.templates.push_back({std::move(resource_template), std::move(handler)});
  auto refused = ReplaceResources(std::move(change));
  // Only one template was passed in, so there is at most one refusal.
  if (!refused.empty()) return refused.front();
  return base::Ok();
}

void Server::DeleteResourceTemplates(const std::vector<std::string>& uri_templates) {
  ReplaceResources({.removed_templates = uri_templates});
}

std::vector<base::Error> Server::ReplaceResources(ResourceChange change) {
  // Templates are parsed before the lock: a refused one changes nothing.
  std::vector<base::Error> refused;
  std::vector<std::pair<ResourceTemplateItem, UriTemplate>> templates;
  for (auto& t : change.templates) {
    auto matcher = UriTemplate::Parse(t.resource_template.uri_template);
    // A refusal skips just this template; the rest of the change, removals included, still goes
    // ahead.
    if (!matcher.ok()) {
      refused.push_back(
          base::Error(t.resource_template.uri_template + ": " + matcher.error().message()));
      continue;
    }
    templates.emplace_back(std::move(t), std::move(*matcher));
  }
  // Counts the templates that parsed, not those asked for: a change made only of refused templates
  // sends no notification.
  bool changed = !change.resources.empty() || !templates.empty();
  {
    std::lock_guard lock(core_->items_mu);
    for (const auto& u : change.removed_uris)
      changed |= core_->resources.Remove(u);
    for (const auto& t : change.removed_templates)
      changed |= core_->templates.Remove(t);
    for (auto& r : change.resources) {
      const std::string key = r.resource.uri;
      core_->resources.Put(
          key, ResourceEntry{std::move(r.resource),
                             std::make_shared<const ResourceHandler>(std::move(r.handler))});
    }
    for (auto& [t, matcher] : templates) {
      const std::string key = t.resource_template.uri_template;
      core_->templates.Put(
          key, TemplateEntry{std::move(t.resource_template),
                             std::make_shared<const UriTemplate>(std::move(matcher)),
                             std::make_shared<const ResourceHandler>(std::move(t.handler))});
    }
  }
  if (changed && core_->options.capabilities.resources_list_changed) {
    core_->Broadcast("notifications/resources/list_changed", nullptr);
  }
  return refused;
}

namespace {

// What a client lists of a catalog, keyed, for telling whether a list changed.
template <typename Entry, typename Item>
std::multiset<std::string> Listed(const Catalog<Entry>& catalog, Item item) {
  // Holds the serialized form of each item, so two catalogs compare equal when clients would see
  // the same items. Order plays no part, and neither do handlers: the same tools with new handlers
  // count as unchanged.
  std::multiset<std::string> out;
  for (const auto& e : catalog.All())
    out.insert(item(e).ToJson().dump());
  return out;
}

}  // namespace

void Server::ReplaceItemsWith(const Server& source) {
  // Without this, the lock below would take the same mutex twice.
  if (&source == this) return;
  bool tools_changed, prompts_changed, resources_changed;
  {
    // Takes both mutexes with deadlock avoidance, so two servers may take over each other's items
    // at the same time.
    std::scoped_lock lock(core_->items_mu, source.core_->items_mu);
    const Core& from = *source.core_;
    auto tool = [](const ToolEntry& e) -> const Tool& { return e.tool; };
    auto prompt = [](const PromptEntry& e) -> const Prompt& { return e.prompt; };
    auto resource = [](const ResourceEntry& e) -> const Resource& { return e.resource; };
    auto templ = [](const TemplateEntry& e) -> const ResourceTemplate& {
      return e.resource_template;
    };
    // The comparisons must come before the assignments below, which overwrite the old lists.
    tools_changed = Listed(core_->tools, tool) != Listed(from.tools, tool);
    prompts_changed = Listed(core_->prompts, prompt) != Listed(from.prompts, prompt);
    resources_changed = Listed(core_->resources, resource) != Listed(from.resources, resource) ||
                        Listed(core_->templates, templ) != Listed(from.templates, templ);
    // Copied even when the lists compare equal, because the handlers behind equal items may
    // differ.
    core_->tools = from.tools;
    core_->prompts = from.prompts;
    core_->resources = from.resources;
    core_->templates = from.templates;
  }
  const auto& caps = core_->options.capabilities;
  if (tools_changed && caps.tools_list_changed) {
    core_->Broadcast("notifications/tools/list_changed", nullptr);
  }
  if (prompts_changed && caps.prompts_list_changed) {
    core_->Broadcast("notifications/prompts/list_changed", nullptr);
  }
  if (resources_changed && caps.resources_list_changed) {
    core_->Broadcast("notifications/resources/list_changed", nullptr);
  }
}

std::vector<Tool> Server::Tools() const {
  // The caller gets copies made under the lock, so later changes to the catalog do not touch the
  // result.
  std::lock_guard lock(core_->items_mu);
  std::vector<Tool> out;
  for (const auto& e : core_->tools.All())
    out.push_back(e.tool);
  return out;
}

std::vector<Prompt> Server::Prompts() const {
  std::lock_guard lock(core_->items_mu);
  std::vector<Prompt> out;
  for (const auto& e : core_->prompts.All())
    out.push_back(e.prompt);
  return out;
}

std::vector<Resource> Server::Resources() const {
  std::lock_guard lock(core_->items_mu);
  std::vector<Resource> out;
  for (const auto& e : core_->resources.All())
    out.push_back(e.resource);
  return out;
}

std::vector<ResourceTemplate> Server::ResourceTemplates() const {
  std::lock_guard lock(core_->items_mu);
  std::vector<ResourceTemplate> out;
  for (const auto& e : core_->templates.All())
    out.push_back(e.resource_template);
  return out;
}

void Server::NotifyResourceUpdated(const std::string& uri) {
  for (const auto& s : core_->OpenSessions()) {
    bool subscribed;
    {
      std::lock_guard lock(s->state_->mu);
      // The URI must match exactly; a subscription to a parent path does not count. The session's
      // lock covers just this lookup and is free again before Notify.
      subscribed = s->state_->subscriptions.count(uri) > 0;
    }
    if (subscribed) s->Notify("notifications/resources/updated", {{"uri", uri}});
  }
}

void Server::Broadcast(std::string_view method, Json params) {
  core_->Broadcast(method, params);
}

std::shared_ptr<Session> Server::OpenSession(const std::string& id) {
  auto session = OpenEphemeralSession(id);
  std::shared_ptr<Session> previous;
  {
    std::lock_guard lock(core_->sessions_mu);
    // For a new id this creates an empty slot, which is filled before the lock is released, so no
    // lookup finds a null session.
    auto& slot = core_->sessions[id];
    previous = std::move(slot);
    slot = session;
  }
  // The new session already holds the slot by now, so FindSession goes from the old one straight
  // to the new one. Closing happens outside sessions_mu because it cancels work and closes
  // streams.
  if (previous) previous->Close();
  return session;
}

std::shared_ptr<Session> Server::OpenEphemeralSession(const std::string& id) {
  return std::make_shared<Session>(std::make_shared<Session::State>(core_, id), id);
}

std::shared_ptr<Session> Server::FindSession(const std::string& id) const {
  std::lock_guard lock(core_->sessions_mu);
  auto it = core_->sessions.find(id);
  return it == core_->sessions.end() ? nullptr : it->second;
}

std::vector<std::string> Server::SessionIds() const {
  std::lock_guard lock(core_->sessions_mu);
  std::vector<std::string> out;
  for (const auto& [id, s] : core_->sessions)
    out.push_back(id);
  return out;
}

// An unknown id is ignored. The session leaves the map before it is closed, so of two concurrent
// calls for one id only one gets to close it.
void Server::CloseSession(const std::string& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(core_->sessions_mu);
    auto it = core_->sessions.find(id);
    if (it == core_->sessions.end()) return;
    session = std::move(it->second);
    core_->sessions.erase(it);
  }
  session->Close();
}

void Server::CloseAllSessions() {
  std::map<std::string, std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(core_->sessions_mu);
    // Empties the map in one step, then closes without the lock. A session registered after the
    // swap is not touched by this call.
    all.swap(core_->sessions);
  }
  for (auto& [id, s] : all)
    s->Close();
}

std::vector<std::shared_ptr<Session>> Server::Sessions() const {
  return core_->OpenSessions();
}

std::size_t Server::SessionCount() const {
  std::lock_guard lock(core_->sessions_mu);
  return core_->sessions.size();
}

std::size_t Server::TaskCount() const {
  return core_->tasks.size();
}

}  // namespace platform::mcp
