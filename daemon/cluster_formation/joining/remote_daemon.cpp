/*
 * Opens and authenticates a client link to another daemon, then offers a send and a filtered wait
 * for driving it. connect_remote_daemon dials, checks the presented identity, and then either
 * pairs with a code or sends the token and waits for the auth result. Failures travel as
 * AdoptFailure values: plain text from adopt_failure, or a typed refusal passed up unchanged from
 * the handshake. describe_adopt_failure turns either kind into the user's sentence at the end.
 */
#include "daemon/cluster_formation/joining/remote_daemon.hpp"

#include <ctime>

#include <fmt/format.h>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
using client_auth::ClientAuthError;
using client_auth::PairFailure;

namespace {

// The limits apply per step and add up: an unpinned token login may spend 20 s connecting, 20 s on
// the proof and 20 s waiting for the auth reply. Sending the auth request is not under any of
// them.
constexpr std::chrono::seconds kConnectLimit{20};
constexpr std::chrono::seconds kPairingLimit{20};
constexpr std::chrono::seconds kProofLimit{20};
constexpr std::chrono::seconds kAuthLimit{20};

// "%H:%M UTC" of a unix-millisecond instant (seconds dropped); none when it cannot be shown,
// and then retry_time_fallback's text stands in.
std::optional<std::string> retry_clock_text(std::int64_t until_ms) {
  // Rejects negative instants and those whose seconds would not fit time_t, before the cast below.
  // For example, 3661000 ms is 3661 s, which gives "01:01 UTC".
  if (until_ms < 0 || until_ms / 1000 > static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(until_ms / 1000);
  std::tm parts{};
  if (!::gmtime_r(&seconds, &parts)) return std::nullopt;
  // The text takes 9 characters and its terminator, so 16 bytes are enough; strftime returns 0
  // when the result does not fit.
  char text[16];
  if (std::strftime(text, sizeof text, "%H:%M UTC", &parts) == 0) return std::nullopt;
  return std::string(text);
}
// Worded to complete the locked message: "Try again after a while".
std::string retry_time_fallback() { return "a while"; }

std::string pairing_refusal_text(const PairFailure& failure) {
  switch (failure.kind) {
    case PairFailure::Kind::not_enabled: return "That node has no pairing code. Generate one on it, or use its token.";
    case PairFailure::Kind::weak:
      return "That node's old user secret is too weak and is disabled. Set a new pairing code on the node.";
    case PairFailure::Kind::expired: return "That pairing code has expired. Generate a new one on the node.";
    case PairFailure::Kind::locked:
      return fmt::format(
          "Pairing is locked on that node after repeated wrong codes. Try again after {}, or generate a new code on the node.",
          retry_clock_text(failure.until_ms).value_or(retry_time_fallback()));
    case PairFailure::Kind::invalid_proof: return "The node rejected the pairing code.";
    case PairFailure::Kind::malformed: return "The node refused the pairing request as malformed.";
  }
  // Reached when kind holds none of the values listed above. The switch has no default.
  return "The node refused the pairing request.";
}

// A pairing refusal is worded by pairing_refusal_text; host and port are used just for a changed
// identity, where both fingerprints are shown for comparison.
std::string auth_refusal_text(const ClientAuthError& refusal, std::string_view host, std::uint16_t port) {
  switch (refusal.kind) {
    case ClientAuthError::Kind::token_proof_failed:
      return "The node could not prove it knows this token, so the token was not sent. Check the token; if it is right, "
             "someone may be intercepting the connection.";
    case ClientAuthError::Kind::server_proof_failed:
      return "The node could not prove it knows the pairing code. Nothing was sent; someone may be intercepting the "
             "connection.";
    case ClientAuthError::Kind::pairing_refused: return pairing_refusal_text(refusal.failure);
    case ClientAuthError::Kind::identity_changed:
      return fmt::format(
          "The node at {}:{} has identity {}, not the expected {}. Check the pairing link; if it is right, someone may be "
          "intercepting the connection.",
          host, port, identity::identity_fingerprint(refusal.presented.key),
          identity::identity_fingerprint(refusal.expected.key));
  }
  return {};
}

// `step`'s result into `out`. What runs under a limit is awaited through this, so that every
// deadline here shares one instance of the race (`within_limit`): each instance of `within` is
// seconds of this file's compile.
template <class T>
asio::awaitable<bool> awaited_into(asio::awaitable<T> step, std::optional<T>& out) {
  // out belongs to the caller and must outlive the step. It is filled when the step completes,
  // whatever the result was.
  out.emplace(co_await std::move(step));
  co_return true;
}

// `task` under `limit`: false when the limit came first (the task is then cancelled and awaited).
asio::awaitable<bool> within_limit(std::chrono::steady_clock::duration limit, asio::awaitable<bool> task) {
  auto done = co_await within(limit, std::move(task));
  co_return done.has_value();
}

// Runs a handshake step against its deadline. A late step becomes a plain failure with late_text,
// while a finished step hands back its own result, typed refusal included. The step writes into
// done in this frame, which stays valid because within_limit waits for a cancelled task to end.
template <class T>
asio::awaitable<AdoptResult<T>> bounded(std::chrono::seconds limit, asio::awaitable<client_auth::HandshakeResult<T>> step,
                                        const char* late_text) {
  std::optional<client_auth::HandshakeResult<T>> done;
  auto awaited_into_arg = awaited_into(std::move(step), done);
  if (!co_await within_limit(limit, std::move(awaited_into_arg))) co_return std::unexpected(adopt_failure(late_text));
  co_return std::move(*done);
}

}  // namespace

// Leaves the typed refusal empty, so describe_adopt_failure shows this text as it is.
AdoptFailure adopt_failure(std::string text) { return AdoptFailure{Error(std::move(text)), std::nullopt}; }

asio::awaitable<AdoptResult<void>> send_remote_request(client_auth::HandshakeLink& link, const ClientMessage& request) {
  std::string text = to_json(request);
  auto sent = co_await link.send_text(std::move(text));
  if (!sent) co_return std::unexpected(adopt_failure(fmt::format("failed to send to the remote daemon: {}", sent.error().to_string())));
  co_return AdoptResult<void>{};
}

asio::awaitable<AdoptResult<ServerMessage>> await_remote_reply(
    client_auth::HandshakeLink& link, std::string_view what, std::chrono::seconds limit, const ReplyFilter& accept) {
  // One deadline on the steady clock covers the whole wait, so unrelated replies do not extend it.
  // With a 20 s limit and a dropped reply after 15 s, the next receive gets 5 s.
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  // Copied because the coroutine suspends many times before a failure may need the text.
  const std::string label(what);
  for (;;) {
    const auto left = deadline - wendro::Clock::real().now_steady();
    std::optional<chunked::WsPoll> polled;
    auto awaited_into_arg = awaited_into(link.receive(), polled);
    // With no time left the receive is not awaited and polled stays empty. After a timeout polled
    // is reset, since a receive being cancelled may still have stored a result; either way the
    // check below reports the timeout.
    if (left > std::chrono::steady_clock::duration::zero() && !co_await within_limit(left, std::move(awaited_into_arg)))
      polled.reset();
    if (!polled) co_return std::unexpected(adopt_failure(fmt::format("the remote daemon did not answer {} in time", label)));
    if (auto* error = std::get_if<Error>(&*polled))
      co_return std::unexpected(adopt_failure(fmt::format("websocket error waiting for {}: {}", label, error->to_string())));
    if (std::holds_alternative<chunked::WsEnd>(*polled))
      co_return std::unexpected(adopt_failure(fmt::format("the remote daemon closed the connection before {}", label)));
    const auto* message = std::get_if<chunked::WsMessage>(&*polled);
    // Other poll results, frames that are not text and text that does not parse are passed over,
    // and the loop waits again under the same deadline.
    if (!message) continue;
    if (message->kind == chunked::WsMessage::Kind::close)
      co_return std::unexpected(adopt_failure(fmt::format("the remote daemon closed the connection before {}", label)));
    if (message->kind != chunked::WsMessage::Kind::text) continue;
    auto reply = read_server_message(message->data);
    if (!reply) continue;
    // An empty verdict keeps waiting; a value or a failure is returned as it is. accept is held by
    // reference across the suspensions, so the caller must keep it alive.
    if (auto verdict = accept(*reply)) co_return std::move(*verdict);
  }
}

// target and own are references used after suspensions, so they must outlive the returned
// awaitable's run.
asio::awaitable<AdoptResult<RemoteDaemon>> connect_remote_daemon(const RemoteTarget& target,
                                                                 const identity::NodeIdentity& own,
                                                                 asio::any_io_executor blocking) {
  // An empty expected leaves the dial unpinned, which decides below whether the token proof is
  // needed.
  client_auth::ConnectTarget dial{.host = target.host, .port = target.port, .force_tls = true, .pin = target.expected,
                                  .timeout = kConnectLimit};
  auto connected = co_await client_auth::open_node_socket(std::move(dial));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  if (!connected->presented()) co_return std::unexpected(adopt_failure("the remote daemon presented no identity"));
  // Copied out here because connected is moved into remote below.
  const identity::NodeIdentity presented = *connected->presented();
  if (presented == own)
    co_return std::unexpected(
        adopt_failure(fmt::format("{}:{} is this node (it presented this node's own identity).", target.host, target.port)));
  RemoteDaemon remote{std::move(*connected), presented};
  // Taken after the move, so it refers to the link inside remote, the object that is returned.
  auto& link = remote.node.link();

  if (const auto* pairing = std::get_if<AdoptCredential::PairingCode>(&target.credential.v)) {
    // Pairing authenticates the connection; the token it yields is not needed here.
    auto pairing_step = client_auth::pair_with_node(link, presented, pairing->code, "", json::Value(), blocking);
    auto paired = co_await bounded(kPairingLimit, std::move(pairing_step), "the remote daemon did not finish pairing in time");
    if (!paired) co_return std::unexpected(std::move(paired.error()));
    co_return remote;
  }

  const std::string& token = std::get<AdoptCredential::Token>(target.credential.v).token;
  // A pinned dial already proved the identity; otherwise the remote proves it knows the token
  // before the token is sent.
  if (!target.expected) {
    // Taken when no expected identity was given. The presented identity goes into the handshake,
    // and a failed or late proof returns before the Auth message is built.
    auto proof_step = client_auth::client_auth_handshake(link, token, presented);
    auto proved = co_await bounded(kProofLimit, std::move(proof_step), "the remote daemon did not prove its identity in time");
    if (!proved) co_return std::unexpected(std::move(proved.error()));
  }
  const ClientMessage auth = ClientMessage::make(client_message::Auth{.token = token});
  if (auto sent = co_await send_remote_request(link, auth); !sent) co_return std::unexpected(std::move(sent.error()));
  // Messages other than an AuthResult are passed over. An unsuccessful result ends the wait with
  // the remote's message, or "unknown" when it gave none.
  const ReplyFilter auth_result = [](const ServerMessage& m) -> ReplyVerdict<ServerMessage> {
    const auto* r = m.get<server_message::AuthResult>();
    if (!r) return std::nullopt;
    if (!r->success)
      return std::unexpected(adopt_failure(fmt::format("authentication failed: {}", r->message.value_or("unknown"))));
    return m;
  };
  auto result = co_await await_remote_reply(link, "the auth handshake", kAuthLimit, auth_result);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return remote;
}

// A typed refusal takes precedence over the error text, so the handshake's own wording is not
// shown when both are present.
std::string describe_adopt_failure(const AdoptFailure& failure, std::string_view host, std::uint16_t port) {
  if (failure.auth) return auth_refusal_text(*failure.auth, host, port);
  return failure.error.to_string();
}

}  // namespace wendro::daemon::cluster_formation
