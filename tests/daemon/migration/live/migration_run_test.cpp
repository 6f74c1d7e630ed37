// A whole layout migration of a former install, crashes (SIGKILL) at every journal generation
// and inside every service step followed by the recovery a real node would make, and the
// rollback: afterwards either the new layout is complete and verified or the former install
// is exactly as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/migration/execute.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/staging.hpp"
#include "daemon/migration/tree_moves.hpp"
#include "daemon/migration/service/unit_rewrite.hpp"
#include "tests/daemon/migration/former_install.hpp"

namespace wendro::migration::test {
namespace {

const ProbeSchedule kQuickProbe{.attempts = 3, .pause = std::chrono::milliseconds(20),
                                .request_timeout = std::chrono::milliseconds(20000)};

// The machine as the helper sees it, optionally failing one step or dying inside one (after
// the step itself ran).
class TestExecutor final : public MigrationExecutor {
 public:
  TestExecutor(ServiceLayer layer, std::string fail_at = {}, std::string die_after = {})
      : real_(std::move(layer), kQuickProbe), fail_at_(std::move(fail_at)), die_after_(std::move(die_after)) {}

#define WENDRO_STEP(name)                                              \
  Result<void> name(const MigrationJournal& j) override {              \
    if (fail_at_ == #name) return fail(#name " failed on purpose");    \
    auto r = real_.name(j);                                            \
    if (die_after_ == #name) ::raise(SIGKILL);                         \
    return r;                                                          \
  }
  WENDRO_STEP(stop_old_service)
  WENDRO_STEP(disable_old_service)
  WENDRO_STEP(install_new_service)
  WENDRO_STEP(reload_service_manager)
  WENDRO_STEP(enable_new_service)
  WENDRO_STEP(start_new_service)
  WENDRO_STEP(probe_new_daemon)
  WENDRO_STEP(install_aliases)
  WENDRO_STEP(stop_new_service)
  WENDRO_STEP(remove_new_service)
  WENDRO_STEP(remove_aliases)
  WENDRO_STEP(enable_old_service)
  WENDRO_STEP(start_old_service)
  WENDRO_STEP(probe_old_daemon)
#undef WENDRO_STEP
  Result<void> restore_old_service(const MigrationJournal& j, bool force) override {
    auto r = real_.restore_old_service(j, force);
    if (die_after_ == "restore_old_service") ::raise(SIGKILL);
    return r;
  }

 private:
  SystemExecutor real_;
  std::string fail_at_, die_after_;
};

class MigrationRun : public FormerInstall {
 protected:
  // Each case repeats whole runs (up to one for every journal generation), and every run syncs
  // its journal and moved files about a hundred times: on a disk the rest of the machine keeps
  // busy a sync takes up to a tenth of a second, and the program spent most of its time waiting
  // for them. The kills here end the process, not the machine, so what a run left in memory-backed
  // files is what it left on a disk.
  MigrationRun() {
    if (::access("/dev/shm", W_OK | X_OK) == 0) temp_parent_ = "/dev/shm";
  }

  std::optional<MigrationPhase> phase() const {
    auto j = read_journal(paths_.journal_dir);
    if (!j || !*j) return std::nullopt;
    return (*j)->phase;
  }

  // A daemon start under the former name: A0, then the hand-over to the helper.
  Result<bool> daemon_start() const {
    auto env = environment();
    if (auto staged = stage_rollback_backup_at_start(env); !staged) return std::unexpected(staged.error());
    return layout_cutover(env);
  }

  // The detached helper's run, by the journal's phase.
  Result<void> helper_run(const std::string& fail_at) const {
    TestExecutor executor(services(), fail_at);
    switch (phase().value()) {
      case MigrationPhase::rolled_back: return {};
      case MigrationPhase::rolling_back:
      case MigrationPhase::failed: return run_rollback(paths_, executor, false);
      default: return execute_migration(paths_, executor);
    }
  }

  // What a node does after a crash: the daemon starts again until it handed over, then the
  // helper runs until the journal is at rest.
  void recover(const std::string& fail_at) const {
    for (int round = 0; round < 4; ++round) {
      auto p = phase();
      if (!p || *p <= MigrationPhase::helper_launched) {
        auto handed = daemon_start();
        ASSERT_TRUE(handed) << handed.error().to_string();
      }
      (void)helper_run(fail_at);
      if (phase() == MigrationPhase::completed || phase() == MigrationPhase::rolled_back) return;
    }
    FAIL() << "the journal did not come to rest: " << phase_name(phase().value());
  }

  // The run of a node from its first start to the helper's end, in a child that dies by
  // SIGKILL at the given generation (counting only the rollback's own with `rollback_only`)
  // or inside the given step; true when it was killed.
  bool run_child(int die_at_generation, const std::string& die_after, const std::string& fail_at,
                 bool rollback_only = false) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      int persisted = 0;
      set_persist_observer([&](const MigrationJournal& j) {
        if (rollback_only && j.phase < MigrationPhase::rolling_back && j.phase != MigrationPhase::failed) return;
        if (++persisted == die_at_generation) ::raise(SIGKILL);
      });
      (void)daemon_start();
      TestExecutor executor(services(), fail_at, die_after);
      (void)execute_migration(paths_, executor);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  void expect_migrated() const {
    ASSERT_EQ(phase(), MigrationPhase::completed);
    EXPECT_TRUE(fs::exists(paths_.completed_marker));
    EXPECT_TRUE(fs::exists(paths_.current.data_dir / "migration" / "completed-journal.json"));
    // Every piece of state arrived whole and left the former places.
    EXPECT_EQ(read_file(paths_.current.config_path), before_.at(paths_.old.config_path.string()));
    for (const char* child : {"wendro.sqlite3", "attachments/a.png", "notes/deep/n.md"})
      EXPECT_EQ(read_file(paths_.current.data_dir / child), before_.at((paths_.old.data_dir / child).string()));
    EXPECT_FALSE(fs::exists(paths_.old.config_path));
    EXPECT_FALSE(fs::exists(paths_.old.data_dir));
    // The former names are links to the new executables.
    struct stat a{}, b{};
    ASSERT_EQ(::stat(exe_.c_str(), &a), 0);
    ASSERT_EQ(::stat(paths_.current.daemon_path.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(read_file(paths_.current.cli_path), before_.at(paths_.old.cli_path.string()));
    // The new unit runs the new daemon with the new configuration; the former one is off.
    auto unit = read_file(*paths_.current.service_definition);
    EXPECT_NE(unit.find("ExecStart=" + paths_.current.daemon_path.string() + " --config " +
                        paths_.current.config_path.string() + "\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("Description=Wendro daemon (wendrod)"), std::string::npos) << unit;
    EXPECT_TRUE(fs::exists(paths_.current.service_definition->string() + ".d/override.conf"));
    EXPECT_TRUE(model_flag("wendrod.service", "enabled"));
    EXPECT_TRUE(model_flag("wendrod.service", "active"));
    EXPECT_FALSE(model_flag("zaphd.service", "enabled"));
    EXPECT_FALSE(model_flag("zaphd.service", "active"));
  }

  void expect_rolled_back() const {
    ASSERT_EQ(phase(), MigrationPhase::rolled_back);
    EXPECT_EQ(former_tree(), before_);
    EXPECT_FALSE(fs::exists(paths_.completed_marker));
    EXPECT_FALSE(fs::exists(*paths_.current.service_definition));
    EXPECT_FALSE(fs::exists(paths_.current.config_path));
    EXPECT_TRUE(model_flag("zaphd.service", "enabled"));
    EXPECT_TRUE(model_flag("zaphd.service", "active"));
    EXPECT_FALSE(model_flag("wendrod.service", "enabled"));
  }
};

TEST_F(MigrationRun, AWholeMigrationThroughTheServiceLayer) {
  // First start: only the rollback backup; the cutover is blocked until it is verified.
  auto first = layout_cutover(environment());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(*first);
  ASSERT_TRUE(stage_rollback_backup_at_start(environment()));
  EXPECT_EQ(phase(), MigrationPhase::prepared);

  auto handed = layout_cutover(environment());
  ASSERT_TRUE(handed) << handed.error().to_string();
  EXPECT_TRUE(*handed);
  auto journal = read_journal(paths_.journal_dir).value().value();
  EXPECT_EQ(journal.phase, MigrationPhase::helper_launched);
  EXPECT_EQ(journal.helper->launcher, "systemd-run:wendro-layout-migration.service");
  EXPECT_TRUE(journal.helper->launched_at.ends_with("+00:00")) << journal.helper->launched_at;
  EXPECT_EQ(journal.expected_node_name, std::string(kNodeName));
  EXPECT_EQ(journal.actions.size(), 11u);

  const std::string scope = ::geteuid() == 0 ? "--system" : "--user";
  EXPECT_EQ(reported_commands(state_dir()).back(),
            "systemd-run " + scope +
                " --unit=wendro-layout-migration --collect --service-type=exec --property=Restart=on-failure"
                " --property=RestartSec=2s --property=StartLimitBurst=20 " +
                paths_.current.daemon_path.string() + " migrate-layout --helper --journal-dir " +
                paths_.journal_dir.string());

  ASSERT_TRUE(helper_run(""));
  expect_migrated();
  // The service steps in their order, each command once.
  std::vector<std::string> changes;
  for (const auto& line : reported_commands(state_dir()))
    if (!line.starts_with("systemctl is-") && !line.starts_with("systemd-run")) changes.push_back(line);
  EXPECT_EQ(changes, (std::vector<std::string>{"systemctl stop zaphd.service", "systemctl disable zaphd.service",
                                                "systemctl daemon-reload", "systemctl enable wendrod.service",
                                                "systemctl start wendrod.service"}));

  // Started again, the helper finds nothing to do and the daemon stays on the new layout.
  ASSERT_TRUE(helper_run(""));
  EXPECT_FALSE(layout_cutover(environment()).value());
}

TEST_F(MigrationRun, AFailedStepIsRolledBackToTheFormerInstallExactly) {
  ASSERT_TRUE(daemon_start().value_or(false) || daemon_start().value_or(false));
  auto ran = helper_run("probe_new_daemon");
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().to_string().starts_with(
      "migration failed and was rolled back safely: probe_new_daemon failed on purpose"))
      << ran.error().to_string();
  expect_rolled_back();
  auto journal = read_journal(paths_.journal_dir).value().value();
  EXPECT_FALSE(journal.last_error);
  for (const auto& a : journal.actions) EXPECT_NE(a.state, ActionState::started);
  for (const auto& a : journal.actions)
    EXPECT_EQ(a.last_error.has_value(), a.kind.type == ActionType::probe_new_daemon) << action_type_name(a.kind.type);

  // The same build does not try again; the blocker names the failure.
  EXPECT_FALSE(daemon_start().value());
  auto status = automatic_cutover_status(environment());
  EXPECT_EQ(status.reason,
            "the cutover to 1.15.71 failed and was rolled back (probe_new_daemon failed on purpose); a newer "
            "daemon version retries");
  // A newer build resets the journal and migrates.
  auto newer = environment();
  newer.version = "1.15.72";
  newer.cli_version = [](const fs::path&) { return std::optional<std::string>("1.15.72"); };
  ASSERT_TRUE(stage_rollback_backup_at_start(newer));
  auto handed = layout_cutover(newer);
  ASSERT_TRUE(handed) << handed.error().to_string();
  EXPECT_TRUE(*handed);
  EXPECT_EQ(read_journal(paths_.journal_dir).value()->target_version, "1.15.72");
}

// A kill at every generation the journal gets, then the recovery. The rollback road shares
// its generations up to the failure with the migration road, so only its own are counted.
struct KillCase {
  const char* name;
  const char* fail_at;  // a step that fails, for the rollback road
};

class KillAtEveryGeneration : public MigrationRun, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillAtEveryGeneration, EndsMigratedOrExactlyAsBefore) {
  const KillCase c = GetParam();
  bool rolled_back_seen = false;
  for (int generation = 1;; ++generation) {
    SCOPED_TRACE("killed after generation " + std::to_string(generation));
    ASSERT_LT(generation, 80) << "the run never finished";
    TearDown();
    SetUp();
    if (!run_child(generation, "", c.fail_at, *c.fail_at != '\0')) break;  // got through without being killed
    recover(c.fail_at);
    if (*c.fail_at) {
      expect_rolled_back();
      rolled_back_seen = true;
    } else {
      expect_migrated();
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(rolled_back_seen, *c.fail_at != '\0');
}

INSTANTIATE_TEST_SUITE_P(Roads, KillAtEveryGeneration,
                         ::testing::Values(KillCase{"migration", ""}, KillCase{"rollback", "start_new_service"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kill inside every service step, after the step did its work and before the journal knew.
TEST_F(MigrationRun, AKillInsideEveryServiceStepIsRecovered) {
  for (const char* step : {"stop_old_service", "disable_old_service", "install_new_service", "reload_service_manager",
                           "enable_new_service", "start_new_service", "probe_new_daemon", "install_aliases"}) {
    SCOPED_TRACE(step);
    TearDown();
    SetUp();
    ASSERT_TRUE(run_child(0, step, ""));
    recover("");
    expect_migrated();
  }
  for (const char* step : {"stop_new_service", "remove_new_service", "remove_aliases", "restore_old_service",
                           "enable_old_service", "start_old_service"}) {
    SCOPED_TRACE(step);
    TearDown();
    SetUp();
    ASSERT_TRUE(run_child(0, step, "probe_new_daemon"));
    recover("probe_new_daemon");
    expect_rolled_back();
  }
}

TEST_F(MigrationRun, ARollbackCollisionIsQuarantinedOnlyWithForce) {
  ASSERT_TRUE(daemon_start().value_or(false) || daemon_start().value_or(false));
  ASSERT_TRUE(helper_run(""));
  // After the cutover somebody writes a new configuration at the former place.
  write(paths_.old.config_path, "port = 1\n");
  TestExecutor executor(services());
  auto refused = run_rollback(paths_, executor, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "rollback collision at " + paths_.old.config_path.string() +
                                             "; pass --force-recovery to quarantine it");
  EXPECT_EQ(phase(), MigrationPhase::rolling_back);
  EXPECT_EQ(read_file(paths_.old.config_path), "port = 1\n");

  ASSERT_TRUE(run_rollback(paths_, executor, true));
  expect_rolled_back();
  auto journal = read_journal(paths_.journal_dir).value().value();
  EXPECT_EQ(read_file(paths_.journal_dir / "recovery-conflicts" / journal.migration_id / "config"), "port = 1\n");
  // Nothing more to do for a second rollback.
  EXPECT_TRUE(run_rollback(paths_, executor, false));
}

}  // namespace
}  // namespace wendro::migration::test
