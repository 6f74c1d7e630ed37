#pragma once
// One authentication handshake's state and steps (handshake.hpp runs it): the credential and
// the session steps in handshake.cpp, the identity proof and pairing in handshake_proofs.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "daemon/auth/auth_services.hpp"
#include "daemon/auth/deadline_reader.hpp"
#include "daemon/auth/handshake.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon::auth_handshake {

namespace asio = boost::asio;
namespace cm = client_message;

const Log& auth_log();
// The wall clock in milliseconds since the epoch, as the pairing lock counts.
std::int64_t now_ms();

// Why a credential was refused: the audit reason and what the client is told.
struct Refusal {
  std::string_view reason;
  std::string_view message = "invalid token";
};

// One handshake: the connection's facts and the messages exchanged so far.
class Handshake {
 public:
  Handshake(net::WebSocket& ws, const HandshakePeer& peer, const AuthServices& s, std::string connection_id)
      : ws_(ws), peer_(peer), s_(s), connection_id_(std::move(connection_id)), reader_(ws) {}

  asio::awaitable<std::optional<HandshakeOutcome>> run();

 private:
  enum class Got { message, unreadable, gone };
  struct Read {
    Got got = Got::gone;
    ClientMessage message;
  };

  asio::awaitable<Read> read_next();
  asio::awaitable<void> send(const ServerMessage& m);
  asio::awaitable<void> refuse_auth(const std::string& message);
  asio::awaitable<void> unexpected_message();

  asio::awaitable<std::optional<HandshakeOutcome>> token_flow(const cm::Auth& auth);
  asio::awaitable<std::optional<HandshakeOutcome>> prove_flow(const cm::ProveIdentity& prove);
  asio::awaitable<std::optional<HandshakeOutcome>> pairing_flow(const cm::PairStart& start);
  asio::awaitable<std::optional<HandshakeOutcome>> share_flow(const cm::JoinFactoryShare& join);
  asio::awaitable<std::optional<HandshakeOutcome>> succeed(ConnectionIdentity& identity, const std::string& message);

  std::variant<ConnectionIdentity, Refusal> check_credential(const std::string& token) const;
  std::optional<Refusal> check_session_credential(const std::string& token, ConnectionIdentity& out) const;
  std::optional<Refusal> check_share_credential(const std::string& token, ConnectionIdentity& out) const;
  bool shares_available() const;

  void audit_failure(std::string_view reason) const {
    audit::write_audit_entry(s_.audit, "auth_failure", peer_.address, reason);
  }
  // Where this sign-in's failures count (the credential's claimed session on the in-session
  // listener), once the credential is known.
  std::optional<AuthSource> source(std::string_view credential = {}) const {
    if (!peer_.address) return std::nullopt;
    return auth_source_for(*peer_.address, peer_.in_session, credential);
  }
  void count_failure(std::string_view credential = {}) const {
    if (auto at = source(credential)) record_auth_failure(*s_.limiter, *at);
  }
  // The refusal text of a wrong credential: while its source is locked out, why and for how
  // long (a correct credential is never refused for it).
  std::string wrong_credential_text(std::string_view credential, std::string_view refusal) const;
  std::string peer_text() const { return peer_.address ? peer_.address->to_string() : std::string("unknown"); }

  net::WebSocket& ws_;
  const HandshakePeer& peer_;
  const AuthServices& s_;
  std::string connection_id_;
  DeadlineReader reader_;
  std::optional<std::string> client_name_;
  std::optional<ClientKind> client_kind_;
};

}  // namespace wendro::daemon::auth_handshake
