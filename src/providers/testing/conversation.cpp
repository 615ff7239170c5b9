/*
 * Builds a client's session from a JSON fixture, adding the messages in fixture order, then the
 * tools and the overrides; the first entry that fails to parse returns its error and the partly
 * filled session is dropped.
 */
#include "providers/testing/conversation.h"

#include <vector>

#include "schemas/json_fields.h"

namespace providers::testing {

base::Result<ChatSession> StartConversation(const LLMProvider& client,
                                            const base::Json& conversation,
                                            const std::string& system) {
  ChatSession session = TRY(client.NewSession(system));
  // An empty list adds nothing, but the key itself must exist.
  for (const base::Json& m : conversation.at("messages"))
    session.Append(TRY(schemas::FromJson<schemas::ChatMessage>(m)));
  std::vector<schemas::Tool> tools;
  for (const base::Json& t : conversation.at("tools"))
    tools.push_back(TRY(schemas::FromJson<schemas::Tool>(t)));
  session.SetTools(std::move(tools));
  session.SetOverrides(
      TRY(schemas::FromJson<schemas::ChatParamOverrides>(conversation.at("overrides"))));
  return session;
}

}  // namespace providers::testing
