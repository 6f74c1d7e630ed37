/*
 * Takes a new client connection from its first message to either an identity or a refusal. The
 * entry point at the end builds one Handshake, whose run reads a message and hands it to the flow
 * for its kind. The token flow matches the credential against each accepted form in turn, then
 * either reports success with a filled-in identity or answers with a refusal. Failures are counted
 * per source in the shared limiter, and a later success from that source is recorded there too. An
 * empty outcome means that the client gets no connection, and the entry point then closes the
 * socket.
 */
#include "daemon/auth/handshake.hpp"

#include <variant>

#include "daemon/auth/auth_result.hpp"
#include "daemon/auth/deadline_reader.hpp"
#include "daemon/auth/handshake_flow.hpp"
#include "daemon/auth/member_checks.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/auth/token_compare.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/factory/share_link.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::daemon::auth_handshake {

constexpr std::string_view kFirstMustBeAuth = "first message must be auth";

// The logger is built on first use and then shared by all handshakes in the process.
const Log& auth_log() {
  static const Log log("wendro_daemon::auth");
  return log;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

asio::awaitable<void> Handshake::send(const ServerMessage& m) {
  std::string text = to_json(m);
  // The text is a local of this coroutine, so the buffer stays alive while the write is suspended.
  auto ec = co_await ws_.write_text(text);
  (void)ec;  // a client that is gone reads nothing more; the read side ends the handshake
}

// Only the failure flag and the message are filled in; the cluster token, node name, build date
// and connection id stay empty, so a client that has not signed in learns none of them.
asio::awaitable<void> Handshake::refuse_auth(const std::string& message) {
  ServerMessage m = ServerMessage::make(build_auth_result(false, message, {}, {}, {}, {}));
  co_await send(m);
}

asio::awaitable<void> Handshake::unexpected_message() {
  // Static, so one throttle covers all connections: a flood of bad first messages from many peers
  // shares the same limit on log lines.
  static WarnThrottle unexpected;
  unexpected.warn(auth_log(), "auth failed: unexpected handshake message", kv("peer", peer_text()));
  const std::string text(kFirstMustBeAuth);
  co_await refuse_auth(text);
}

// A timeout is answered and closed here, while an ended connection gets no reply. Both return a
// default Read, whose state is gone, so the caller must stop without sending anything more.
asio::awaitable<Handshake::Read> Handshake::read_next() {
  // The deadline is per message: each call starts again with the full message_timeout.
  DeadlineRead r = co_await reader_.next(s_.message_timeout);
  if (std::holds_alternative<ReadTimedOut>(r)) {
    static WarnThrottle timed_out;
    timed_out.warn(auth_log(), "auth timeout: no handshake message received in time", kv("peer", peer_text()));
    audit_failure("auth_timeout");
    const std::string text = "authentication timed out";
    co_await refuse_auth(text);
    co_await reader_.close_and_drain();
    co_return Read{};
  }
  if (std::holds_alternative<ReadEnded>(r)) co_return Read{};
  auto& message = std::get<net::WebSocket::Message>(r);
  // A binary frame is reported as unreadable rather than gone, so the peer still gets an answer.
  if (!message.text) co_return Read{Got::unreadable, {}};
  auto parsed = read_client_message(message.data);
  // The raw frame is wiped before the parse result is looked at, so it is cleared whether or not
  // parsing succeeded.
  crypto::secure_zero(message.data);
  // The reader's text may quote the frame, which may hold a credential: it is dropped unseen.
  if (!parsed) co_return Read{Got::unreadable, {}};
  co_return Read{Got::message, std::move(*parsed)};
}

// The first message decides the flow. Unreadable frames and messages of any other kind fall
// through to the same refusal. The flows take references into first, which stays valid because
// this coroutine is suspended, not finished, while they run.
asio::awaitable<std::optional<HandshakeOutcome>> Handshake::run() {
  Read first = co_await read_next();
  if (first.got == Got::gone) co_return std::nullopt;
  if (first.got == Got::message) {
    const ClientMessage& m = first.message;
    if (auto* a = m.get<cm::Auth>()) co_return co_await token_flow(*a);
    if (auto* p = m.get<cm::ProveIdentity>()) co_return co_await prove_flow(*p);
    if (auto* p = m.get<cm::PairStart>()) co_return co_await pairing_flow(*p);
    if (auto* j = m.get<cm::JoinFactoryShare>()) co_return co_await share_flow(*j);
  }
  co_await unexpected_message();
  co_return std::nullopt;
}

asio::awaitable<std::optional<HandshakeOutcome>> Handshake::token_flow(const cm::Auth& auth) {
  // Kept before the credential is checked because succeed later moves both into the outcome.
  client_name_ = auth.client_name;
  client_kind_ = auth.client_kind;
  // The check of a session credential asks whether its session is live, so the restore is awaited
  // first. Other credentials do not depend on sessions and skip the wait.
  if (s_.sessions_restored && is_session_credential_text(auth.token)) co_await s_.sessions_restored();
  auto checked = check_credential(auth.token);
  if (auto* refusal = std::get_if<Refusal>(&checked)) {
    // The text is chosen before this failure is counted, so it reflects earlier failures only. If
    // this attempt is the one that starts a lockout, its reply still carries the plain refusal and
    // the next wrong attempt is told how long to wait.
    const std::string text = wrong_credential_text(auth.token, refusal->message);
    count_failure(auth.token);
    audit_failure(refusal->reason);
    static WarnThrottle refused;
    refused.warn(auth_log(), "auth failed: credential refused", kv("peer", peer_text()), kv("reason", refusal->reason));
    co_await refuse_auth(text);
    co_return std::nullopt;
  }
  auto& identity = std::get<ConnectionIdentity>(checked);
  // Recorded for the source derived from this credential; succeed records again for the source
  // without one. On the in-session listener the two can differ, because the claimed session is
  // part of the source there.
  if (auto at = source(auth.token)) record_auth_success(*s_.limiter, *at);
  const std::string message = identity.factory_share() ? "authenticated (factory share)" : "authenticated";
  co_return co_await succeed(identity, message);
}

// Without an address there is no source to lock out, so the plain refusal is returned. Past that
// test the address is known to be present, which makes the dereference for the audit entry valid.
std::string Handshake::wrong_credential_text(std::string_view credential, std::string_view refusal) const {
  auto at = source(credential);
  if (!at) return std::string(refusal);
  auto left = auth_rate_limit_check(*s_.limiter, *at);
  if (!left) return std::string(refusal);
  audit::audit_auth_rate_limited(s_.audit, *peer_.address);
  return lockout_message(*left);
}

// The first matching form decides, with no falling through: text shaped like a session credential
// that fails its check is refused at once and is not tried as a share or member credential. The
// two secret tokens are compared first, whatever the text looks like.
std::variant<ConnectionIdentity, Refusal> Handshake::check_credential(const std::string& token) const {
  auto config = s_.config ? s_.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  const PresentedToken presented(token);
  if (presented.matches(s_.admin_token)) return ConnectionIdentity{AdminIdentity{AuthKind::full}};
  if (auto cluster = accepted_cluster_token(*config); cluster && presented.matches(*cluster))
    return ConnectionIdentity{AdminIdentity{AuthKind::cluster_token}};
  if (is_session_credential_text(token)) {
    ConnectionIdentity identity;
    if (auto refusal = check_session_credential(token, identity)) return *refusal;
    return identity;
  }
  // Parsing here only picks the branch by the text's shape; whether the share is in force is
  // decided by the check below.
  if (parse_share_credential(token)) {
    ConnectionIdentity identity;
    if (auto refusal = check_share_credential(token, identity)) return *refusal;
    return identity;
  }
  if (is_member_certificate_text(token)) {
    // Member certificates have no verifiable signature format yet: never accepted.
    if (!s_.members_enabled()) return Refusal{"members_off", "team member sign-in is not enabled on this node"};
    return Refusal{"member_cert_rejected"};
  }
  // A Refusal without a message tells the client just "invalid token", while the specific reason
  // goes to the audit entry and the log. Both fields are string views that outlive this call, so
  // they must point at literals.
  return Refusal{"invalid_token"};
}

// Writes out only when it returns no refusal. The grant must verify before its fields are used,
// and the refusals here carry no message of their own, so the client cannot tell them apart.
std::optional<Refusal> Handshake::check_session_credential(const std::string& token, ConnectionIdentity& out) const {
  if (!s_.credentials) return Refusal{"session_credential_not_issued_here"};
  auto grant = s_.credentials->verify(token);
  if (!grant) return Refusal{"session_credential_not_issued_here"};
  // Credentials live in the environment of programs on this machine; one presented from
  // elsewhere has leaked.
  if (!peer_.loopback) return Refusal{"session_credential_not_local"};
  SessionCredentialIdentity c;
  c.os_user = grant->u;
  c.superuser = names_superuser(c.os_user);
  c.session_id = grant->sid;
  c.chat = grant->chat;
  c.grant_kind = grant->s;
  c.credential = token;
  bool live = false;
  // A credential bound to a session needs the credential_live callback to be present and to say
  // yes; with no callback it is refused. One bound to no session also passes when its account is
  // among the issued ones.
  if (c.session_id) live = s_.credential_live && s_.credential_live(c);
  else live = s_.credentials->is_issued_account(c.os_user) || (s_.credential_live && s_.credential_live(c));
  if (!live) return Refusal{c.session_id ? "session_credential_expired" : "session_credential_not_issued_here"};
  out.v = std::move(c);
  return std::nullopt;
}

asio::awaitable<std::optional<HandshakeOutcome>> Handshake::succeed(ConnectionIdentity& identity,
                                                                    const std::string& message) {
  // The kind is read for the audit entry here, before identity is moved into the outcome below. A
  // peer without an address is still audited but has no limiter entry to update.
  if (peer_.address) {
    if (auto at = source()) record_auth_success(*s_.limiter, *at);
    audit::audit_auth_success(s_.audit, *peer_.address, auth_kind_text(identity.kind()));
  } else {
    audit::write_audit_entry(s_.audit, "auth_success", std::nullopt, auth_kind_text(identity.kind()));
  }
  auto config = s_.config ? s_.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  // The cluster token goes only to admin connections, and only where it cannot be read off
  // the wire.
  std::optional<std::string> cluster;
  if (identity.is_admin() && peer_.tls_or_loopback()) cluster = shareable_cluster_token(*config);
  ServerMessage reply = ServerMessage::make(build_auth_result(true, message, std::move(cluster),
                                                              node_display_name(*config), s_.build_date,
                                                              connection_id_));
  // Held, not sent: the connection's writer sends it together with its first frames (the
  // probe ping, the initial pushes), which follow at once.
  ws_.stream().hold_writes();
  co_await send(reply);
  HandshakeOutcome out;
  // Moving the members out is fine because a handshake succeeds at most once.
  out.client_name = std::move(client_name_);
  out.client_kind = std::move(client_kind_);
  out.identity = std::make_shared<const ConnectionIdentity>(std::move(identity));
  co_return out;
}

// Sharing counts as on only when the service exists, has an available callback and that callback
// says yes. Callers still test the grant or join callback they need, since each can be absent on
// its own.
bool Handshake::shares_available() const {
  return s_.shares && s_.shares->available && s_.shares->available();
}

// A share credential is admitted only while its share is in force here; the text itself is
// never logged.
std::optional<Refusal> Handshake::check_share_credential(const std::string& token, ConnectionIdentity& out) const {
  if (!shares_available() || !s_.shares->grant) {
    auth_log().info("auth refused: factory share credential", {kv("peer", peer_text()), kv("reason", "sharing off")});
    return Refusal{"factory_share_off", "factory sharing is off on this node"};
  }
  auto grant = s_.shares->grant(token);
  if (!grant) {
    auth_log().info("auth refused: factory share credential", {kv("peer", peer_text())});
    return Refusal{"factory_share_refused", "this factory share was stopped"};
  }
  FactoryShareIdentity share;
  // Copied, not moved, because the label is used again as the acting user below; the lists are
  // used once and can be moved.
  share.partner = grant->guest_label;
  share.share_id = grant->share_id;
  share.factory_users = std::move(grant->partner_users);
  share.acting.account = "factory share " + grant->share_id.to_string();
  share.acting.user = grant->guest_label;
  share.account_ids = std::move(grant->account_ids);
  share.project_ids = std::move(grant->project_ids);
  out.v = std::move(share);
  return std::nullopt;
}

// A partner's node presents its invite code once and leaves with its credential; the
// connection serves nothing else. A wrong code counts as a failed sign-in.
asio::awaitable<std::optional<HandshakeOutcome>> Handshake::share_flow(const cm::JoinFactoryShare& join) {
  server_message::FactoryShareJoined answer;
  if (!shares_available() || !s_.shares->join) {
    answer.message = "factory sharing is off on this node";
  } else {
    // The join either yields the share and its new credential together or an error whose text is
    // sent to the partner.
    auto joined = s_.shares->join(join.share_id, join.code, join.guest);
    if (joined) {
      answer.ok = true;
      answer.share = std::move(joined->share);
      answer.credential = std::move(joined->credential);
    } else {
      answer.message = joined.error().to_string();
    }
  }
  if (answer.ok) {
    if (peer_.address) audit::audit_auth_success(s_.audit, *peer_.address, "factory_share");
    auth_log().info("factory share joined", {kv("peer", peer_text()), kv("share_id", join.share_id.to_string())});
  } else {
    // Counted without a credential, so it falls on the peer's own source. This branch also covers
    // sharing being off, not just a wrong code.
    count_failure();
    audit_failure("factory_share_invite");
    auth_log().info("factory share join refused",
                    {kv("peer", peer_text()), kv("share_id", join.share_id.to_string()), kv("error", *answer.message)});
  }
  // The answer is moved only after the log line above has read its message.
  const ServerMessage reply = ServerMessage::make(std::move(answer));
  co_await send(reply);
  // Empty even after a successful join, which makes the entry point close the connection; the
  // partner has to connect again and present its new credential.
  co_return std::nullopt;
}

}  // namespace wendro::daemon::auth_handshake

namespace wendro::daemon {

namespace asio = boost::asio;

constexpr std::uint16_t kPolicyViolation = 1008;

asio::awaitable<std::optional<HandshakeOutcome>> run_auth_handshake(net::WebSocket& ws, const HandshakePeer& peer,
                                                                    const AuthServices& services,
                                                                    const std::string& connection_id) {
  // A locked-out source is not turned away here: a correct credential always signs in, and a
  // wrong one is told why and for how long (Handshake::wrong_credential_text).
  std::optional<HandshakeOutcome> outcome;
  {
    // The inner block destroys the Handshake and its reader before the closing steps below use the
    // socket.
    auth_handshake::Handshake handshake(ws, peer, services, connection_id);
    outcome = co_await handshake.run();
  }
  if (!outcome) {
    // The refusal has been sent: end with a close frame, but wait for the client's only briefly.
    ws.stream().expires_at(Clock::real().now_steady() + std::chrono::seconds(2));
    auto ec = co_await ws.close(kPolicyViolation);
    (void)ec;
    // Runs whatever the closing exchange returned, so a client that never answers the close frame
    // cannot keep the stream open.
    ws.stream().close();
  }
  co_return outcome;
}

}  // namespace wendro::daemon
