// `wendrod migrate-layout --helper` as the detached helper runs it: its own process, its systemd
// calls through the service layer's reporting model.
#include "daemon/migration/journal_state.hpp"
#include "daemon/migration/tree_moves.hpp"
#include "tests/daemon/migration/former_install.hpp"
#include "util/platform/process.hpp"

namespace wendro::migration::test {
namespace {

class HelperProcess : public FormerInstall {};

TEST_F(HelperProcess, RunsTheStagedMigrationAndThenHasNothingLeftToDo) {
  auto env = environment();
  ASSERT_TRUE(stage_rollback_backup_at_start(env));
  auto handed = layout_cutover(env);
  ASSERT_TRUE(handed) << handed.error().to_string();
  ASSERT_TRUE(*handed);
  auto helper = [&] {
    platform::ProcessOptions o;
    o.program = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";
    o.args = {"migrate-layout", "--helper", "--journal-dir", paths_.journal_dir.string()};
    o.env.add("WENDRO_SERVICE_MANAGER", "report:" + state_dir().string());
    return platform::run(std::move(o), "", std::chrono::minutes(3));
  };
  auto ran = helper();
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_TRUE(ran->status.success()) << ran->err;
  auto journal = read_journal(paths_.journal_dir).value().value();
  EXPECT_EQ(journal.phase, MigrationPhase::completed);
  EXPECT_EQ(read_file(paths_.current.config_path), before_.at(paths_.old.config_path.string()));
  EXPECT_FALSE(fs::exists(paths_.old.data_dir));
  EXPECT_TRUE(fs::exists(state_dir() / "wendrod.service.active"));
  EXPECT_FALSE(fs::exists(state_dir() / "zaphd.service.active"));

  // A restarted helper finds the migration done.
  auto again = helper();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->status.success()) << again->err;
  EXPECT_EQ(read_journal(paths_.journal_dir).value()->phase, MigrationPhase::completed);
}

}  // namespace
}  // namespace wendro::migration::test
