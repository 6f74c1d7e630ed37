// `migrate-layout --helper` and `--rollback` as the detached helper and an operator run them,
// their systemd calls through the service layer's reporting model named by the environment.
#include <cstdlib>
#include <sstream>

#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/migrate_layout_command.hpp"
#include "former_install.hpp"

namespace wendro::migration::test {
namespace {

// Drives the command in this process with options alone. The CutoverEnvironment used for staging
// is not passed on, so the command has to find the service model through the environment variable.
class HelperRun : public FormerInstall {
 protected:
  void SetUp() override {
    FormerInstall::SetUp();
    ::setenv("WENDRO_SERVICE_MANAGER", ("report:" + state_dir().string()).c_str(), 1);
  }
  // The variable belongs to the whole process; left set, it would lead later tests to this test's
  // model folder.
  void TearDown() override {
    ::unsetenv("WENDRO_SERVICE_MANAGER");
    FormerInstall::TearDown();
  }
  // The helper is given only the journal folder and must print nothing, which is checked even when
  // the run fails.
  Result<void> helper() const {
    MigrateLayoutOptions o;
    o.helper = true;
    o.journal_dir = paths_.journal_dir.string();
    std::ostringstream out;
    auto ran = run_migrate_layout(o, out);
    EXPECT_EQ(out.str(), "");
    return ran;
  }
  // The first value() needs a readable journal folder, the second a journal in it.
  MigrationPhase phase() const { return read_journal(paths_.journal_dir).value().value().phase; }
};

TEST_F(HelperRun, RunsTheStagedMigrationAndThenHasNothingLeftToDo) {
  auto env = environment();
  // The backup has to come first: without one, layout_cutover reports false and stages nothing to
  // run. value_or(false) makes an error and a start that was not handed over fail alike.
  ASSERT_TRUE(stage_rollback_backup_at_start(env));
  ASSERT_TRUE(layout_cutover(env).value_or(false));
  auto ran = helper();
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(phase(), MigrationPhase::completed);
  // before_ was taken in SetUp, so this compares the new configuration with the bytes the former
  // one had before the move.
  EXPECT_EQ(read_file(paths_.current.config_path), before_.at(paths_.old.config_path.string()));
  EXPECT_FALSE(fs::exists(paths_.old.data_dir));
  EXPECT_TRUE(model_flag("wendrod.service", "active"));
  EXPECT_FALSE(model_flag("zaphd.service", "active"));

  // A restarted helper finds the migration done and rewrites only the completed journal.
  const fs::path completed = paths_.current.data_dir / "migration" / "completed-journal.json";
  fs::remove(completed);
  // The former data folder is gone by now, so this run can succeed only by seeing that the work is
  // done.
  ASSERT_TRUE(helper());
  EXPECT_TRUE(fs::exists(completed));
  EXPECT_EQ(phase(), MigrationPhase::completed);
}

TEST_F(HelperRun, AnOperatorRollsACompletedMigrationBack) {
  auto env = environment();
  ASSERT_TRUE(stage_rollback_backup_at_start(env));
  ASSERT_TRUE(layout_cutover(env).value_or(false));
  ASSERT_TRUE(helper());
  // No journal folder is given; the rollback finds it through the resolved layout.
  MigrateLayoutOptions o;
  o.rollback = true;
  std::ostringstream out;
  auto ran = run_migrate_layout(o, out);
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(out.str(), "Layout rollback completed successfully.\n");
  EXPECT_EQ(phase(), MigrationPhase::rolled_back);
  // Covers the data folders, both executables, the unit and its drop-in as well as the
  // configuration.
  EXPECT_EQ(former_tree(), before_);
  EXPECT_TRUE(model_flag("zaphd.service", "active"));
}

TEST_F(HelperRun, AJournalOfAnotherFolderIsRefused) {
  auto env = environment();
  ASSERT_TRUE(stage_rollback_backup_at_start(env));
  const fs::path elsewhere = root_ / "copy";
  // The copied records are unchanged, so only the folder they are read from differs from the one
  // they name.
  fs::copy(paths_.journal_dir, elsewhere, fs::copy_options::recursive);
  MigrateLayoutOptions o;
  o.helper = true;
  o.journal_dir = elsewhere.string();
  std::ostringstream out;
  EXPECT_EQ(run_migrate_layout(o, out).error().to_string(), "journal path does not match the migration path map");
}

}  // namespace
}  // namespace wendro::migration::test
