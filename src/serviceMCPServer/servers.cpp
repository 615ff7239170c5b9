// Creating, starting, stopping and deleting servers.
#include <algorithm>
#include <chrono>
#include <random>

#include "base/utf8.h"
#include "mcpservermanager/default_server.h"
#include "mcpservermanager/fill_server.h"
#include "mcpservermanager/mount_router.h"
#include "serviceMCPServer/mcp_server_service.h"
#include "serviceMCPServer/names.h"

namespace serviceMCPServer {
namespace {

namespace msm = mcpservermanager;

// Trims and folds first, so " Internal " counts as the reserved name too. Start and stop answer it
// with an empty string and delete with a cancellation, all before any lookup in Servers.
bool IsInternal(const std::string& name) {
  return Lower(std::string(base::TrimSpace(name))) == "internal";
}

// One generator serves all threads, and each draw changes its state, hence the mutex. The number
// is not padded: a draw of 42 gives "Orlune_MCP_42". A name that is already taken is not redrawn;
// NewMCPServer refuses it as a duplicate.
std::string RandomServerName() {
  static std::mutex mu;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mu);
  return "Orlune_MCP_" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(random));
}

// Applies the mount path to a server's (new) router, as NewMCPServer does.
void Mount(msm::MCPServer& server) {
  if (server.MountPath.empty() || server.MountPath == "/") return;
  server.SetHTTPBroker(msm::httpNewServeMuxWithMount(server.HTTPBroker(), server.MountPath));
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so a slot that was ever
// started must be joined here. The body runs before the members are destroyed, which keeps the
// flag, mutex and condition variable valid until the listener's last use of them.
MCPServerService::Slot::~Slot() {
  if (!listener.joinable()) return;
  // A listener still serving would never return: stop it first.
  if (listening.load()) (void)server->Stop();
  listener.join();
}

MCPServerService::MCPServerService(registrymanager::Registries& registries,
                                   msm::ServerEnvironment env)
    : registries_(registries), env_(env) {}

// The slots are swapped out under the lock and destroyed after it is released, because each slot's
// destructor may stop a server and wait for its thread.
MCPServerService::~MCPServerService() {
  std::map<std::string, SlotPtr> servers;
  {
    std::lock_guard lock(ActiveServersLock);
    servers.swap(Servers);
  }
  servers.clear();
}

// Hands out a shared pointer, so the slot stays alive for the caller even if DeleteMCPServer
// erases the entry once the lock is released.
MCPServerService::SlotPtr MCPServerService::Find(const std::string& name) const {
  std::lock_guard lock(ActiveServersLock);
  auto it = Servers.find(name);
  return it == Servers.end() ? nullptr : it->second;
}

std::shared_ptr<msm::MCPServer> MCPServerService::Server(const std::string& name) const {
  auto slot = Find(name);
  return slot ? slot->server : nullptr;
}

std::string MCPServerService::ListeningAddress(const std::string& name) const {
  auto slot = Find(name);
  if (!slot || (!slot->server->IsRunning() && !slot->listening.load())) return "";
  return ListeningOn(*slot->server);
}

// Hooks and capabilities go into the options first, since NewServer takes them at construction;
// tools, tasks, prompts and resources are then added to the finished server. Tasks take no list of
// names, unlike the other three. If NewServer fails, TRY returns its error before anything is
// registered.
base::Result<std::unique_ptr<msm::MCPServer>> MCPServerService::MakeFilledServer(
    int type, const std::string& label, const std::string& address,
    const std::vector<std::string>& tool_names, const std::vector<std::string>& prompt_names,
    const std::vector<std::string>& resource_names) {
  msm::initHooks();
  platform::mcp::ServerOptions options;
  options.hooks = msm::ServerHooks();
  options.capabilities.resources_subscribe = true;
  options.capabilities.resources_list_changed = true;
  options.capabilities.tools_list_changed = true;
  options.capabilities.prompts_list_changed = true;
  options.capabilities.tasks = true;
  options.capabilities.tasks_list = true;
  options.capabilities.tasks_cancel = true;
  auto server = TRY(msm::NewServer(type, label, "v1", address, std::nullopt, options, env_));
  msm::initTools(*server, tool_names, registries_);
  msm::initTasks(*server, registries_);
  msm::initPrompts(server->engine(), prompt_names, registries_);
  msm::initResources(server->engine(), resource_names, registries_);
  return server;
}

// An empty error erases the entry, so the map holds just the names whose latest recorded outcome
// was a failure. Entries do not depend on Servers: the error of a server that could not be created
// can still be read by name.
void MCPServerService::SetLastError(const std::string& name, std::string error) {
  std::lock_guard lock(errors_mu_);
  if (error.empty()) {
    last_errors_.erase(name);
  } else {
    last_errors_[name] = std::move(error);
  }
}

std::string MCPServerService::LastError(const std::string& name) const {
  std::lock_guard lock(errors_mu_);
  auto it = last_errors_.find(name);
  return it == last_errors_.end() ? "" : it->second;
}

// Creates a server without starting it; an empty return means success. ActiveServersLock is held
// from the duplicate check to the insertion, so two calls with one name cannot both pass.
std::string MCPServerService::NewMCPServer(const std::string& name, const std::string& run_mode,
                                           const std::string& host_port,
                                           const std::string& mount_path,
                                           const std::vector<std::string>& tool_names,
                                           const std::vector<std::string>& prompt_names,
                                           const std::vector<std::string>& resource_names) {
  std::string address = msm::normalizeHostPort(host_port);
  if (address.empty()) address = msm::kDefaultAddress;
  const std::string server_name = name.empty() ? RandomServerName() : name;

  // This scope releases errors_mu_ before ActiveServersLock is taken. Below, SetLastError takes
  // errors_mu_ while ActiveServersLock is held, so nesting them the other way round here could
  // deadlock.
  if (server_name == msm::kDefaultServerName) {
    std::lock_guard lock(errors_mu_);
    default_mode_ = Lower(run_mode);
    default_address_ = address;
  }
  std::lock_guard lock(ActiveServersLock);
  if (Servers.count(server_name)) {
    return Refuse("MCP server '" + server_name + "' already exists.");
  }
  const std::string mode = Lower(run_mode);
  int type;
  std::string label;
  std::string failure;
  if (mode == "sse") {
    type = msm::ServerTypeSSE;
    label = "OrluneMCPSSE_" + server_name;
    failure = "Failed to create MCP SSE server: ";
  } else if (mode == "http") {
    type = msm::ServerTypeStreamableHTTP;
    label = "OrluneMCPHTTP_" + server_name;
    failure = "Failed to create MCP HTTP server: ";
  } else {
    SetLastError(server_name, "Unknown run mode: " + run_mode);
    return Refuse("Unknown run mode: " + run_mode);
  }

  auto made = MakeFilledServer(type, label, address, tool_names, prompt_names, resource_names);
  if (!made.ok()) {
    SetLastError(server_name, failure + made.error().message());
    return Refuse(failure + made.error().message());
  }
  // A successful creation clears what an earlier failed attempt under this name left behind.
  SetLastError(server_name, "");
  std::shared_ptr<msm::MCPServer> server = std::move(*made);
  server->MountPath = mount_path;
  Mount(*server);
  server->SetRunning(false);

  auto slot = std::make_shared<Slot>();
  slot->server = std::move(server);
  Servers.emplace(server_name, std::move(slot));
  return "";
}

// Works in two phases. Under ActiveServersLock it checks for conflicts and claims the slot; after
// releasing the lock it prepares the HTTP server, binds, and hands the serving to a thread. The
// local SlotPtr keeps the slot alive through the second phase.
std::string MCPServerService::StartMCPServer(const std::string& name) {
  if (IsInternal(name)) return "";
  SlotPtr slot;
  {
    std::lock_guard lock(ActiveServersLock);
    auto it = Servers.find(name);
    if (it == Servers.end()) return Refuse("No MCP server named '" + name + "' exists.");
    slot = it->second;
    // A start that was accepted but whose listener has not set the running flag yet
    // counts as running, so the listener is never started twice.
    if (slot->listening.load() || slot->server->IsRunning()) {
      return Refuse("MCP server '" + name + "' is already running.");
    }
    const std::string own = Lower(std::string(base::TrimSpace(EffectiveAddress(*slot->server))));
    // Port 0 takes whatever port is free: it meets no other server, and others asked for it
    // are met on the port they got.
    if (!own.empty() && !AnyPort(own)) {
      for (const auto& [other_name, other] : Servers) {
        if (other == slot) continue;
        if (!other->listening.load() && !other->server->IsRunning()) continue;
        const std::string other_address = EffectiveAddress(*other->server);
        const std::string other_listening = Lower(ListeningOn(*other->server));
        if (Lower(std::string(base::TrimSpace(other_address))) == own || other_listening == own) {
          return Refuse("Another MCP server ('" + other_name + "') is already running on " +
                        other_address + ".");
        }
      }
    }
    // Set while the lock is still held, so a concurrent start of this server, or of another on the
    // same address, already sees the claim.
    slot->listening = true;
  }

  auto& server = *slot->server;
  // Seeds the counters only when there are none yet; figures from an earlier run survive a
  // restart.
  server.UpdateStatistics([](base::Json& stats) {
    if (!stats.is_object() || stats.empty()) {
      stats = {{"total_requests", 0}, {"total_errors", 0}, {"average_response_ms", 0.0}};
    }
  });
  // A newly configured HTTP server needs the mount path applied again, since the one NewMCPServer
  // applied went to the earlier router.
  if (!server.HasHTTPServer()) {
    server.configureHTTPServer();
    Mount(server);
  }
  // The previous listener has ended (it cleared `listening`); collect its thread.
  if (slot->listener.joinable()) slot->listener.join();
  // Binding here, before the listener runs, lets the caller know the port at once.
  if (auto bound = server.Listen(); !bound.ok()) {
    // Gives up the claim, or later starts would be refused as already running. The return value is
    // empty here as well; the reason for the failed bind goes to LastError.
    slot->listening = false;
    SetLastError(name, bound.error().message());
    return "";
  }
  SetLastError(name, "");
  // The thread gets a raw slot pointer but a shared server. If it held a SlotPtr, the slot could
  // not be destroyed while its thread runs, and the thread might drop the last reference and try
  // to join itself.
  Slot* raw = slot.get();
  slot->listener = std::thread([raw, server = slot->server] {
    try {
      (void)server->ServeListening();
    } catch (...) {
    }
    // The running flag falls before `listening`, so whoever sees `listening` cleared does not find
    // this run still marked as running.
    server->SetRunning(false);
    {
      // Changing the flag under ended_mu keeps the wakeup from being lost between a waiter's check
      // of the flag and its going to sleep.
      std::lock_guard lock(raw->ended_mu);
      raw->listening = false;
    }
    raw->ended.notify_all();
  });
  return "";
}

// Stopping an idle server succeeds with an empty string. Find releases ActiveServersLock before
// the wait, so other servers can be used meanwhile.
std::string MCPServerService::stopMCPServerInternal(const std::string& name) {
  SlotPtr slot = Find(name);
  if (!slot) return "No MCP server named '" + name + "' exists.";
  if (!slot->server->IsRunning() && !slot->listening.load()) return "";
  if (auto stopped = slot->server->Stop(); !stopped.ok()) {
    return "Failed to stop MCP server '" + name + "': " + stopped.error().message();
  }
  // Stopped means the address is free: a start of another server on it right after must
  // not find this one still running. Bounded, as the shutdown itself is.
  std::unique_lock lock(slot->ended_mu);
  // When the five seconds run out the result is ignored and the stop still reports success;
  // `listening` then stays set, and a new start is refused until the listener ends.
  slot->ended.wait_for(lock, std::chrono::seconds(5), [&] { return !slot->listening.load(); });
  return "";
}

std::string MCPServerService::StopMCPServer(const std::string& name) {
  if (IsInternal(name)) return "";
  return stopMCPServerInternal(name);
}

// The default server is refused before the missing-name check, in any letter case and whether or
// not it exists. If Stop fails, the entry stays in the map.
std::string MCPServerService::DeleteMCPServer(const std::string& name) {
  if (IsInternal(name)) return "Deletion cancelled.";
  SlotPtr removed;
  std::string message;
  {
    std::lock_guard lock(ActiveServersLock);
    auto it = Servers.find(name);
    if (Lower(name) == "default") {
      message = "The default MCP server cannot be deleted.";
    } else if (it == Servers.end()) {
      message = "No MCP server named '" + name + "' exists.";
    } else {
      auto& server = *it->second->server;
      if (server.IsRunning() || it->second->listening.load()) {
        if (auto stopped = server.Stop(); !stopped.ok()) {
          message = "Failed to stop MCP server '" + name +
                    "' before deletion: " + stopped.error().message();
        }
      }
      if (message.empty()) {
        // Moving the pointer out before the erase keeps the slot's destructor, and the join in it,
        // from running under ActiveServersLock.
        removed = std::move(it->second);
        Servers.erase(it);
      }
    }
  }
  // The listener's thread is joined here, outside the lock.
  removed.reset();
  return Refuse(std::move(message));
}

}  // namespace serviceMCPServer
