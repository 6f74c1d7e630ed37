// The watch API's refusal: one fixed reply whatever the reason, the reason only in the audit log.

#include "daemon/auth/watch_refusal.hpp"

#include <gtest/gtest.h>

#include "daemon/auth/rate_limits.hpp"
#include "tests/daemon/auth/auth_fixture.hpp"

namespace wendro::daemon {
namespace {

TEST(WatchRefusal, SameReplyForEveryReasonWhichOnlyTheAuditNames) {
  testing::AuthFixture f;
  const server::Request request;
  for (std::string_view reason : {"stale", "revoked", "expired"}) {
    auto reply = reject_watch_request(f.services, boost::asio::ip::make_address("10.1.2.3"), request, reason);
    EXPECT_EQ(reply.status, 401u) << reason;
    EXPECT_EQ(reply.body, R"({"error":"unauthorized","message":"authentication failed"})") << reason;
    EXPECT_EQ(reply.fields.get("Content-Type"), "application/json") << reason;
    EXPECT_EQ(testing::AuthFixture::event_of(f.audit_lines().back()),
              R"("event":"auth_failure","peer_ip":"10.1.2.3","detail":"watch_)" + std::string(reason) + "\"}");
  }
  EXPECT_EQ(f.audit_lines().size(), 3u);

  // A log that could not be opened changes nothing in the reply.
  AuthServices unlogged_services;
  auto unlogged = reject_watch_request(unlogged_services, std::nullopt, request, "revoked");
  EXPECT_EQ(unlogged.status, 401u);
  EXPECT_EQ(unlogged.body, R"({"error":"unauthorized","message":"authentication failed"})");
}

// Each refusal is a failed sign-in of its address: enough of them lock the address out like
// wrong tokens do, and another address is not touched.
TEST(WatchRefusal, RefusalsCountTowardsTheSignInLimit) {
  testing::AuthFixture f;
  const auto peer = boost::asio::ip::make_address("10.1.2.3");
  const auto other = boost::asio::ip::make_address("10.1.2.4");
  for (int i = 0; i < 9; ++i) (void)reject_watch_request(f.services, peer, server::Request{}, "stale");
  EXPECT_FALSE(auth_rate_limit_check(*f.services.limiter, {peer})) << "nine failures stay under the limit of ten";
  (void)reject_watch_request(f.services, peer, server::Request{}, "revoked");
  EXPECT_TRUE(auth_rate_limit_check(*f.services.limiter, {peer})) << "the tenth blocks the address";
  EXPECT_FALSE(auth_rate_limit_check(*f.services.limiter, {other}));
}

TEST(WatchRefusal, ReplyTextsAreEscapedJson) {
  auto reply = watch_json_reply(server::Request{}, 409, "rejected", "say \"no\"\n");
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, R"({"error":"rejected","message":"say \"no\"\n"})");
}

}  // namespace
}  // namespace wendro::daemon
