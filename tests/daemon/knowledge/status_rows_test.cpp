// The AI set-up rows built from the host, the peers, the agent programs, the vaults and the
// back-up: each state's text exactly as the status shows it.

#include "daemon/knowledge/status_rows.hpp"

#include <gtest/gtest.h>

#include "daemon/session/agent_program/agent_cli_version.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::knowledge {
namespace {

using S = AiSetupCheckState;

// A missing detail turns into "(none)", so one pair comparison covers state and text even for a
// row that carries no text.
std::pair<S, std::string> of(const AiSetupCheck& c) { return {c.state, c.detail.value_or("(none)")}; }

// Leaving out the pressure makes host_cpu_check judge by cpu_pct; once a pressure is given, that
// figure decides instead.
NodeMetricsSample sample(float cpu, std::optional<float> pressure = std::nullopt) {
  NodeMetricsSample s;
  s.cpu_pct = cpu;
  s.cpu_pressure_pct = pressure;
  return s;
}

TEST(HostRows, CpuAndMemoryTextsByTheirThresholds) {
  EXPECT_EQ(of(host_cpu_check({})),
            std::pair(S::NotApplicable, std::string("No CPU samples yet; the check runs once the node has reported metrics.")));
  // The CPU is 99% busy, yet the row is Ok: the pressure of 20.4 outranks it and is printed
  // rounded, as 20%.
  EXPECT_EQ(of(host_cpu_check({sample(99, 20.4f), sample(99, 20.4f)})),
            std::pair(S::Ok, std::string("CPU pressure 20% over the last 15 minutes")));
  // The reverse case: a CPU only 10% busy still gets the waiting text, because the pressure is 40.
  EXPECT_TRUE(of(host_cpu_check({sample(10, 40)})).second.starts_with("Processes waited for a CPU 40% of the time"));
  EXPECT_EQ(of(host_cpu_check({sample(89.4f)})), std::pair(S::Ok, std::string("CPU 89% busy over the last 15 minutes")));
  // Only the newest 90 samples count.
  std::vector<NodeMetricsSample> many(90, sample(95));
  // The ten idle samples go in at the front, the oldest end. A mean over all 100 would be 85.5;
  // the last 90 alone give the 95% expected below.
  many.insert(many.begin(), 10, sample(0));
  EXPECT_EQ(host_cpu_check(many).state, S::Error);
  EXPECT_TRUE(host_cpu_check(many).detail->starts_with("CPU 95% busy on average over the last 15 minutes, so peer links"));

  // The unsigned 64-bit literal keeps the products below in 64 bits; 16 * 2^30 would overflow a
  // 32-bit int.
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    std::uint64_t used, total, swap;
    S state;
    std::string detail;
  };
  // Free memory is total minus used: 16 - 15.5 leaves 0.5 GiB, and 0.5 / 16 = 3.1% prints as 3%. A
  // total of zero gives NotApplicable without text. The last case has the same 75% free as the Ok
  // one, so its 5 GiB of swap alone makes it an Error.
  const std::vector<Case> cases{
      {0, 0, 0, S::NotApplicable, "(none)"},
      {4 * GiB, 16 * GiB, 0, S::Ok, "12.0 GiB of 16.0 GiB free (75%), 0.0 GiB in swap"},
      {15 * GiB + GiB / 2, 16 * GiB, 0, S::Error,
       "Out of memory: 0.5 GiB of 16.0 GiB free (3%), 0.0 GiB in swap. The daemon stalls while the system pages, so "
       "terminals freeze and peers drop this node. Close memory-heavy apps (browsers, IDEs, containers) now, or restart the "
       "machine."},
      {4 * GiB, 16 * GiB, 5 * GiB, S::Error,
       "Low on memory: 12.0 GiB of 16.0 GiB free (75%), 5.0 GiB in swap. The system pages under load, so the daemon, "
       "terminals and peer links stall for seconds and peers may drop this node. Close memory-heavy apps (browsers, IDEs, "
       "containers) or move heavy work to another node."},
  };
  for (const auto& c : cases) {
    NodeMetricsSample s;
    s.mem_used = c.used;
    s.mem_total = c.total;
    s.swap_used = c.swap;
    EXPECT_EQ(of(host_memory_check({s})), std::pair(c.state, c.detail));
  }
}

TEST(PeerLinks, FrequentResetsAreListedByCountThenName) {
  EXPECT_EQ(of(peer_links_check({})), std::pair(S::Ok, std::string("No link resets in the last hour")));
  // Two resets still count as occasional. The input has b first, so the expected text also shows
  // that the row sorts by count, highest first.
  EXPECT_EQ(of(peer_links_check({{"b", 1}, {"a", 2}})),
            std::pair(S::Ok, std::string("Occasional link resets in the last hour: a (2x), b (1x)")));
  // Only links that reset often are named in an Error: web with its single reset is left out, and
  // ci with 5 comes before db with 3.
  auto check = peer_links_check({{"web", 1}, {"db", 3}, {"ci", 5}});
  EXPECT_EQ(check.state, S::Error);
  EXPECT_TRUE(check.detail->starts_with("Links reset in the last hour: ci (5x), db (3x). Each reset fails")) << *check.detail;
}

