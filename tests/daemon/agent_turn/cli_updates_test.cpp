// Updating outdated agent programs with the fake agent standing in for their updaters: the
// commands run one after the other, each outcome lands in the version table, a hanging or
// failing updater does not stop the next one, and an update that left the old version in place
// is reported as failed and keeps its provider's model list.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/agent/programs/cli_updates.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using session::AgentCliEntry;
using session::CliVersion;
using session::testing::fake_agent_path;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Turns the update variant into one string for easy comparison: "none" without a row, a fixed word
// for idle and updating, otherwise the failure text itself. The rows are keyed by the provider's
// number; Claude is 0, Codex 1 and OpenCode 2 in the tests that write rows directly.
std::string state_of(AgentProvider provider) {
  auto& table = session::agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(static_cast<std::uint8_t>(provider));
  if (it == table.entries.end()) return "none";
  if (std::holds_alternative<session::CliUpdateIdle>(it->second.update)) return "idle";
  if (std::holds_alternative<session::CliUpdating>(it->second.update)) return "updating";
  return std::get<std::string>(it->second.update);
}

class AgentCliUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random name keeps test processes running side by side from sharing an update log.
    dir_ = fs::temp_directory_path() / ("cli-updates-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    ::setenv("FAKE_AGENT_UPDATE_LOG", (dir_ / "updates.log").c_str(), 1);
    ::unsetenv("FAKE_AGENT_UPDATE_EXIT");
    ::unsetenv("FAKE_AGENT_UPDATE_INSTALL");
    clear_table();
    updater_.blocking = &pool_;
    // The lock is bound to the same io_context that run() drives.
    updater_.lock = std::make_shared<AsyncMutex>(io_.get_executor());
    // Replaces the real version lookup with a counter. The table stays as the run left it unless a
    // test sets after_refresh_, which then writes the versions the refresh is supposed to have
    // found.
    updater_.refresh_versions = [this]() -> asio::awaitable<void> {
      ++refreshes_;
      if (after_refresh_) after_refresh_();
      co_return;
    };
    updater_.drop_models = [this](AgentProvider p) { dropped_.push_back(p); };
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_UPDATE_LOG");
    ::unsetenv("FAKE_AGENT_UPDATE_EXIT");
    clear_table();
    fs::remove_all(dir_);
  }
  static void clear_table() {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    table.entries.clear();
  }

  // Drives one whole update to its end on the calling thread. The coroutine captures locals by
  // reference, which holds because io_.run() does not return while it still has work.
  std::vector<AgentProvider> run(const AgentCliEnv& env, const std::vector<AgentProvider>& providers) {
    std::optional<std::vector<AgentProvider>> out;
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> { out = co_await update_outdated_agent_clis(updater_, env, providers); },
                   asio::detached);
    io_.run();
    // A context that ran out of work counts as stopped, and a second run() would return at once
    // without this. One test below calls the helper twice.
    io_.restart();
    // asio::detached discards an exception from the coroutine, so an unset result is the only sign
    // that it did not finish.
    EXPECT_TRUE(out);
    return out.value_or(std::vector<AgentProvider>{});
  }

  fs::path dir_;
  asio::io_context io_;
  // Declared before updater_, which points at it, so that members are destroyed in the right
  // order: updater_ first, then the pool.
  asio::thread_pool pool_{2};
  AgentCliUpdater updater_;
  int refreshes_ = 0;
  std::function<void()> after_refresh_;
  std::vector<AgentProvider> dropped_;
};

TEST_F(AgentCliUpdates, EachOutdatedProgramRunsItsOwnUpdaterInTurn) {
  // Codex has an empty path and OpenRouter, asked for below, is not listed at all. Both are passed
  // over without a command or a failure text.
  const AgentCliEnv env{.working_dir = dir_.string(),
                        .programs = {{AgentProvider::Claude, fake_agent_path()}, {AgentProvider::OpenCode, fake_agent_path()},
                                     {AgentProvider::Codex, ""}}};
  const auto updated = run(env, {AgentProvider::Claude, AgentProvider::Codex, AgentProvider::OpenCode, AgentProvider::OpenRouter});
  EXPECT_EQ(updated, (std::vector<AgentProvider>{AgentProvider::Claude, AgentProvider::OpenCode}));
  // The log shows both the order and the words: Claude's program is called with `update`,
  // OpenCode's with `upgrade`.
  EXPECT_EQ(read(dir_ / "updates.log"), "update\nupgrade\n");
  for (auto p : {AgentProvider::Claude, AgentProvider::Codex, AgentProvider::OpenCode, AgentProvider::OpenRouter})
    EXPECT_EQ(state_of(p), "idle");
  // One refresh serves the whole run, not one for each program.
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(dropped_, updated);
}

