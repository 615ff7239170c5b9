// The refresh of a client's copy of what its server lists.
#include "platform/mcp/client.h"

namespace platform::mcp {
namespace {

bool Offers(const Json& capabilities, const char* kind) {
  // Before (or without) a handshake nothing is known, so everything is asked for.
  if (!capabilities.is_object() || capabilities.empty()) return true;
  return capabilities.contains(kind);
}

}  // namespace

base::Result<std::shared_ptr<const ServerLists>> Client::RefreshLists(const base::ContextPtr& ctx) {
  // One refresh at a time, so an older listing never replaces a newer one. Calls take
  // neither this lock nor anything the listing holds.
  std::lock_guard refreshing(refresh_mu_);
  const Json caps = server_capabilities();
  auto fresh = std::make_shared<ServerLists>();
  if (Offers(caps, "tools")) fresh->tools = TRY_WRAP("failed to list tools", ListTools(ctx));
  if (Offers(caps, "prompts")) {
    auto prompts = ListPrompts(ctx);
    if (prompts.ok()) {
      fresh->prompts = std::move(*prompts);
    } else {
      fresh->prompts_error = prompts.error();
    }
  }
  if (Offers(caps, "resources")) {
    auto resources = ListResources(ctx);
    if (resources.ok()) {
      fresh->resources = std::move(*resources);
    } else {
      fresh->resources_error = resources.error();
    }
    auto templates = ListResourceTemplates(ctx);
    if (templates.ok()) {
      fresh->resource_templates = std::move(*templates);
    } else {
      fresh->resource_templates_error = templates.error();
    }
  }
  std::shared_ptr<const ServerLists> done = std::move(fresh);
  std::lock_guard lock(mu_);
  lists_ = done;
  return done;
}

std::shared_ptr<const ServerLists> Client::lists() const {
  std::lock_guard lock(mu_);
  return lists_;
}

}  // namespace platform::mcp
