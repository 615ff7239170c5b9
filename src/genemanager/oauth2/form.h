// The small text forms a sign-in speaks: form and query encoding, the
// unpadded base64url of its random values, the checks of the addresses it
// listens on and hands to the browser, and the printed form of an error
// answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/crypto/secret.h"

namespace genemanager::oauth2 {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "%XX" for every byte but letters, digits and "-_.~"; a space becomes "+".
std::string QueryEscape(std::string_view text);
// key=value pairs joined by "&", sorted by key.
std::string EncodeForm(FormFields fields);

std::string Base64URL(platform::crypto::ByteView bytes);

// The address a sign-in listens on for a configured callback URL: its port on
// 127.0.0.1. Fails with the texts a sign-in reports, and for a host that is
// not this machine's loopback.
base::Result<std::string> LoopbackAddress(std::string_view callback_url);
// Whether the browser may be sent to the address: http or https with a host,
// nothing the launcher could take for an option or a local file.
bool IsBrowserAddress(std::string_view url);

// "map[key:value ...]" with keys sorted, nested values alike; the values of
// token members print as "[redacted]".
std::string PrintedAnswer(const base::Json& value);

}  // namespace genemanager::oauth2
