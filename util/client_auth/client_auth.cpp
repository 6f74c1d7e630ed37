/*
 * Runs the client's side of two exchanges with a node and words their failures.
 * client_auth_handshake makes the node prove that it holds a token without sending it;
 * pair_with_node turns a typed secret into a token through a challenge, a key derivation and a
 * proof from each side. Replies come through recv_handshake_message, whose shape check lets later
 * code dereference required fields without testing them again. Ordinary failures carry text alone,
 * while refusals and failed proofs also carry a ClientAuthError that a caller can tell apart.
 */
#include "util/client_auth/client_auth.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "util/crypto/hex.hpp"
#include "util/crypto/secure.hpp"
#include "util/http/loopback.hpp"
#include "util/json/integers.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/pairing/proofs.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client_auth {
namespace {

std::unexpected<HandshakeError> plain(std::string text) { return std::unexpected(HandshakeError{Error(std::move(text)), {}}); }
std::unexpected<HandshakeError> plain(Error e) { return std::unexpected(HandshakeError{std::move(e), {}}); }
std::unexpected<HandshakeError> typed(ClientAuthError e) {
  // The text is made before `e` is moved into the result on the next line.
  Error text(e.text());
  return std::unexpected(HandshakeError{std::move(text), std::move(e)});
}

// ---- shapes of the server messages this exchange reads ----

bool optional_string(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  // An absent key and an explicit null both pass; only a value of another type is a misfit.
  return !v || v->is_null() || v->is_string();
}
bool required_string(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v && v->is_string();
}
bool required_bool(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v && v->is_bool();
}
std::optional<std::string> opt_text(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Gives none for an unknown kind as well as for a malformed object, and fits_kind then rejects the
// whole message. A locked failure must also say until when: {"kind":"locked","until_ms":5000} is
// read with until_ms 5000, but without that field, or with one that does not fit a signed 64-bit
// integer, it gives none.
std::optional<PairFailure> read_pair_failure(const json::Value& v) {
  static constexpr std::pair<std::string_view, PairFailure::Kind> kKinds[] = {
      {"not_enabled", PairFailure::Kind::not_enabled}, {"weak", PairFailure::Kind::weak},
      {"expired", PairFailure::Kind::expired},         {"locked", PairFailure::Kind::locked},
      {"invalid_proof", PairFailure::Kind::invalid_proof}, {"malformed", PairFailure::Kind::malformed}};
  if (!v.is_object()) return std::nullopt;
  const json::Value* kind = v.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  for (auto [name, k] : kKinds) {
    if (kind->as_string() != name) continue;
    PairFailure f{k, 0};
    if (k == PairFailure::Kind::locked) {
      const json::Value* until = v.find("until_ms");
      if (!until) return std::nullopt;
      const std::optional<std::int64_t> until_ms = json::to_i64(*until);
      if (!until_ms) return std::nullopt;
      f.until_ms = *until_ms;
    }
    return f;
  }
  return std::nullopt;
}

// True when the fields this exchange reads fit the kind the message names.
bool fits_kind(const ServerMessage& m) {
  const json::Value& b = m.body;
  if (m.type == "identity_proof")
    return required_string(b, "node_id") && required_string(b, "node_proof") && optional_string(b, "cluster_proof");
  if (m.type == "pair_challenge") {
    const json::Value* kind = b.find("kind");
    const json::Value* iterations = b.find("iterations");
    // The upper bound on `iterations` lets pair_with_node narrow the value to 32 bits without
    // losing any of it.
    return kind && kind->is_string() && (kind->as_string() == "generated" || kind->as_string() == "custom") &&
           required_string(b, "salt") && required_string(b, "server_nonce") && iterations &&
           iterations->is_unsigned() && iterations->as_unsigned() <= UINT32_MAX;
  }
  if (m.type == "pair_result") {
    const json::Value* failure = b.find("failure");
    // A failure that is present must be readable here, because refusal_of dereferences the result
    // of read_pair_failure without a check.
    if (failure && !failure->is_null() && !read_pair_failure(*failure)) return false;
    // These stay optional because a refusal need not carry them; pair_with_node demands the ones
    // it needs once the node reports success.
    for (auto key : {"server_proof", "node_id", "token", "cluster_token"})
      if (!optional_string(b, key)) return false;
    return required_bool(b, "success");
  }
  if (m.type == "auth_result") {
    for (auto key : {"message", "daemon_version", "platform", "cluster_token", "node_name", "build_date", "connection_id"})
      if (!optional_string(b, key)) return false;
    return required_bool(b, "success");
  }
  return true;  // other kinds are named, not read
}

// Parses one text message and checks it in order: valid JSON, an object, a string `type`, then the
// fields for that kind. A ServerMessage that comes out of here has passed fits_kind, which
// success_of, refusal_of and both exchanges depend on.
Result<ServerMessage> read_server_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(json::describe(text, parsed.error()));
  if (!parsed->is_object()) return fail("a server message must be a JSON object");
  const json::Value* type = parsed->find("type");
  if (!type || !type->is_string()) return fail("missing field `type`");
  // Braced initializers are evaluated left to right, so the type is copied out before the value
  // that holds it is moved away.
  ServerMessage m{type->as_string(), std::move(*parsed)};
  if (!fits_kind(m)) return failf("the fields do not fit the kind `{}`", m.type);
  return m;
}

// Turns an unsuccessful pair_result into an error: a typed one when the node gave a reason, plain
// text when `failure` is absent or null. It is always the error branch, so callers may take
// error() straight away.
HandshakeResult<void> refusal_of(const ServerMessage& result) {
  const json::Value* failure = result.body.find("failure");
  if (!failure || failure->is_null()) return plain("the node refused pairing without a reason");
  return typed(ClientAuthError{ClientAuthError::Kind::pairing_refused, {}, {}, *read_pair_failure(*failure)});
}

// A coroutine with value parameters, so the copies live in its own frame.
Task<Result<crypto::Key32>> derive_pairing_key(std::string secret, pairing::Salt salt, std::uint32_t iterations) {
  auto k = pairing::pbkdf2_derive(secret, salt, iterations);
  // Wipes the copy in this coroutine's frame; pair_with_node wipes the one it passed in.
  crypto::secure_zero(secret);
  co_return k;
}

// Only for a pair_result or auth_result that passed fits_kind, which guarantees a boolean
// `success`; on another kind the pointer could be null.
bool success_of(const ServerMessage& m) { return m.body.find("success")->as_bool(); }

json::Value message(std::string_view type, std::initializer_list<std::pair<std::string_view, json::Value>> fields) {
  json::Object o;
  o.push_back({"type", json::Value(type)});
  for (const auto& [k, v] : fields) o.push_back({std::string(k), v});
  return json::Value(std::move(o));
}

}  // namespace

