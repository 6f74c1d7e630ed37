// An agent program's status line, whether an update is available, and whether it is looked at
// now, over entries of the version table.

#include <gtest/gtest.h>

#include <mutex>

#include "daemon/agent/programs/cli_status.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::agent {
namespace {

using session::CliVersion;
// The array's order matters here: index 0 must be the Claude program and index 1 the Codex one,
// because the key check in the first test expects "cli:claude" and "cli:codex" from them.
const auto& kClaude = session::kKnownAgentClis[0];
const auto& kCodex = session::kKnownAgentClis[1];

// Builds one table row. The update state is idle unless given; a plain string in its place is the
// text of a failed update.
session::AgentCliEntry entry(std::optional<CliVersion> installed, std::optional<CliVersion> latest,
                             session::CliUpdateState update = session::CliUpdateIdle{}) {
  session::AgentCliEntry e;
  e.installed = installed;
  e.latest = latest;
  e.update = std::move(update);
  return e;
}

TEST(AgentCliStatus, TheLineSaysWhatTheTableKnows) {
  struct Case {
    const char* name;
    const session::KnownAgentCli* cli;
    session::AgentCliEntry entry;
    AiSetupCheckState state;
    const char* detail;
    bool update;
  };
  const Case cases[] = {
      {"numeric comparison", &kClaude, entry(CliVersion{0, 9, 3}, CliVersion{0, 10, 0}), AiSetupCheckState::Missing,
       "0.9.3 installed, 0.10.0 available. Fix updates it.", true},
      {"codex hides newer models", &kCodex, entry(CliVersion{1, 2, 0}, CliVersion{1, 3, 0}), AiSetupCheckState::Missing,
       "1.2.0 installed, 1.3.0 available. Newer models stay hidden in the pickers until then. Fix updates it.", true},
      {"failed update", &kCodex, entry(CliVersion{1, 2, 0}, CliVersion{1, 3, 0}, std::string("npm broke")),
       AiSetupCheckState::Error,
       "1.2.0 installed, 1.3.0 available. Newer models stay hidden in the pickers until then. Fix updates it. The last "
       "update failed: npm broke",
       true},
      {"up to date", &kClaude, entry(CliVersion{2, 0, 0}, CliVersion{2, 0, 0}), AiSetupCheckState::Ok, "2.0.0, up to date", false},
      {"never looked up", &kClaude, entry(CliVersion{2, 0, 0}, std::nullopt), AiSetupCheckState::Ok,
       "2.0.0 (newest release unknown: not checked yet)", false},
      {"updating", &kClaude, entry(CliVersion{1, 0, 0}, CliVersion{1, 1, 0}, session::CliUpdating{}), AiSetupCheckState::Missing,
       "Updating to 1.1.0 now. Check again in a minute.", false},
  };
  for (const auto& c : cases) {
    // The functions under test get this one-row map as an argument, so the first test neither
    // reads nor locks the shared version table.
    const AgentCliEntries entries{{c.cli->kind, c.entry}};
    auto check = cli_setup_check(entries, *c.cli);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->state, c.state) << c.name;
    EXPECT_EQ(check->detail, c.detail) << c.name;
    // Comparing addresses works because kCodex is a reference to the array element that the case
    // also points at.
    EXPECT_EQ(check->key, c.cli == &kCodex ? "cli:codex" : "cli:claude") << c.name;
    EXPECT_EQ(cli_update_available(entries, *c.cli), c.update) << c.name;
  }
  // Not installed: no line and no update.
  const AgentCliEntries missing{{kClaude.kind, entry(std::nullopt, CliVersion{1, 0, 0})}};
  EXPECT_FALSE(cli_setup_check(missing, kClaude));
  EXPECT_FALSE(cli_update_available(missing, kClaude));
}

TEST(AgentCliStatus, AnUpdateTriedRecentlyWithNoLookupDueIsNotSelected) {
  // Read once, so that each age below is measured from the same instant and the result does not
  // depend on how fast the test runs.
  const auto now = Clock::real().now_steady();
  auto& table = session::agent_cli_version_table();
  {
    // The block gives the lock back before select_cli_for_refresh looks at the same table.
    std::lock_guard lock(table.mutex);
    table.entries.clear();
  }
  // Only Claude has an account here, which is why Codex is not selected although nothing is known
  // about it either.
  const CliRefreshContext context{.accounts = {{AgentProvider::Claude, "dev"}}, .now = now};
  auto first = select_cli_for_refresh(kClaude, context);  // nothing known yet
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->check_due && first->update_allowed);
  EXPECT_EQ(first->account, "dev");
  EXPECT_FALSE(select_cli_for_refresh(kCodex, context));  // no account for the provider
  {
    std::lock_guard lock(table.mutex);
    auto& e = table.entries[kClaude.kind];
    // Looked up 10 minutes ago and tried 30 minutes ago: neither is due again, so nothing is
    // selected.
    e.latest_checked_at = now - std::chrono::minutes(10);
    e.update_tried_at = now - std::chrono::minutes(30);
  }
  EXPECT_FALSE(select_cli_for_refresh(kClaude, context));
  {
    std::lock_guard lock(table.mutex);
    // Only the attempt moves past the hour. The lookup stays 10 minutes old, so the program is
    // selected for an update but not for a check.
    table.entries[kClaude.kind].update_tried_at = now - std::chrono::minutes(61);
  }
  auto retry = select_cli_for_refresh(kClaude, context);
  ASSERT_TRUE(retry);
  EXPECT_FALSE(retry->check_due);
  EXPECT_TRUE(retry->update_allowed);
  // The hour counts whole seconds: 3599.5 s is not yet one; 3600 s is.
  const std::pair<std::chrono::steady_clock::duration, bool> ages[] = {
      {std::chrono::milliseconds(3'599'500), false}, {std::chrono::seconds(3600), true}, {-std::chrono::hours(2), false}};
  // An age of 3599.5 s is cut to 3599 and still falls short. The negative age puts the attempt two
  // hours after now, which counts as recent.
  for (const auto& [age, selected] : ages) {
    {
      std::lock_guard lock(table.mutex);
      table.entries[kClaude.kind].update_tried_at = now - age;
    }
    EXPECT_EQ(select_cli_for_refresh(kClaude, context).has_value(), selected) << age.count();
  }
  // The table outlives the test, so the row is removed for whatever runs next in this process.
  std::lock_guard lock(table.mutex);
  table.entries.clear();
}

}  // namespace
}  // namespace wendro::daemon::agent
