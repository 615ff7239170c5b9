// Client TLS for wss://: the system's trusted certificates and a host check.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "base/result.h"
#include "platform/websocket/url.h"

namespace platform::websocket {

// A fresh client context that verifies peers against the system trust store
// (which honours SSL_CERT_FILE and SSL_CERT_DIR) and speaks TLS 1.2 or later.
base::Result<std::shared_ptr<boost::asio::ssl::context>> MakeClientTlsContext();

// Makes the handshake on `ssl` require a certificate for the endpoint's host
// (a DNS name or an IP address) and sends the name for SNI.
base::Status RequirePeerName(SSL* ssl, const Endpoint& endpoint);

}  // namespace platform::websocket
