#include "providers/testing/conversation.h"

#include <vector>

#include "schemas/json_fields.h"

namespace providers::testing {

base::Result<std::string> StartConversation(LLMProvider& client, const base::ContextPtr& ctx,
                                            const base::Json& conversation,
                                            const std::string& system) {
  const std::string id = TRY(client.StartSession(ctx, system));
  for (const base::Json& m : conversation.at("messages")) {
    const auto message = TRY(schemas::FromJson<schemas::ChatMessage>(m));
    TRY(client.AppendToSession(ctx, id, message));
  }
  std::vector<schemas::Tool> tools;
  for (const base::Json& t : conversation.at("tools")) {
    tools.push_back(TRY(schemas::FromJson<schemas::Tool>(t)));
  }
  client.SetTools(id, tools);
  client.SetSessionOverrides(
      id, TRY(schemas::FromJson<schemas::ChatParamOverrides>(conversation.at("overrides"))));
  return id;
}

}  // namespace providers::testing