std::string PairFailure::text() const {
  switch (kind) {
    case Kind::not_enabled: return "pairing is not enabled on this node";
    case Kind::weak: return "the node's pairing secret is too weak and must be reset on the node";
    case Kind::expired: return "the pairing code has expired";
    case Kind::locked:
      return fmt::format(
          "pairing is locked after too many wrong attempts (until unix ms {}); setting a new pairing code on the node "
          "clears the lock",
          until_ms);
    case Kind::invalid_proof: return "wrong pairing code or password";
    case Kind::malformed: return "the node rejected the pairing request as malformed";
  }
  return {};
}

std::string ClientAuthError::text() const {
  switch (kind) {
    case Kind::identity_changed:
      return "node identity changed: expected " + identity::identity_fingerprint(expected.key) +
             ", the node presented " + identity::identity_fingerprint(presented.key) +
             "; the connection was refused before any credential was sent";
    case Kind::token_proof_failed:
      return "the node could not prove it holds this token for the identity it presented; the token was not sent";
    case Kind::pairing_refused: return failure.text();
    case Kind::server_proof_failed:
      return "the node could not prove it knows the pairing secret; its reply was discarded";
  }
  return {};
}

std::string node_address(std::string_view host, std::uint16_t port, bool tls) {
  std::string_view h = text::trim_unicode_space(host);
  bool bracket = h.find(':') != std::string_view::npos && !h.starts_with('[');
  return fmt::format("{}://{}{}{}:{}/ws", tls ? "wss" : "ws", bracket ? "[" : "", h, bracket ? "]" : "", port);
}

