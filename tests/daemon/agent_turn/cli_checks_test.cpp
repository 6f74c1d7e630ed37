// Reading what the node knows of its agent programs: scripts stand in for the programs'
// `--version` and a loopback server for the npm registry. Each reading lands in the version
// table; installed versions are read again after the caller's limit, releases once an hour, and
// a failed lookup keeps the last release seen.

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/agent/programs/cli_checks.hpp"
#include "tests/support/loopback_http.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::CliVersion;

// Runs the version checks against shell scripts in a temporary folder and a loopback HTTP server,
// then reads the results back from the version table, which the whole process shares. SetUp points
// context_ at the folder, the server, the pool and a clock that a test moves by hand. A test then
// writes scripts with program(), lists them in context_.programs, calls refresh() and looks at
// entry(). The table outlives a single test, so it is emptied before and after each one. The run
// log and lookups_ show whether a pass really asked anything.
class AgentCliChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cli-checks-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    clear();
    context_.working_dir = dir_.string();
    // The port is known by now, because the fixture's members, the server among them, are built
    // before SetUp runs.
    context_.registry = "http://127.0.0.1:" + std::to_string(registry_.port()) + "/";
    context_.blocking = &pool_;
    context_.clock = &clock_;
  }
  void TearDown() override {
    clear();
    fs::remove_all(dir_);
  }
  static void clear() {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    table.entries.clear();
  }
  // A program whose `--version` prints `output` and exits with `code`; each run is logged.
  std::string program(const std::string& name, const std::string& output, int code = 0) {
    const auto path = dir_ / name;
    // The output is placed between single quotes in the script, so it must not contain one itself.
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before it is run.
    std::ofstream(path) << "#!/bin/sh\necho run >> " << (dir_ / "runs.log").string() << "\nprintf '%s' '" << output
                        << "'\nexit " << code << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // Runs one pass to its end on an io_context of its own. An exception in a detached coroutine is
  // dropped, so the done flag is what reveals a pass that broke off. The assertion leaves this
  // helper only; the calling test goes on.
  void refresh(std::chrono::seconds max_age) {
    asio::io_context io;
    bool done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      co_await refresh_agent_cli_versions(max_age, context_);
      done = true;
    }, asio::detached);
    io.run();
    ASSERT_TRUE(done);
  }
  session::AgentCliEntry entry(AgentProvider p) {
    auto& table = session::agent_cli_version_table();
    std::lock_guard lock(table.mutex);
    // Returns a copy made under the lock, so the caller can read it without holding the mutex. A
    // kind with nothing recorded gives a blank entry.
    return table.entries[static_cast<std::uint8_t>(p)];
  }
  int runs() {
    // If no script has run there is no log, and the count is 0.
    std::ifstream in(dir_ / "runs.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  fs::path dir_;
  // The counter and the flag below are declared before registry_, whose handler uses them through
  // this. Members are destroyed in reverse order, so both outlive the server.
  std::atomic<int> lookups_{0};
  std::atomic<bool> claude_registry_down_{false};
  testing::LoopbackHttp registry_{[this](const testing::HttpRequest& r) {
    // Counts each request before its answer is chosen, so lookups that end in an error are
    // included.
    ++lookups_;
    using testing::LoopbackHttp;
    if (r.target == "/-/package/@anthropic-ai/claude-code/dist-tags") {
      if (claude_registry_down_) return LoopbackHttp::response(500, "Internal Server Error", "");
      // The two tags differ on purpose of the check: the table must end up with 1.10.0, so for
      // this package the stable tag is read and not latest.
      return LoopbackHttp::response(200, "OK", R"({"latest":"9.9.9","stable":"1.10.0"})");
    }
    if (r.target == "/-/package/@openai/codex/dist-tags") return LoopbackHttp::response(503, "Service Unavailable", "");
    if (r.target == "/-/package/opencode-ai/dist-tags") return LoopbackHttp::response(200, "OK", R"({"next":"2.0.0"})");
    return LoopbackHttp::response(404, "Not Found", "");
  }};
  asio::thread_pool pool_{2};
  TestClock clock_;
  AgentCliCheckContext context_;
};

TEST_F(AgentCliChecks, ARefreshReadsEveryProgramAndItsRelease) {
  // The leading "v" and everything after the third number are dropped, giving 2.3.4.
  const auto codex = program("codex", "v2.3.4-beta (research preview)");
  const auto opencode = program("opencode", "", 1);
  context_.programs = {{AgentProvider::Claude, program("claude", "claude-code 0.5.1")},
                       {AgentProvider::Codex, codex},
                       {AgentProvider::OpenCode, opencode}};
  refresh(60s);
  const auto claude = entry(AgentProvider::Claude), codex_entry = entry(AgentProvider::Codex),
             opencode_entry = entry(AgentProvider::OpenCode);
  EXPECT_EQ(claude.installed, (CliVersion{0, 5, 1}));
  EXPECT_EQ(claude.latest, (CliVersion{1, 10, 0}));
  EXPECT_EQ(codex_entry.installed, (CliVersion{2, 3, 4}));
  EXPECT_EQ(codex_entry.latest_error, "npm registry answered 503 Service Unavailable");
  EXPECT_FALSE(opencode_entry.installed);
  // A program that fails without printing anything is an error, not a missing program; the text
  // holds the command, the exit code and the lack of output.
  EXPECT_EQ(opencode_entry.installed_error, "`" + opencode + " --version` (exit code: 1): no output");
  EXPECT_EQ(opencode_entry.latest_error, "npm has no `latest` release of opencode-ai");
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(lookups_, 3);

  // Within the limit nothing is asked; past it the programs run again, the registry only hourly.
  clock_.advance(10s);
  refresh(60s);
  EXPECT_EQ(runs(), 3);
  // 10 + 51 = 61 seconds since the first pass, just over the limit of 60, so the three programs
  // run again. The lookups stay at three, which also shows that the failed ones for Codex and
  // OpenCode wait out the hour instead of being retried.
  clock_.advance(51s);
  refresh(60s);
  EXPECT_EQ(runs(), 6);
  EXPECT_EQ(lookups_, 3);
  claude_registry_down_ = true;
  // The last lookups are now 61 + 3600 = 3661 seconds old, so all three are asked again.
  clock_.advance(3600s);
  refresh(3600s);
  EXPECT_EQ(lookups_, 6);
  // The failed lookup leaves the earlier release in place and records its error beside it.
  EXPECT_EQ(entry(AgentProvider::Claude).latest, (CliVersion{1, 10, 0}));
  EXPECT_EQ(entry(AgentProvider::Claude).latest_error, "npm registry answered 500 Internal Server Error");
}

// Not installed: exit code 127, or an output that says so; no program: nothing is asked.
TEST_F(AgentCliChecks, MissingProgramsAreNotInstalled) {
  // 127 is the shell's exit code for a command it cannot find. The second script exits with 2, so
  // there the printed "not found" has to decide.
  context_.programs = {{AgentProvider::Claude, program("claude", "", 127)},
                       {AgentProvider::Codex, program("codex", "sh: codex: not found", 2)},
                       {AgentProvider::OpenCode, ""}};
  refresh(60s);
  for (auto p : {AgentProvider::Claude, AgentProvider::Codex}) {
    const auto e = entry(p);
    EXPECT_FALSE(e.installed);
    EXPECT_FALSE(e.installed_error) << *e.installed_error;
    // The time is recorded even though no version was found, so the program counts as probed and
    // is not tried again on each pass.
    EXPECT_TRUE(e.installed_checked_at);
  }
  EXPECT_FALSE(entry(AgentProvider::OpenCode).installed_checked_at);
  context_.registry = "http://127.0.0.1:1";
  // A path with no file behind it also reads as not installed, and an unreachable registry comes
  // back as text in check.latest.
  const auto check = check_agent_cli("/nonexistent/claude", context_, session::kKnownAgentClis[0], true, true);
  ASSERT_TRUE(check.installed);
  EXPECT_EQ(check.installed->kind, InstalledCli::Kind::not_installed);
  ASSERT_TRUE(std::holds_alternative<std::string>(check.latest));
  EXPECT_TRUE(std::get<std::string>(check.latest).starts_with("npm registry unreachable: ")) << std::get<std::string>(check.latest);
}

// Which programs a pass probes and looks up, from what the table recorded of each.
TEST_F(AgentCliChecks, APassProbesAfterItsIntervalAndLooksUpAfterAWholeHour) {
  using std::chrono::steady_clock;
  const auto now = steady_clock::time_point() + 100h;
  const auto interval = steady_clock::duration(10min);
  struct Case {
    const char* name;
    std::optional<steady_clock::duration> probed_ago, looked_up_ago;  // none: not recorded
    bool known;
    std::optional<std::pair<bool, bool>> chosen;  // probe, lookup; none: left out
  };
  // Both limits are inclusive: a probe is due at exactly 10 minutes and a lookup at exactly 3600
  // seconds, while 3599.9 seconds must not be rounded up. Each limit sets its own flag, so one can
  // be due without the other. In the last row the negative values put the recorded instants after
  // now, and neither is due.
  const Case cases[] = {
      {"nothing known yet", {}, {}, false, std::pair{true, true}},
      {"probed recently, looked up 3599 s ago", 1min, 3599s, true, std::nullopt},
      {"looked up 3599.9 s ago", 1min, 3599900ms, true, std::nullopt},
      {"looked up an hour ago", 1min, 3600s, true, std::pair{false, true}},
      {"never looked up", 1min, {}, true, std::pair{false, true}},
      {"probe interval reached, looked up a second ago", 10min, 1s, true, std::pair{true, false}},
      {"both due", 11min, 2h, true, std::pair{true, true}},
      {"instants after the pass's start count as none since", -5min, -2h, true, std::nullopt},
  };
  for (const auto& c : cases) {
    clear();
    if (c.known) {
      auto& table = session::agent_cli_version_table();
      // The lock ends with this block, before select_release_checks looks at the same table.
      std::lock_guard lock(table.mutex);
      // Key 0 is Claude's, the kind that the checks below expect in the chosen row.
      auto& e = table.entries[0];
      if (c.probed_ago) e.installed_checked_at = now - *c.probed_ago;
      if (c.looked_up_ago) e.latest_checked_at = now - *c.looked_up_ago;
    }
    const auto chosen = select_release_checks({{AgentProvider::Claude, "/bin/claude"}}, now, interval);
    if (!c.chosen) {
      EXPECT_TRUE(chosen.empty()) << c.name;
      continue;
    }
    // Stops the test here if the size is wrong, since the next lines read chosen[0].
    ASSERT_EQ(chosen.size(), 1u) << c.name;
    EXPECT_EQ(chosen[0].row->kind, 0) << c.name;
    EXPECT_EQ(chosen[0].program, "/bin/claude") << c.name;
    EXPECT_EQ(std::pair(chosen[0].probe, chosen[0].lookup), *c.chosen) << c.name;
  }
  // A program without a path, or with an empty one, is never chosen; the first path of a kind
  // counts, and the table's order is kept.
  clear();
  // With the table just cleared, any program with a path is due. Four entries shrink to two: Codex
  // has an empty path and /bin/b is Claude's second. Claude comes out ahead of OpenCode although
  // it was passed in later.
  const auto chosen = select_release_checks(
      {{AgentProvider::OpenCode, "/bin/oc"}, {AgentProvider::Codex, ""}, {AgentProvider::Claude, "/bin/a"},
       {AgentProvider::Claude, "/bin/b"}},
      now, interval);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].program, "/bin/a");
  EXPECT_EQ(chosen[1].program, "/bin/oc");
}

}  // namespace
}  // namespace wendro::daemon::agent
