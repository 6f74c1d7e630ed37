/*
 * Runs two openings of the handshake from the node's side. In one, the node first proves itself
 * against a nonce the client chose, and then passes the client's token message on to the token
 * check. In the other, both sides give a nonce and the client shows by a proof that it knows the
 * pairing secret, after which it is sent the node's tokens and signed in as admin. Each works from
 * a single configuration snapshot, and an empty outcome means the handshake ended with nobody
 * signed in.
 */
#include "daemon/auth/handshake_flow.hpp"

#include "daemon/auth/auth_result.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/secure.hpp"
#include "util/pairing/proofs.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::auth_handshake {

namespace sm = server_message;

// The client can judge the node's proof before it sends a token. Only an Auth message may follow,
// so a second ProveIdentity ends in unexpected_message like other kinds.
asio::awaitable<std::optional<HandshakeOutcome>> Handshake::prove_flow(const cm::ProveIdentity& prove) {
  auto nonce = pairing::parse_nonce_hex(prove.nonce);
  if (!nonce) {
    const std::string text = nonce.error().message();
    co_await refuse_auth(text);
    co_return std::nullopt;
  }
  // Node id and cluster token are read from this one snapshot, so a configuration change cannot
  // mix old and new values in a reply. Without a shared configuration a default one is used.
  auto config = s_.config ? s_.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  sm::IdentityProof proof;
  proof.node_id = node_id_text_if_set(*config);
  proof.node_proof = pairing::identity_proof(s_.admin_token, s_.node_key, *nonce);
  // The cluster proof is left out unless a cluster token is accepted and this node has an id in
  // the cluster; the client then gets the node proof alone.
  if (auto cluster = accepted_cluster_token(*config); cluster && config->cluster && config->cluster->node_id)
    proof.cluster_proof = pairing::identity_proof(*cluster, s_.node_key, *nonce);
  ServerMessage reply = ServerMessage::make(std::move(proof));
  co_await send(reply);
  Read next = co_await read_next();
  if (next.got == Got::gone) co_return std::nullopt;
  if (next.got == Got::message) {
    // `a` points into `next`, which stays alive in this coroutine's frame until token_flow has
    // finished.
    if (auto* a = next.message.get<cm::Auth>()) co_return co_await token_flow(*a);
  }
  co_await unexpected_message();
  co_return std::nullopt;
}