HandshakeError tls_dial_failure(const std::optional<identity::NodeIdentity>& pin,
                                const std::optional<identity::NodeIdentity>& presented, std::string_view address,
                                Error transport_error) {
  // A changed identity is reported only when there is both a pinned and a presented identity to
  // compare and they differ. With either one missing, or with both equal, the dial failed for
  // another reason and the transport error is kept, with the address added.
  if (pin && presented && *pin != *presented)
    return typed(ClientAuthError{ClientAuthError::Kind::identity_changed, *pin, *presented}).error();
  return HandshakeError{std::move(transport_error)
                            .context(fmt::format("failed to connect to {} (Wendro nodes speak raw-key TLS; is this a "
                                                 "Wendro daemon of the same release?)",
                                                 address)),
                        {}};
}

HandshakeResult<identity::NodeIdentity> tls_dial_identity(const std::optional<identity::NodeIdentity>& presented,
                                                          std::string_view address) {
  // A finished handshake without a key leaves nothing to bind the later proofs to, so it counts as
  // a failure.
  if (!presented) return plain(fmt::format("TLS handshake with {} finished without a server key", address));
  return *presented;
}

// Plain WebSocket is used only for a loopback host, and `force_tls` overrides even that.
bool uses_tls(std::string_view host, bool force_tls) { return force_tls || !http::is_loopback_host(host); }

Task<HandshakeResult<void>> send_handshake_message(HandshakeLink& link, json::Value msg) {
  json::Writer w;
  w.value(msg);
  auto take_arg = w.take();
  auto sent = co_await link.send_text(std::move(take_arg));
  if (!sent) co_return plain(std::move(sent.error()).context("websocket send failed during the handshake"));
  co_return HandshakeResult<void>{};
}

// Reads until a text message arrives, passing over binary, ping and pong frames and not-ready
// signals. An error, the end of the stream, a close frame or a text that read_server_message
// rejects ends the handshake with plain text, so the caller gets either a checked message or a
// failure.
Task<HandshakeResult<ServerMessage>> recv_handshake_message(HandshakeLink& link) {
  for (;;) {
    chunked::WsPoll polled = co_await link.receive();
    if (auto* err = std::get_if<Error>(&polled))
      co_return plain(std::move(*err).context("websocket error during the handshake"));
    if (std::holds_alternative<chunked::WsEnd>(polled))
      co_return plain("the node closed the connection during the handshake");
    auto* msg = std::get_if<chunked::WsMessage>(&polled);
    if (!msg) continue;  // nothing ready yet: read on
    using Kind = chunked::WsMessage::Kind;
    if (msg->kind == Kind::close) co_return plain("the node closed the connection during the handshake");
    if (msg->kind != Kind::text) continue;  // binary, ping and pong frames are dropped
    auto parsed = read_server_message(msg->data);
    if (!parsed) co_return plain(std::move(parsed.error()).context("invalid server message during the handshake"));
    co_return std::move(*parsed);
  }
}

