#pragma once
// Error codes of the TLS stream: our own refusals (why a peer's key was not accepted) and the
// GnuTLS library's codes, both as boost::system::error_code so Asio and Beast carry them.

#include <boost/system/error_code.hpp>

namespace wendro::tls {

enum class error {
  // The peer sent intermediates beside its key: nothing can have issued a raw key.
  unknown_issuer = 1,
  // The peer's "certificate" is not a 44-byte Ed25519 SubjectPublicKeyInfo.
  bad_certificate,
  // The server's key is well formed but is not the pinned one.
  pin_mismatch,
  // The server showed one key earlier through the same client settings and another now.
  two_identities,
  // The peer negotiated something the settings forbid (a signature scheme, a certificate type).
  peer_misbehaved,
  // The transport ended without the peer's close_notify.
  stream_truncated,
  // The stream was used before its handshake or after a failure.
  not_connected,
};

const boost::system::error_category& error_category();
// GnuTLS's negative return codes; the message is gnutls_strerror's.
const boost::system::error_category& gnutls_category();

boost::system::error_code make_error_code(error e);
boost::system::error_code gnutls_error(int code);

// Handshake failures a server reports in words of its own: the client offered none of the
// server's application protocols, or showed no key where one is required.
bool is_no_application_protocol(const boost::system::error_code& ec);
bool is_missing_peer_key(const boost::system::error_code& ec);

}  // namespace wendro::tls

template <>
struct boost::system::is_error_code_enum<wendro::tls::error> : std::true_type {};
