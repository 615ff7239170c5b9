// The OAuth2 side of a gene's single HTTP request: the signed-in client that
// its OAuth2 settings name, taken from the process's cache for the calling
// gene and the call's settings and secrets variants.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/context.h"
#include "genemanager/oauth2/oauth2.h"
#include "platform/http/client.h"

namespace genemanager::host {

// The signed-in client, signing in through the browser first when there is
// none; null for settings that are absent or incomplete, or a failed sign-in.
std::shared_ptr<OAuth2Client> getWASMHTTPClient(const base::ContextPtr& ctx,
                                                std::chrono::seconds limit,
                                                const std::optional<OAuth2Config>& config);
// Logs the cached client of the settings out; true when there was one.
bool removeWASMHTTPClient(const base::ContextPtr& ctx, const std::optional<OAuth2Config>& config);

// Puts the client's token on a gene request: "Basic" sends the client's own
// credentials, "Bearer" the access token, any other type nothing; then the
// client's transport sets it again while the token is unexpired.
void AuthorizeGeneRequest(const OAuth2Client& client, platform::http::ClientRequest& request);

}  // namespace genemanager::host
