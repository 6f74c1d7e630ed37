/*
 * Checks the two decisions behind restarting a layout slot: whether a restart still fits the
 * budget's sliding window, and whether a new session gets a watch at all. The budget is handed
 * made-up time points, so nothing here sleeps, and the watch cases look only at whether a watch
 * came back.
 */
#include <gtest/gtest.h>

#include "daemon/session_supervision/layout_slot.hpp"
#include "daemon/session_supervision/restart_budget.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using namespace std::chrono_literals;

TEST(RestartBudget, RestartsCountOnlyWithinTheWindow) {
  struct Case {
    std::uint32_t max;
    std::vector<int> at_secs;
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {0, {0}, {false}},
      {2, {0, 10, 20}, {true, true, false}},
      {2, {0, 10, 60}, {true, true, true}},  // the first is 60 s old: it no longer counts
      {2, {0, 10, 20, 61}, {true, true, false, true}},  // a refusal is not recorded
      {1, {0, 59, 60}, {true, false, true}},
  };
  for (const auto& c : cases) {
    // One budget lives through a whole case, so each answer depends on the restarts granted before
    // it. With max 1, the grant at 0 s blocks 59 s and has aged out at 60 s.
    RestartBudget budget(c.max, 60s);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.at_secs.size(); ++i)
      EXPECT_EQ(budget.allow_restart(start + std::chrono::seconds(c.at_secs[i])), c.allowed[i])
          << "max " << c.max << " at " << c.at_secs[i];
  }
}

TEST(LayoutSlotWatch, NothingIsWatchedWithoutAPolicyOrTheTag) {
  session_control::testing::ManagerFixture f;
  auto services = std::make_shared<SupervisionServices>();
  services->sessions = f.manager;
  EXPECT_FALSE(prepare_new_session_watch(services, std::nullopt, {}));
  // A Never policy counts as no policy, and the tag must match whole: "dev-server-x" does not pass
  // for "dev-server".
  EXPECT_FALSE(prepare_new_session_watch(services, RestartPolicy{RestartPolicy::Never{}}, {.tags = {"dev-server-x"}}));
  EXPECT_TRUE(prepare_new_session_watch(services, std::nullopt, {.tags = {"dev-server"}}));
  EXPECT_TRUE(prepare_new_session_watch(services, RestartPolicy{RestartPolicy::OnFailure{.max_restarts = 1, .window_secs = 5}}, {}));
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