// Sends a fresh nonce and expects a proof computed from the token, the key the node presented and
// that nonce. Because the key is part of the proof, one made for a different key does not match.
// On success it returns the node id from the reply; the token itself is never sent here.
Task<HandshakeResult<std::string>> client_auth_handshake(HandshakeLink& link, std::string token,
                                                       identity::NodeIdentity presented) {
  // Proofs made with an empty token would show nothing, since no secret goes into them.
  if (token.empty()) co_return plain("cannot verify a node identity with an empty token");
  auto nonce = pairing::random_nonce();
  if (!nonce) co_return plain(nonce.error());
  // Messages are built before any co_await: GCC 12 cannot keep initializer lists across one.
  json::Value request = message("prove_identity", {{"nonce", crypto::hex32(*nonce)}});
  auto sent = co_await send_handshake_message(link, std::move(request));
  if (!sent) co_return std::unexpected(sent.error());
  auto reply = co_await recv_handshake_message(link);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->type == "identity_proof") {
    std::string expected = pairing::identity_proof(token, presented.key, *nonce);
    bool proven = crypto::constant_time_eq(reply->body.find("node_proof")->as_string(), expected);
    // A node may prove the token in either field, so both are compared with the same expected
    // value. The comparison stands left of the `||` so that it runs even when `node_proof` already
    // matched.
    if (auto cluster = opt_text(reply->body, "cluster_proof"))
      proven = crypto::constant_time_eq(*cluster, expected) || proven;
    if (proven) co_return reply->body.find("node_id")->as_string();
  }
  // A reply of another kind ends here as well, and is treated like a proof that does not match.
  co_return typed(ClientAuthError{ClientAuthError::Kind::token_proof_failed});
}