asio::awaitable<std::optional<HandshakeOutcome>> Handshake::pairing_flow(const cm::PairStart& start) {
  client_name_ = start.client_name;
  client_kind_ = start.client_kind;
  // Takes the failure by reference (callers pass a named local): GCC 12 can destroy an owning
  // coroutine parameter twice.
  auto refuse = [this](const PairFailure& failure, std::string_view reason) -> asio::awaitable<void> {
    // Written before the send, so the attempt is on record even if the client has already left.
    // The reason may be finer than what the client is told: a plaintext peer is logged as
    // "not_encrypted" but answered NotEnabled.
    audit::write_audit_entry(s_.audit, "pairing_failure", peer_.address, reason);
    sm::PairResult r;
    r.success = false;
    r.failure = failure;
    ServerMessage m = ServerMessage::make(std::move(r));
    co_await send(m);
  };
  auto client_nonce = pairing::parse_nonce_hex(start.client_nonce);
  if (!client_nonce) {
    const PairFailure failure{PairFailure::Malformed{}};
    co_await refuse(failure, "malformed");
    co_return std::nullopt;
  }
  // The proofs bind the node's key; over plaintext from another machine nothing shows the
  // client it talks to this node, and the token it would receive travels in clear.
  if (!peer_.tls_or_loopback()) {
    const PairFailure failure{PairFailure::NotEnabled{}};
    co_await refuse(failure, "not_encrypted");
    co_return std::nullopt;
  }
  auto config = s_.config ? s_.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  PairingAvailability state = read_pairing_state(config->pairing, *s_.pairing_lock, now_ms());
  if (std::holds_alternative<PairingNotEnabled>(state)) {
    const PairFailure failure{PairFailure::NotEnabled{}};
    co_await refuse(failure, "not_enabled");
    co_return std::nullopt;
  }
  if (std::holds_alternative<PairingWeak>(state)) {
    const PairFailure failure{PairFailure::Weak{}};
    co_await refuse(failure, "weak");
    co_return std::nullopt;
  }
  if (std::holds_alternative<PairingExpired>(state)) {
    const PairFailure failure{PairFailure::Expired{}};
    co_await refuse(failure, "expired");
    co_return std::nullopt;
  }
  if (auto* locked = std::get_if<PairingLocked>(&state)) {
    const PairFailure failure{PairFailure::Locked{locked->until_ms}};
    co_await refuse(failure, "locked");
    co_return std::nullopt;
  }
  // The four other states have returned above, so the material is what is left. A state added to
  // the variant needs its own branch before this line, or std::get throws.
  PairingMaterial material = std::get<PairingMaterial>(state);
  struct Wipe {
    crypto::Key32& key;
    ~Wipe() { crypto::secure_zero(key); }
  } wipe{material.verifier};

  auto server_nonce = pairing::random_nonce();
  if (!server_nonce) {
    const PairFailure failure{PairFailure::NotEnabled{}};
    co_await refuse(failure, "not_enabled");
    co_return std::nullopt;
  }
  // Salt and iteration count are what the client needs to derive the same key as the stored
  // verifier from the secret its user enters.
  sm::PairChallenge challenge;
  challenge.kind = material.kind == pairing::PairingKind::custom ? PairingKind::Custom : PairingKind::Generated;
  challenge.salt = crypto::hex_encode(material.salt);
  challenge.iterations = material.iterations;
  challenge.server_nonce = crypto::hex32(*server_nonce);
  ServerMessage challenge_message = ServerMessage::make(std::move(challenge));
  co_await send(challenge_message);

  Read next = co_await read_next();
  // A client that leaves here, or sends another kind of message below, has made no guess, so
  // neither case counts towards the lock.
  if (next.got == Got::gone) co_return std::nullopt;
  const cm::PairProof* proof = next.got == Got::message ? next.message.get<cm::PairProof>() : nullptr;
  if (!proof) {
    static WarnThrottle no_proof;
    no_proof.warn(auth_log(), "pairing failed: expected PairProof", kv("peer", peer_text()));
    const PairFailure failure{PairFailure::Malformed{}};
    co_await refuse(failure, "malformed");
    co_return std::nullopt;
  }
  // Both nonces go into the expected proof, so one captured from an earlier exchange does not
  // match here.
  std::string expected = pairing::pair_client_proof(material.verifier, s_.node_key, *client_nonce, *server_nonce);
  if (!crypto::constant_time_eq(proof->client_proof, expected)) {
    // record_failure gives a time only for the wrong proof that engages the lock, so each lock is
    // audited once. That client is still told InvalidProof; Locked is the answer to a later
    // PairStart.
    if (auto until = s_.pairing_lock->record_failure(now_ms())) audit::audit_pairing_locked(s_.audit, *until);
    const PairFailure failure{PairFailure::InvalidProof{}};
    co_await refuse(failure, "invalid_proof");
    co_return std::nullopt;
  }
  if (material.single_use) {
    // Starts as a failure, so a single-use secret is refused when there is no shared configuration
    // or nothing to run the blocking save on. The save comes before the reply: if it fails, no
    // token is sent.
    Result<void> consumed = fail("failed to consume the single-use pairing secret");
    if (s_.config && s_.blocking) {
      auto& shared = *s_.config;
      const auto& path = s_.config_path;
      consumed = co_await run_blocking(*s_.blocking, [&shared, &path] { return consume_single_use_secret(shared, path); });
    }
    if (!consumed) {
      auth_log().warn("pairing refused: the single-use secret could not be consumed", {kv("peer", peer_text())});
      const PairFailure failure{PairFailure::NotEnabled{}};
      co_await refuse(failure, "consume_failed");
      co_return std::nullopt;
    }
  }
  // Comes after the single-use step, so a failed save does not clear the count of wrong proofs.
  s_.pairing_lock->record_success();
  sm::PairResult result;
  result.success = true;
  // Lets the client check in turn that the node holds the verifier, over the same two nonces.
  result.server_proof = pairing::pair_server_proof(material.verifier, s_.node_key, *client_nonce, *server_nonce);
  result.node_id = node_id_text_if_set(*config);
  result.token = s_.admin_token;
  result.cluster_token = shareable_cluster_token(*config);
  ServerMessage result_message = ServerMessage::make(std::move(result));
  co_await send(result_message);
  if (peer_.address) audit::audit_pairing_success(s_.audit, *peer_.address);
  else audit::write_audit_entry(s_.audit, "pairing_success", std::nullopt, std::nullopt);
  ConnectionIdentity paired{AdminIdentity{AuthKind::pairing}};
  const std::string message = "authenticated (pairing)";
  co_return co_await succeed(paired, message);
}

}  // namespace wendro::daemon::auth_handshake