// A failing updater and one that hangs past its limit leave their text; the next one runs.
TEST_F(AgentCliUpdates, FailuresAreRecordedAndTheNextProgramStillUpdates) {
  const auto hang = dir_ / "hang.sh";
  // The temporary stream closes at the end of the statement, before the script is started; Linux
  // refuses to execute a file still open for writing. With exec, sleep takes over the shell's
  // process, so ending that process leaves no sleeping child behind.
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(hang, fs::perms::owner_all);
  // Far below the script's 30 s, so the limit ends it and the test stays short.
  updater_.limit = std::chrono::seconds(1);
  const AgentCliEnv env{.working_dir = dir_.string(),
                        .programs = {{AgentProvider::Claude, hang.string()}, {AgentProvider::Codex, fake_agent_path()}}};
  EXPECT_EQ(run(env, {AgentProvider::Claude, AgentProvider::Codex}), std::vector<AgentProvider>{AgentProvider::Codex});
  EXPECT_EQ(state_of(AgentProvider::Claude), "`" + hang.string() + " update` did not finish within 1 s");
  EXPECT_EQ(state_of(AgentProvider::Codex), "idle");

  ::setenv("FAKE_AGENT_UPDATE_EXIT", "3", 1);
  EXPECT_TRUE(run(env, {AgentProvider::Codex}).empty());
  EXPECT_EQ(state_of(AgentProvider::Codex), "`" + fake_agent_path() + " update` failed (exit code: 3): update failed");
  // One for each of the two runs, so a run in which no program updated refreshes too.
  EXPECT_EQ(refreshes_, 2);
  // The list collects over both runs: the single Codex comes from the first, and the failed second
  // run adds nothing.
  EXPECT_TRUE(dropped_ == std::vector<AgentProvider>{AgentProvider::Codex});
}

// After the refresh, a program whose installed version is still older than the newest release
// did not really update: its state says so and its model list stays.
TEST_F(AgentCliUpdates, AnUpdateThatChangedNothingIsAFailure) {
  after_refresh_ = [] {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    // As numbers 1.2.10 is older than 1.10.0, since 2 is less than 10; compared as text it would
    // come out newer. OpenCode's row gets equal versions and so passes.
    table.entries[0].installed = CliVersion{1, 2, 10};
    table.entries[0].latest = CliVersion{1, 10, 0};
    table.entries[2].installed = CliVersion{1, 10, 0};
    table.entries[2].latest = CliVersion{1, 10, 0};
  };
  const AgentCliEnv env{.programs = {{AgentProvider::Claude, fake_agent_path()}, {AgentProvider::OpenCode, fake_agent_path()}}};
  // Must exist before the run to catch the log line checked at the end.
  log::Capture logs;
  EXPECT_EQ(run(env, {AgentProvider::Claude, AgentProvider::OpenCode}), std::vector<AgentProvider>{AgentProvider::OpenCode});
  EXPECT_EQ(state_of(AgentProvider::Claude), "it finished, but `" + fake_agent_path() +
                                                 " --version` still reports 1.2.10. The copy agents run belongs to another "
                                                 "account (a root-owned global npm install, for example): update it as that "
                                                 "account.");
  EXPECT_EQ(dropped_, std::vector<AgentProvider>{AgentProvider::OpenCode});
  EXPECT_NE(logs.text().find("agent CLI update left the version unchanged"), std::string::npos);
}

// Calls the check directly, without running an updater. It returns true when either version is
// unknown, so missing knowledge is not turned into a failure.
TEST(CheckAgentCliUpdate, OnlyAKnownOlderInstalledVersionFails) {
  struct Case {
    const char* name;
    std::optional<AgentCliEntry> entry;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, true},
      {"the newest installed", AgentCliEntry{.latest = CliVersion{1, 10, 0}, .installed = CliVersion{1, 10, 0}}, true},
      {"no newest release known", AgentCliEntry{.installed = CliVersion{0, 1, 0}}, true},
      {"not installed", AgentCliEntry{.latest = CliVersion{1, 0, 0}}, true},
      {"a newer one installed", AgentCliEntry{.latest = CliVersion{1, 9, 9}, .installed = CliVersion{2, 0, 0}}, true},
      {"numbers, not text", AgentCliEntry{.latest = CliVersion{1, 10, 0}, .installed = CliVersion{1, 2, 10}}, false},
  };
  for (const auto& c : cases) {
    std::map<std::uint8_t, AgentCliEntry> entries;
    // Without an entry the map stays empty, which is a different case from a row with no versions.
    if (c.entry) entries[0] = *c.entry;
    EXPECT_EQ(check_update_took_effect(AgentProvider::Claude, entries, {}), c.kept) << c.name;
  }
  // A provider missing from the run's programs still gets its note, over an earlier failure.
  std::map<std::uint8_t, AgentCliEntry> entries{
      {1, AgentCliEntry{.latest = CliVersion{2, 0, 0}, .installed = CliVersion{1, 0, 0}, .update = std::string("old")}}};
  EXPECT_FALSE(check_update_took_effect(AgentProvider::Codex, entries, {}));
  // With no programs given the path in the note is empty, which leaves the blank right after the
  // backquote. The earlier text "old" is replaced, not added to.
  EXPECT_TRUE(std::get<std::string>(entries[1].update).starts_with("it finished, but ` --version` still reports 1.0.0."));
}

}  // namespace
}  // namespace wendro::daemon::agent
