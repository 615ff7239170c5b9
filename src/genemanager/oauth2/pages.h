// The pages the person's browser shows at the end of a sign-in.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/server.h"

namespace genemanager::oauth2 {

void writeOAuthSuccessPage(const platform::http::ResponseWriterPtr& w);
// Status 400 with `message` in the card's error box.
void writeOAuthErrorPage(const platform::http::ResponseWriterPtr& w, std::string_view message);
// The implicit flow's answer on "/callback": its script carries the token from
// the address's fragment, which never reaches a server, to "/token".
void writeOAuthRelayPage(const platform::http::ResponseWriterPtr& w);

}  // namespace genemanager::oauth2