// Walks through pairing in a fixed order: start, challenge, derivation, client proof, server
// proof, authentication. A failure at any step ends the coroutine with an error, and the outcome
// is returned only after the last step, so a caller never sees a token from a pairing that did not
// finish.
Task<HandshakeResult<PairingOutcome>> pair_with_node(HandshakeLink& link, identity::NodeIdentity presented,
                                                     std::string typed_secret, std::string client_name,
                                                     json::Value client_kind, boost::asio::any_io_executor blocking) {
  // Trimming is only for this test; the text goes on to pairing_secret_for_kind as it was typed.
  if (text::trim_unicode_space(typed_secret).empty()) co_return plain("enter the node's pairing code or password");

  // started
  auto client_nonce = pairing::random_nonce();
  if (!client_nonce) co_return plain(client_nonce.error());
  auto start = message("pair_start", {{"client_nonce", crypto::hex32(*client_nonce)},
                                      {"client_name", json::Value(client_name)},
                                      {"client_kind", client_kind}});
  auto sent = co_await send_handshake_message(link, std::move(start));
  if (!sent) co_return std::unexpected(sent.error());

  auto challenge = co_await recv_handshake_message(link);
  if (!challenge) co_return std::unexpected(challenge.error());
  // The node may refuse at once instead of sending a challenge. A pair_result that claims success
  // this early is not accepted: it falls through to the kind check below and is reported as
  // unexpected.
  if (challenge->type == "pair_result" && !success_of(*challenge)) co_return std::unexpected(refusal_of(*challenge).error());
  if (challenge->type != "pair_challenge")
    co_return plain(fmt::format("unexpected '{}' reply to a pairing request", challenge->type));

  // challenged
  const json::Value& c = challenge->body;
  auto salt = pairing::parse_pairing_salt(c.find("salt")->as_string());
  if (!salt) co_return plain(salt.error());
  auto server_nonce = pairing::parse_nonce_hex(c.find("server_nonce")->as_string());
  if (!server_nonce) co_return plain(server_nonce.error());
  auto iterations = static_cast<std::uint32_t>(c.find("iterations")->as_unsigned());
  // The count comes from the node, so it is checked before the derivation spends time on it.
  if (auto ok = pairing::check_pairing_iterations(iterations); !ok) co_return plain(ok.error());
  // fits_kind lets through only "custom" and "generated", so whatever is not the first is the
  // second.
  pairing::PairingKind kind =
      c.find("kind")->as_string() == "custom" ? pairing::PairingKind::custom : pairing::PairingKind::generated;
  // How the typed text becomes the secret depends on the kind, which only the challenge tells, so
  // this cannot be done before the reply is in.
  auto secret =
      pairing::expected_pairing_kind_context(pairing::pairing_secret_for_kind(kind, typed_secret), kind);
  if (!secret) co_return plain(secret.error());

  // deriving: the derivation blocks for a long time, so it runs on the blocking executor with
  // its own copies of the secret and the salt.
  Result<crypto::Key32> k = fail("pairing key derivation task failed");
  // An exception from the derivation or from spawning it becomes an ordinary error result, so
  // control still reaches the wipe of the secret below.
  try {
    auto derive_pairing_key_arg = derive_pairing_key(*secret, *salt, iterations);
    k = co_await boost::asio::co_spawn(blocking, std::move(derive_pairing_key_arg),
                                       boost::asio::use_awaitable);
  } catch (const std::exception&) {
    k = fail("pairing key derivation task failed");
  }
  // Wiped before the result is looked at, so a failed derivation does not leave this copy behind.
  crypto::secure_zero(*secret);
  if (!k) co_return plain(k.error());
  // Clears the derived key on each way out from here on, early returns included. It is declared
  // after `k`, so it is destroyed first, while the key it refers to still exists.
  struct Wipe {
    crypto::Key32& key;
    ~Wipe() { crypto::secure_zero(key); }
  } wipe{*k};

  // proved
  std::string proof = pairing::pair_client_proof(*k, presented.key, *client_nonce, *server_nonce);
  json::Value proof_message = message("pair_proof", {{"client_proof", proof}});
  sent = co_await send_handshake_message(link, std::move(proof_message));
  if (!sent) co_return std::unexpected(sent.error());

  auto result = co_await recv_handshake_message(link);
  if (!result) co_return std::unexpected(result.error());
  if (result->type != "pair_result") co_return plain(fmt::format("unexpected '{}' reply to a pairing proof", result->type));
  if (!success_of(*result)) co_return std::unexpected(refusal_of(*result).error());

  // paired: nothing of the reply is used before the node proved it knows the secret too.
  std::string expected = pairing::pair_server_proof(*k, presented.key, *client_nonce, *server_nonce);
  auto server_proof = opt_text(result->body, "server_proof");
  // A missing proof is treated like a wrong one, so a node cannot pass by leaving the field out.
  if (!server_proof || !crypto::constant_time_eq(*server_proof, expected))
    co_return typed(ClientAuthError{ClientAuthError::Kind::server_proof_failed});
  PairingOutcome outcome;
  auto node_id = opt_text(result->body, "node_id");
  auto token = opt_text(result->body, "token");
  // The shape check allowed these to be absent, so success without them, or with an empty token,
  // is caught here. The cluster token stays optional and is simply none when not given.
  if (!node_id || !token || token->empty()) co_return plain("the node paired but returned no node id or token");
  outcome.node_id = std::move(*node_id);
  outcome.token = std::move(*token);
  outcome.cluster_token = opt_text(result->body, "cluster_token");

  // authenticated
  auto auth = co_await recv_handshake_message(link);
  if (!auth) co_return std::unexpected(auth.error());
  if (auth->type != "auth_result") co_return plain(fmt::format("unexpected '{}' reply after pairing", auth->type));
  // A refusal here discards the token already received, since the outcome is never returned. The
  // node's own message is quoted when it gave one.
  if (!success_of(*auth))
    co_return plain("the node refused authentication after pairing: " +
                 opt_text(auth->body, "message").value_or("no reason given"));
  // These three only describe the node and the connection, so a missing one is left as none and
  // does not fail the pairing.
  outcome.daemon_version = opt_text(auth->body, "daemon_version");
  outcome.platform = opt_text(auth->body, "platform");
  outcome.connection_id = opt_text(auth->body, "connection_id");
  co_return outcome;
}

}  // namespace wendro::client_auth
