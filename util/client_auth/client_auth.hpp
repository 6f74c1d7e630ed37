#pragma once
// The client side of the authentication handshake: proving that a node holds the token the
// client is about to send, and the pairing exchange that turns a pairing secret into the
// node's token. Only nonces and proofs cross the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/client_auth/handshake_link.hpp"
#include "util/identity/node_identity.hpp"
#include "util/json/value.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::client_auth {

// The node's reason for refusing a pairing.
struct PairFailure {
  enum class Kind { not_enabled, weak, expired, locked, invalid_proof, malformed } kind = Kind::malformed;
  std::int64_t until_ms = 0;  // locked only
  std::string text() const;
  bool operator==(const PairFailure&) const = default;
};

// The typed failures a caller can tell apart from an unreachable node.
struct ClientAuthError {
  enum class Kind { identity_changed, token_proof_failed, pairing_refused, server_proof_failed } kind;
  identity::NodeIdentity expected{};   // identity_changed
  identity::NodeIdentity presented{};  // identity_changed
  PairFailure failure{};               // pairing_refused
  std::string text() const;
};

// A failed exchange: `error` holds the text with its chain; `auth` is set for the typed kinds.
struct HandshakeError {
  Error error;
  std::optional<ClientAuthError> auth;
};
template <class T>
using HandshakeResult = std::expected<T, HandshakeError>;

// A server message: its "type" text and the whole object.
struct ServerMessage {
  std::string type;
  json::Value body;
};

struct PairingOutcome {
  std::string node_id;
  std::string token;
  std::optional<std::string> cluster_token;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;
};

// "ws" or "wss" + "://" + host (trimmed, bracketed when it holds ":") + ":" + port + "/ws".
std::string node_address(std::string_view host, std::uint16_t port, bool tls);
// TLS unless the host is a loopback host and TLS is not forced.
bool uses_tls(std::string_view host, bool force_tls);

// What a failed raw-key TLS dial means: a pin that the presented key contradicts is the
// identity-changed refusal, reported before anything was sent; anything else is a transport
// failure naming the address.
HandshakeError tls_dial_failure(const std::optional<identity::NodeIdentity>& pin,
                                const std::optional<identity::NodeIdentity>& presented, std::string_view address,
                                Error transport_error);
// A finished TLS dial must have recorded the server's key.
HandshakeResult<identity::NodeIdentity> tls_dial_identity(const std::optional<identity::NodeIdentity>& presented,
                                                          std::string_view address);

template <class T>
using Task = boost::asio::awaitable<T>;

Task<HandshakeResult<void>> send_handshake_message(HandshakeLink& link, json::Value message);
Task<HandshakeResult<ServerMessage>> recv_handshake_message(HandshakeLink& link);

// Returns the node_id of the node's proof. The token never leaves the process.
Task<HandshakeResult<std::string>> client_auth_handshake(HandshakeLink& link, std::string token,
                                                       identity::NodeIdentity presented);

// `client_kind` is sent as given. The key derivation runs on `blocking`, never on the
// caller's executor.
Task<HandshakeResult<PairingOutcome>> pair_with_node(HandshakeLink& link, identity::NodeIdentity presented,
                                                     std::string typed_secret, std::string client_name,
                                                     json::Value client_kind, boost::asio::any_io_executor blocking);

}  // namespace wendro::client_auth
