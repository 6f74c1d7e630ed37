#pragma once
// The node side of the authentication handshake, run on every client WebSocket right after
// the upgrade and before anything else is read or sent:
//   auth                   a credential: admin token, cluster token, session credential,
//                          team member certificate, factory share credential (in that order);
//   prove_identity, auth   the node first proves it holds the token, then the client sends it;
//   pair_start, pair_proof pairing with a code or password; the client receives the token;
//   join_factory_share     only with "factory.share" on.
// It answers the client itself, counts failures against the peer's address, and writes the
// audit entries. A peer that is rate-limited is dropped before anything is read or sent.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "daemon/auth/auth_services.hpp"
#include "daemon/server/identity.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon {

// What the transport below the WebSocket says about the peer.
struct HandshakePeer {
  std::optional<boost::asio::ip::address> address;  // IPv4-mapped given as IPv4
  bool encrypted = false;                           // TLS
  bool loopback = false;
  bool in_session = false;  // the in-session loopback listener
  // Credentials may travel: TLS, or plaintext that never left the machine.
  bool tls_or_loopback() const { return encrypted || loopback; }
};

// The handshake's outcome; none when it failed: the client has been answered and the
// connection closed. On success the answer is held on the stream (ByteStream::hold_writes)
// for the caller to send with its first frames. Each message must arrive within
// `services.message_timeout`. Runs on the connection's strand.
boost::asio::awaitable<std::optional<HandshakeOutcome>> run_auth_handshake(net::WebSocket& ws,
                                                                           const HandshakePeer& peer,
                                                                           const AuthServices& services,
                                                                           const std::string& connection_id);

}  // namespace wendro::daemon
