// Claim decisions: who wins, and how long the new holder's lease runs.

#include <gtest/gtest.h>

#include "daemon/session_control/claims.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "fixture.hpp"

namespace wendro::daemon::session_control {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Claims : public ::testing::Test, protected testing::ManagerFixture {};

TEST_F(Claims, WhoWinsAndTheLeaseThatFollows) {
  struct Case {
    const char* what;
    std::optional<std::string> holder;
    std::optional<Clock::duration> lease;  // from now
    std::string requester;
    std::vector<std::string> reclaim;
    bool force;
    bool granted;
    std::optional<Clock::duration> lease_after;
  };
  const Case cases[] = {
      {"free, automatic", std::nullopt, std::nullopt, "B", {}, false, true, 15s},
      {"held, automatic from another", "A", 10s, "B", {}, false, false, 10s},
      {"lease passed, automatic", "A", -1s, "B", {}, false, true, 15s},
      {"held without a lease, automatic", "A", std::nullopt, "B", {}, false, true, 15s},
      {"the holder again", "A", 10s, "A", {}, false, true, 10s},
      {"an earlier connection of the requester", "A", 10s, "B", {"X", "A"}, false, true, 10s},
      {"forced against a running lease", "A", 50s, "B", {}, true, true, 60s},
      {"forced by the holder", "A", 5s, "A", {}, true, true, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = Clock::now();
    auto s = add(SessionMode::Pty, [&](session::SessionState& st) {
      st.claim_connection = c.holder;
      st.info.claim_id = c.holder;
      if (c.lease) st.claimed_at = now + *c.lease;
    });
    auto events = manager->claims().subscribe();
    auto decided = decide_claim(*manager, {.session_id = s->id(), .client_name = "viewer", .connection_id = c.requester,
                                           .reclaim_connection_ids = c.reclaim, .force = c.force},
                                now);
    ASSERT_TRUE(decided) << decided.error().to_string();
    EXPECT_EQ(decided->granted, c.granted);
    const std::string expected_holder = c.granted ? c.requester : *c.holder;
    EXPECT_EQ(decided->info.claim_id, expected_holder);
    s->with_state([&](const session::SessionState& st) {
      EXPECT_EQ(st.claim_connection, expected_holder);
      ASSERT_TRUE(st.claimed_at);
      EXPECT_EQ(*st.claimed_at - now, *c.lease_after);
      if (c.granted) {
        EXPECT_EQ(st.info.claimed_by, "viewer");
      }
    });
    auto event = events.try_recv();
    EXPECT_EQ(event.kind == decltype(event)::Kind::message, c.granted);
    if (c.granted) {
      EXPECT_EQ(event.message->claim_id, c.requester);
    }
  }
}

TEST_F(Claims, TheRepliesNameTheHolderOrTheMissingSession) {
  auto s = add(SessionMode::Pty);
  auto first = testing::texts(claim_session(*manager, {.session_id = s->id(), .client_name = "one", .connection_id = "A"}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with(R"({"type":"session_updated")")) << first[0];
  EXPECT_NE(first[0].find(R"("claim_id":"A")"), std::string::npos) << first[0];
  // Refused: still the current holder.
  auto second = testing::texts(claim_session(*manager, {.session_id = s->id(), .client_name = "two", .connection_id = "B"}));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find(R"("claim_id":"A")"), std::string::npos) << second[0];

  const auto missing = Uuid::v4();
  EXPECT_EQ(testing::texts(claim_session(*manager, {.session_id = missing, .connection_id = "A"})),
            std::vector<std::string>{R"({"type":"error","message":"failed to claim session: session not found: )" +
                                     missing.to_string() + R"("})"});
}

// The claiming connection's last reply is its own answer, whatever else its replies hold.
TEST(ClaimReplies, EndWithOneClaimResult) {
  const Uuid id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  const Uuid other = *Uuid::parse("99999999-2222-4333-8444-555555555555");
  auto updated = [](const Uuid& session, std::optional<std::string> holder) {
    SessionInfo s;
    s.id = session;
    s.claim_id = std::move(holder);
    return ServerMessage::make(server_message::SessionUpdated{.session = std::move(s)});
  };
  auto error = [](std::string m) { return ServerMessage::make(server_message::Error{.message = std::move(m)}); };
  auto unknown = ServerMessage::make(server_message::SessionUnknown{id});
  const std::string id_text = id.to_string();
  struct Case {
    const char* what;
    std::vector<ServerMessage> replies;
    std::size_t passed;  // replies passed on before the result
    std::string result;
  };
  const std::vector<Case> cases{
      {"granted", {updated(id, "A")}, 1, R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":true})"},
      {"refused", {updated(id, "B")}, 1, R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":false})"},
      {"the last update decides", {updated(id, "B"), updated(id, "A")}, 2,
       R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":true})"},
      {"another session's update decides nothing", {updated(other, "A")}, 1,
       R"({"type":"claim_result","session_id":")" + id_text +
           R"(","granted":false,"error":"the session owner did not answer"})"},
      {"an error is not passed on", {error("failed to claim session: x")}, 0,
       R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":false,"error":"failed to claim session: x"})"},
      {"unknown session", {unknown}, 1,
       R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":false,"error":"session )" + id_text +
           R"( not found"})"},
      {"a later error replaces the unknown session", {unknown, error("later")}, 1,
       R"({"type":"claim_result","session_id":")" + id_text + R"(","granted":false,"error":"later"})"},
      {"no replies", {}, 0,
       R"({"type":"claim_result","session_id":")" + id_text +
           R"(","granted":false,"error":"the session owner did not answer"})"},
  };
  for (const auto& c : cases) {
    auto out = testing::texts(shape_claim_replies(id, "A", c.replies));
    ASSERT_EQ(out.size(), c.passed + 1) << c.what;
    EXPECT_EQ(out.back(), c.result) << c.what;
  }
}

}  // namespace
}  // namespace wendro::daemon::session_control
