/*
 * Checks how the wait for one reply from another daemon ends, and which sentence describes a
 * failed adoption. await_ack feeds scripted frames through ScriptedLink to await_remote_reply and
 * runs the loop until the coroutine is done. Its filter steers the wait: an empty verdict passes a
 * message by, and a returned message ends the wait with that reply. The sentences need no loop,
 * since describe_adopt_failure turns a failure, a host and a port straight into text.
 */
#include "daemon/cluster_formation/joining/remote_daemon.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::cluster_formation {
namespace {

namespace asio = boost::asio;
using chunked::WsMessage;

// A remote that answers from a script; once the script is spent it stays silent.
class ScriptedLink : public client_auth::HandshakeLink {
 public:
  explicit ScriptedLink(std::deque<chunked::WsPoll> script) : script_(std::move(script)) {}
  asio::awaitable<Result<void>> send_text(std::string text) override {
    sent.push_back(std::move(text));
    co_return Result<void>{};
  }
  asio::awaitable<chunked::WsPoll> receive() override {
    if (script_.empty()) {
      // Silence has to be a wait that does not finish, because returning anything would count as a
      // frame or an end. An hour is far beyond the limits used here, so the caller's limit runs
      // out first.
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    co_return next;
  }
  std::vector<std::string> sent;

 private:
  std::deque<chunked::WsPoll> script_;
};

chunked::WsPoll text(std::string t) { return WsMessage{WsMessage::Kind::text, std::move(t)}; }

// Waits for `init_cluster`'s acknowledgement, as the adoption does.
AdoptResult<ServerMessage> await_ack(std::deque<chunked::WsPoll> script, std::chrono::seconds limit = std::chrono::seconds(5)) {
  asio::io_context io;
  ScriptedLink link(std::move(script));
  // Checks the action as well as the type, since acknowledgements of other requests have the same
  // type and can arrive first.
  const ReplyFilter init_ack = [](const ServerMessage& m) -> ReplyVerdict<ServerMessage> {
    const auto* ack = m.get<server_message::ClusterActionAck>();
    if (!ack || ack->action != "init_cluster") return std::nullopt;
    return m;
  };
  auto done = asio::co_spawn(io, await_remote_reply(link, "InitCluster", limit, init_ack), asio::use_future);
  // Returns only when no work is left, so after a timeout the hour-long timer of a silent link
  // must be gone too. The link lives in this function and outlasts the coroutine that uses it.
  io.run();
  return done.get();
}

const std::string kAck = R"({"type":"cluster_action_ack","action":"init_cluster","ok":true,"message":"Cluster config saved."})";

TEST(AwaitRemoteReply, SkipsWhatItDoesNotAwaitAndEndsOnTheReplyOrTheLink) {
  // Frames that are not server messages, pushed events and another action's ack are passed by.
  auto got = await_ack({text("not json"), WsMessage{WsMessage::Kind::binary, "x"}, WsMessage{WsMessage::Kind::ping, ""},
                        text(R"({"type":"session_list","sessions":[]})"),
                        text(R"({"type":"cluster_action_ack","action":"rename_node","ok":true,"message":"x"})"), text(kAck)});
  ASSERT_TRUE(got) << got.error().error.to_string();
  EXPECT_EQ(got->get<server_message::ClusterActionAck>()->message, "Cluster config saved.");

  struct Case {
    chunked::WsPoll end;
    std::string text;
  };
  // A close frame and an ended stream give the same sentence, while a transport error adds its own
  // text after the colon.
  const std::vector<Case> cases = {
      {WsMessage{WsMessage::Kind::close, ""}, "the remote daemon closed the connection before InitCluster"},
      {chunked::WsEnd{}, "the remote daemon closed the connection before InitCluster"},
      {Error("connection reset"), "websocket error waiting for InitCluster: connection reset"},
  };
  for (const auto& c : cases) {
    // The session list comes first, so each ending is met after a message has already been passed
    // by.
    auto failed = await_ack({text(R"({"type":"session_list","sessions":[]})"), c.end});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.to_string(), c.text);
  }
}

TEST(AwaitRemoteReply, ARemoteThatSaysNothingRunsOutOfTime) {
  // With an empty script the very first receive already waits, and the one-second limit ends it.
  auto failed = await_ack({}, std::chrono::seconds(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.to_string(), "the remote daemon did not answer InitCluster in time");
}

TEST(DescribeAdoptFailure, TypedRefusalsHaveFixedSentences) {
  using client_auth::ClientAuthError;
  using client_auth::PairFailure;
  // The text "inner" appears in no expected sentence, which shows that a typed refusal replaces
  // the underlying error's text.
  auto refusal = [](ClientAuthError e) { return AdoptFailure{Error("inner"), e}; };
  auto pairing = [&](PairFailure::Kind kind, std::int64_t until = 0) {
    // The two empty fields are the expected and presented identities, which only the identity
    // mismatch below fills in.
    return refusal({ClientAuthError::Kind::pairing_refused, {}, {}, {kind, until}});
  };
  struct Case {
    AdoptFailure failure;
    std::string text;
  };
  // The lock time is in Unix milliseconds: 1767276300000 lies 50700 seconds after midnight UTC,
  // which is 14 hours and 5 minutes. A time of -1 gives no clock time, so the sentence says "after
  // a while". The last case has no typed refusal, so the error's own text is used, with its
  // context in front.
  const std::vector<Case> cases = {
      {pairing(PairFailure::Kind::not_enabled), "That node has no pairing code. Generate one on it, or use its token."},
      {pairing(PairFailure::Kind::expired), "That pairing code has expired. Generate a new one on the node."},
      {pairing(PairFailure::Kind::invalid_proof), "The node rejected the pairing code."},
      // 2026-01-01T14:05:00Z
      {pairing(PairFailure::Kind::locked, 1767276300000),
       "Pairing is locked on that node after repeated wrong codes. Try again after 14:05 UTC, or generate a new code on the node."},
      {pairing(PairFailure::Kind::locked, -1),
       "Pairing is locked on that node after repeated wrong codes. Try again after a while, or generate a new code on the node."},
      {refusal({ClientAuthError::Kind::token_proof_failed}),
       "The node could not prove it knows this token, so the token was not sent. Check the token; if it is right, someone "
       "may be intercepting the connection."},
      {AdoptFailure{Error("connection refused").context("failed to connect to wss://h:1/ws"), std::nullopt},
       "failed to connect to wss://h:1/ws: connection refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_adopt_failure(c.failure, "h", 1), c.text);

  // Two different fills give two different fingerprints, so swapping the presented and expected
  // identities in the sentence would fail the check.
  crypto::Key32 expected{}, presented{};
  expected.fill(1);
  presented.fill(2);
  const auto mismatch = describe_adopt_failure(
      refusal({ClientAuthError::Kind::identity_changed, {expected}, {presented}}), "10.0.0.5", 9178);
  EXPECT_EQ(mismatch, "The node at 10.0.0.5:9178 has identity " + identity::identity_fingerprint(presented) +
                          ", not the expected " + identity::identity_fingerprint(expected) +
                          ". Check the pairing link; if it is right, someone may be intercepting the connection.");
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation
