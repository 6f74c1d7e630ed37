// Watch requests that arrive through the web relay: a head frame, then a body frame, through
// the same checks as a direct request from the route on; and the refusal of failed
// authentication, which names its reason only in the audit log.

#include <deque>
#include <fstream>

#include "daemon/watch_api/pipeline.hpp"
#include "daemon/watch_api/refusals.hpp"
#include "tests/daemon/watch_api/watch_token_fixture.hpp"
#include "protocol/watch/watch_request.hpp"
#include "util/base64.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {
namespace {

namespace asio = boost::asio;
const auto kPeer = boost::asio::ip::make_address("10.1.2.3");

// The frames a relay would hand over, in order; a frame longer than asked for is refused as
// too large, and a missing one as broken.
struct Frames {
  std::deque<std::string> frames;
  RelayFrameReader reader() {
    // The reader keeps a pointer to this object, so the Frames must outlive it and any read still
    // running.
    return [this](std::size_t max) -> asio::awaitable<std::expected<std::string, RelayFrameError>> {
      using Out = std::expected<std::string, RelayFrameError>;
      if (frames.empty()) co_return Out(std::unexpected(RelayFrameError{.message = "tunnel frame truncated mid-payload"}));
      std::string next = std::move(frames.front());
      frames.pop_front();
      // The frame has already left the queue, so an oversized one is used up and cannot be read
      // again. A frame of exactly max bytes passes.
      if (next.size() > max) co_return Out(std::unexpected(RelayFrameError{.too_large = true}));
      co_return Out(std::move(next));
    };
  }
};

class WatchRelay : public testing::WatchTokens {
 protected:
  // Creates a read-only token and takes its secret apart, so the tests can sign requests as a
  // device would.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WatchTokens::SetUp());
    services_.audit = audit::open_audit_log(dir_.file("audit.log"));
    auto created = create("phone", {WatchScope::Read});
    ASSERT_TRUE(created);
    const auto& secret = created->secret;
    // Five leading characters are skipped, the text up to the last dot is the capability, and the
    // rest is the key. Searching from the end keeps any earlier dot inside the capability.
    const auto last_dot = secret.rfind('.');
    capability_ = secret.substr(5, last_dot - 5);
    auto key = base64::decode_url(secret.substr(last_dot + 1));
    // Must hold before the copy, which writes as many bytes as were decoded into a 32-byte array.
    ASSERT_TRUE(key && key->size() == 32);
    std::copy(key->begin(), key->end(), key_.begin());
  }
  // A signed head for `method` and `path` over `body`, with a fresh nonce.
  std::string head(std::string_view method, std::string_view path, std::string_view body = {}) {
    const std::string ts = std::to_string(now_unix_ms());
    // The counter gives each head its own nonce, so one test can send several requests without
    // repeating one.
    const std::string nonce = base64::encode_url(crypto::as_bytes("nonce-" + std::to_string(++nonces_) + "-0123456789"));
    // The query is not signed.
    const std::string sig =
        watch::sign_request(key_, method, path.substr(0, path.find('?')), crypto::as_bytes(body), ts, nonce);
    // Kept because the reply's signature also covers the request's nonce and signature, which a
    // test needs to compute it again.
    last_nonce_ = nonce;
    last_sig_ = sig;
    return rec::to_json(WebRelayHttpRequest{.method = std::string(method), .path = std::string(path),
                                            .capability = capability_, .timestamp = ts, .nonce = nonce,
                                            .signature = sig});
  }
  // An empty result means the exchange was given up without a reply. The frames and the reader are
  // locals here and live until run has returned.
  std::optional<WatchReply> serve(std::vector<std::string> frames) {
    Frames f{.frames = {frames.begin(), frames.end()}};
    auto reader = f.reader();
    return run([&] { return serve_relayed_watch_request(services_, reader, kPeer); });
  }
  // Reads the log afresh on each call, so back() is the entry written last.
  std::vector<std::string> audit_lines() {
    std::ifstream in(dir_.file("audit.log"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::string capability_, last_nonce_, last_sig_;
  crypto::Key32 key_{};
  int nonces_ = 0;
};

TEST_F(WatchRelay, ASignedRelayedRequestIsServedAndSigned) {
  // The query is sent but left out of the signature, and the empty second frame is the body.
  // Success shows that the server signs the same parts.
  auto reply = serve({head("GET", "/api/watch/v1/health?x=1"), ""});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  ASSERT_TRUE(reply->signature);
  EXPECT_EQ(*reply->signature, watch::sign_response(key_, last_nonce_, last_sig_, 200, crypto::as_bytes(reply->body)));
}

TEST_F(WatchRelay, RefusalsOfTheHeadAndTheBody) {
  EXPECT_FALSE(serve({std::string(kMaxRelayedHead + 1, ' ')})) << "a head over 8192 bytes gives the exchange up";
  EXPECT_FALSE(serve({})) << "no head at all";
  // Unlike an oversized or missing head, one that arrives but cannot be parsed gets an answer.
  EXPECT_EQ(serve({"{"})->status, 400);
  EXPECT_NE(serve({"{"})->body.find("malformed request head"), std::string::npos);
  // Methods are matched exactly, so lower-case "get" is refused. No body frame follows these
  // heads, so a 405 shows that the method is checked before the body is read.
  for (std::string_view method : {"PUT", "get", "HEAD"})
    EXPECT_EQ(serve({head(method, "/api/watch/v1/health")})->status, 405) << method;
  EXPECT_EQ(serve({head("POST", "/api/watch/v1/health")})->status, 405) << "the route's own method";

  // One byte more than the 65536 a body may have.
  auto too_large = serve({head("GET", "/api/watch/v1/health"), std::string(65537, 'x')});
  EXPECT_EQ(too_large->status, 413);
  EXPECT_FALSE(too_large->signature) << "nothing is signed before the signature is proven";
  EXPECT_EQ(serve({head("GET", "/api/watch/v1/health")})->status, 400) << "the body frame is missing";

  // The relay's peer is counted like a direct one: a bad signature is audited.
  auto forged = head("GET", "/api/watch/v1/health");
  // The head was signed over an empty body, so sending any other body makes the signature wrong.
  auto unsigned_reply = serve({forged, "changed body"});
  EXPECT_EQ(unsigned_reply->status, 401);
  EXPECT_NE(audit_lines().back().find(R"("peer_ip":"10.1.2.3","detail":"watch_signature")"), std::string::npos);
}

TEST_F(WatchRelay, FailedAuthenticationIsOneAnswerAndCountsWhenItShould) {
  AuthRateLimiter limiter(10, std::chrono::seconds(60), std::chrono::seconds(300));
  // The device gets the same status and body for each reason; only the audit line tells them
  // apart. These four calls also count towards the limit of ten.
  for (std::string_view reason : {"replay", "signature", "capability", "malformed"}) {
    auto reply = reject_watch_auth(services_.audit, kPeer, limiter, reason);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, R"({"error":"unauthorized","message":"authentication failed"})");
    EXPECT_NE(audit_lines().back().find(R"("event":"auth_failure","peer_ip":"10.1.2.3","detail":"watch_)" +
                                        std::string(reason) + "\""),
              std::string::npos);
  }
  // Four from the loop above and five here make nine, one short of the limit.
  for (int i = 0; i < 5; ++i) (void)reject_watch_auth(services_.audit, kPeer, limiter, "replay");
  EXPECT_FALSE(auth_rate_limit_check(limiter, {kPeer})) << "nine counted";
  // This call takes no limiter, so it cannot add to the count; three more counted failures would
  // have passed ten.
  for (int i = 0; i < 3; ++i) (void)record_watch_refusal(services_.audit, kPeer, "stale");
  EXPECT_FALSE(auth_rate_limit_check(limiter, {kPeer})) << "uncounted refusals leave the count";
  (void)reject_watch_auth(services_.audit, kPeer, limiter, "replay");
  EXPECT_TRUE(auth_rate_limit_check(limiter, {kPeer})) << "the tenth blocks the address";
  // The block is kept per address, so a neighbouring one is still let through.
  EXPECT_FALSE(auth_rate_limit_check(limiter, {boost::asio::ip::make_address("10.1.2.4")}));
}

}  // namespace
}  // namespace wendro::daemon::watch_api
