/*
 * Ties a gene call to its cached OAuth2 client and writes that client's credentials onto the
 * outgoing request. Lookup and removal build their cache scope through the same helper, so a
 * logout reaches the client a fetch used only if both calls carry the same gene name and variants.
 * Authorizing a request works on the client alone and needs no context.
 */
#include "genemanager/host/oauth2_clients.h"

#include "genemanager/call_context.h"
#include "schemas/base64.h"

namespace genemanager::host {
namespace {

std::string MetadataText(const std::optional<ToolMetadata>& metadata, std::string_view key) {
  if (!metadata) return "";
  auto it = metadata->find(key);
  // No metadata, a missing key and a non-string value all give "", so such calls share one scope.
  return it != metadata->end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

OAuth2CallScope ScopeOf(const base::ContextPtr& ctx) {
  const auto metadata = ToolMetadataFromContext(ctx);
  return {GeneNameFromContext(ctx).value_or(""), MetadataText(metadata, "settings_variant"),
          MetadataText(metadata, "secrets_variant")};
}

}  // namespace

std::shared_ptr<OAuth2Client> getWASMHTTPClient(const base::ContextPtr& ctx,
                                                std::chrono::seconds limit,
                                                const std::optional<OAuth2Config>& config) {
  if (!config) return nullptr;
  return DefaultOAuth2ClientCache().Get(config, ScopeOf(ctx), limit);
}

bool removeWASMHTTPClient(const base::ContextPtr& ctx, const std::optional<OAuth2Config>& config) {
  return DefaultOAuth2ClientCache().Remove(config, ScopeOf(ctx));
}

void AuthorizeGeneRequest(const OAuth2Client& client, platform::http::ClientRequest& request) {
  const std::optional<OAuth2Token> token = client.GetToken();
  if (token) {
    std::string value;
    // The match is case-sensitive: "bearer" leaves `value` empty, so the headers stay as they are
    // until client.Authorize.
    if (token->token_type == "Basic") {
      // Id "id" and secret "pw" join as "id:pw" and are sent as "Basic aWQ6cHc=".
      const std::string pair = client.client_id() + ":" + client.client_secret();
      value = "Basic " + schemas::EncodeBase64(schemas::Bytes(pair.begin(), pair.end()));
    } else if (token->token_type == "Bearer") {
      value = "Bearer " + token->access_token;
    }
    if (!value.empty()) {
      // Drops every spelling of the header first, since emplace_back would otherwise leave a
      // second one beside the gene's own.
      std::erase_if(request.headers, [](const auto& field) {
        return platform::http::CanonicalHeaderName(field.first) == "Authorization";
      });
      request.headers.emplace_back("Authorization", std::move(value));
    }
  }
  client.Authorize(request);
}

}  // namespace genemanager::host