TEST(AgentProgramRows, EachUpdateStateHasItsText) {
  using daemon::session::AgentCliEntry;
  using daemon::session::CliVersion;
  // This is a reference to the table that agent_program_rows() reads, so the entries set here are
  // its input. Each change is made under the table's mutex, in a block that ends before the rows
  // are built, so the lock is not held across that call.
  auto& table = daemon::session::agent_cli_version_table();
  {
    std::lock_guard lock(table.mutex);
    table.entries.clear();
    AgentCliEntry claude{.latest = CliVersion{2, 1, 0}, .installed = CliVersion{2, 1, 0}};
    // 0.160.2 is older than 0.170.0, which makes the row an Error; the string stored in update is
    // the failure that the text ends with.
    AgentCliEntry codex{.latest = CliVersion{0, 170, 0}, .installed = CliVersion{0, 160, 2}};
    codex.update = std::string("npm failed");
    // With no latest version there is nothing to compare, so the row stays Ok and says that the
    // newest release is unknown.
    AgentCliEntry opencode{.installed = CliVersion{1, 0, 0}};
    // The map key selects the program: entry 0 comes out as "cli:claude", and the rows follow the
    // order of the keys.
    table.entries = {{0, claude}, {1, codex}, {2, opencode}};
  }
  auto rows = agent_program_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "cli:claude");
  EXPECT_EQ(of(rows[0]), std::pair(S::Ok, std::string("2.1.0, up to date")));
  EXPECT_EQ(of(rows[1]), std::pair(S::Error, std::string("0.160.2 installed, 0.170.0 available. Newer models stay hidden "
                                                         "in the pickers until then. Fix updates it. The last update failed: "
                                                         "npm failed")));
  EXPECT_EQ(of(rows[2]), std::pair(S::Ok, std::string("1.0.0 (newest release unknown: not checked yet)")));
  {
    std::lock_guard lock(table.mutex);
    // An update in progress replaces the version text altogether and turns the row from Ok to
    // Missing.
    table.entries[2].update = daemon::session::CliUpdating{};
    // A program without an entry gets no row, so opencode moves up from rows[2] to rows[1].
    table.entries.erase(0);
  }
  rows = agent_program_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(of(rows[1]), std::pair(S::Missing, std::string("Updating now. Check again in a minute.")));
  // The table outlives this test, so it is emptied for whatever runs later in the same process.
  std::lock_guard lock(table.mutex);
  table.entries.clear();
}

TEST(VaultAndBackupRows, TheyNameWhatIsKeptAndTheLastRun) {
  platform::testing::TempDir tmp;
  config::DaemonConfig config;
  // With no vaults configured the row is Missing and has no detail.
  EXPECT_EQ(of(vault_row(config)), std::pair(S::Missing, std::string("(none)")));
  std::filesystem::create_directories(tmp / "a");
  config::VaultSection a, b;
  a.id = a.name = "A";
  a.local_dir = (tmp / "a").string();
  a.bucket = "bucket";
  a.enabled = true;
  b.id = b.name = "B";
  // This directory is never created, unlike A's. The row is then Missing as a whole, while its
  // text still names both vaults.
  b.local_dir = (tmp / "gone").string();
  b.bucket = "switched-off";  // a bucket whose sync is off keeps the vault local
  config.vaults = {a, b};
  EXPECT_EQ(of(vault_row(config)), std::pair(S::Missing, "A: " + (tmp / "a").string() + " (synced to S3); B: " +
                                                             (tmp / "gone").string() + " (local only)"));

  BackupSettings git{.target = BackupTarget::Git};
  // 1772719629 is 14:07:09 UTC on 5 March 2026; the text drops the seconds.
  EXPECT_EQ(of(backup_row(git, Timestamp{1772719629, 0}, std::nullopt)),
            std::pair(S::Ok, std::string("last backup 2026-03-05 14:07 UTC")));
  // An error wins over an earlier success: the time of the last backup is the same as above, but
  // only the error is shown.
  EXPECT_EQ(of(backup_row(git, Timestamp{1772719629, 0}, std::string("push failed"))),
            std::pair(S::Error, std::string("push failed")));
  // A target that is set but has never run is Missing, whereas a target of Off is Disabled.
  EXPECT_EQ(of(backup_row({.target = BackupTarget::S3}, std::nullopt, std::nullopt)),
            std::pair(S::Missing, std::string("no backup yet")));
  EXPECT_EQ(backup_row({.target = BackupTarget::Off}, std::nullopt, std::nullopt).state, S::Disabled);
  // A node that cannot be reached still yields a full status: it counts as enabled and holds a
  // single check, keyed "node".
  const auto unreachable = unreachable_node_status(Uuid::v4(), "timed out");
  EXPECT_TRUE(unreachable.enabled);
  ASSERT_EQ(unreachable.checks.size(), 1u);
  EXPECT_EQ(unreachable.checks[0].key, "node");
}

}  // namespace
}  // namespace wendro::knowledge
