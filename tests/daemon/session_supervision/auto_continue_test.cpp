#include <gtest/gtest.h>

#include "daemon/session/side_tables.hpp"
#include "daemon/session_supervision/auto_continue.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using namespace std::chrono_literals;
using K = session::AgentFailureKind;

TEST(AutoContinue, OnlyOverloadAndNetworkFailuresAreRetried) {
  struct Case {
    const char* text;
    K kind;
  };
  const Case cases[] = {
      {"API Error: 529 Overloaded", K::overloaded},
      {"upstream said: Service Unavailable", K::overloaded},
      {"fetch failed: ECONNRESET", K::network},
      {"Invalid API key · Please run /login", K::auth_required},
      {"You've hit your limit", K::usage_limit},
      {"Prompt is too long; the rate limit is near", K::context_too_long},  // context before usage
      {"model_not_found", K::model_unavailable},
      {"This feature requires a newer version", K::cli_outdated},
      {"something odd happened", K::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(session::failure_kind({.message = c.text}), c.kind) << c.text;
  EXPECT_EQ(auto_continue_delay(K::overloaded), 30s);
  EXPECT_EQ(auto_continue_delay(K::network), 2s);
  for (auto kind : {K::auth_required, K::usage_limit, K::context_too_long, K::crashed, K::unknown})
    EXPECT_EQ(auto_continue_delay(kind), std::nullopt);
}

TEST(AutoContinue, ThreeContinuesPerSessionWithinTenMinutes) {
  session_control::testing::ManagerFixture f;
  const Uuid id = Uuid::v4(), other = Uuid::v4();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(claim_auto_continue(*f.manager, id, t0), 1u);
  EXPECT_EQ(claim_auto_continue(*f.manager, id, t0 + 10s), 2u);
  EXPECT_EQ(claim_auto_continue(*f.manager, other, t0 + 11s), 3u);  // another session's own budget
  EXPECT_EQ(claim_auto_continue(*f.manager, id, t0 + 20s), 4u);
  EXPECT_EQ(claim_auto_continue(*f.manager, id, t0 + 30s), std::nullopt);
  EXPECT_EQ(claim_auto_continue(*f.manager, id, t0 + 600s), 5u);  // the first attempt is 600 s old
  // The newest claim replaced the pending continue; the user's typing cancels it, cursor keys do not.
  auto pending = [&] {
    std::lock_guard lock(f.manager->side_tables().user_input_mutex);
    auto& p = f.manager->side_tables().user_input.pending;
    return p.contains(id) ? std::optional(p.at(id)) : std::nullopt;
  };
  EXPECT_EQ(pending(), 5u);
  f.manager->note_user_input(id, "\x1b[A");
  EXPECT_EQ(pending(), 5u);
  f.manager->note_user_input(id, "y");
  EXPECT_EQ(pending(), std::nullopt);
}

TEST(AutoContinue, ASessionWithoutATerminalIsRefused) {
  session_control::testing::ManagerFixture f;
  auto sdk = f.add(SessionMode::Sdk);
  EXPECT_EQ(write_auto_continue_input(*f.manager, sdk->id(), "continue").error().message(),
            "session " + sdk->id().to_string() + " has no PTY");
  const Uuid gone = Uuid::v4();
  EXPECT_EQ(write_auto_continue_input(*f.manager, gone, "continue").error().message(),
            "session " + gone.to_string() + " not found");
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
