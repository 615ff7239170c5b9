/*
 * Sets up OpenSSL for client connections in two steps: a context with the protocol floor and peer
 * verification, then one session bound to its endpoint's host. RequirePeerName only sets
 * parameters that the handshake reads, so it must run before the handshake.
 */
#include "platform/websocket/tls.h"

#include <openssl/x509v3.h>

namespace platform::websocket {

base::Result<std::shared_ptr<boost::asio::ssl::context>> MakeClientTlsContext() {
  namespace ssl = boost::asio::ssl;
  boost::system::error_code ec;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1,
                       ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error.
  if (!ec) context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return base::Error("TLS set-up: " + ec.message());
  return context;
}

base::Status RequirePeerName(SSL* ssl, const Endpoint& endpoint) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (endpoint.host_is_ip) {
    // An address is matched against the certificate's IP entries, and no SNI is sent, as SNI
    // carries DNS names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str()) != 1) {
      return base::Error("TLS set-up: bad IP address " + endpoint.host);
    }
    return base::Ok();
  }
  if (X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), endpoint.host.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, endpoint.host.c_str()) != 1) {
    return base::Error("TLS set-up: bad host name " + endpoint.host);
  }
  return base::Ok();
}

}  // namespace platform::websocket
