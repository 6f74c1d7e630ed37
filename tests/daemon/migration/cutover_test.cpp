/*
 * Checks what is decided before a layout migration starts: whether a daemon start hands over to
 * it, whether a rollback backup is staged, and which reason is given when the automatic move is
 * blocked. The fixture puts state in both layouts and leaves the journal folder empty, so a
 * blocked daemon lacks its backup until a test writes a record or the completed marker. The
 * executable paths are plain arguments that pick the case by file name; none of these programs is
 * created.
 */
#include "daemon/migration/cutover.hpp"

#include "layout_home.hpp"

namespace wendro::migration::test {
namespace {

const fs::path kWendrod = "/opt/w/bin/wendrod";
const fs::path kZaphd = "/opt/w/bin/zaphd";
const fs::path kOther = "/opt/w/bin/renamed";

class Cutover : public LayoutHome {
 protected:
  void SetUp() override {
    LayoutHome::SetUp();
    paths_ = *resolve_layout(std::nullopt, kWendrod);
    // A node with state in both layouts and an empty migration folder.
    write(paths_.old.config_path, "port = 1\n");
    write(paths_.current.config_path, "port = 2\n");
    write(paths_.current.data_dir / "data.sqlite3", "db");
    fs::create_directories(paths_.journal_dir);
  }
  // Compared for equality, so the wording and the journal folder must match the production message
  // exactly.
  std::string no_backup() const {
    return "no verified rollback backup in " + paths_.journal_dir.string() +
           " (missing, not prepared, or recorded for other paths)";
  }
  MigrationPaths paths_;
};

TEST_F(Cutover, WithoutARollbackBackupNothingIsHandedOverOrWritten) {
  for (const auto& exe : {std::optional<fs::path>(kWendrod), std::optional<fs::path>(kZaphd),
                          std::optional<fs::path>(kOther), std::optional<fs::path>()}) {
    // A false result alone would not show that nothing was written, so the files are compared
    // before and after each call.
    auto before = snapshot();
    auto handed_over = layout_cutover(exe);
    ASSERT_TRUE(handed_over) << handed_over.error().to_string();
    EXPECT_FALSE(*handed_over);
    EXPECT_EQ(snapshot(), before) << exe.value_or("(unknown)");
  }
}

TEST_F(Cutover, RollbackBackupAtStart) {
  // Neither name calls for a backup, so both calls succeed although the executables do not exist.
  EXPECT_TRUE(stage_rollback_backup_at_start(kWendrod));
  EXPECT_TRUE(stage_rollback_backup_at_start(kOther));
  // Under the former daemon's name the backup is staged for real: from an executable that is
  // not there it fails.
  EXPECT_FALSE(stage_rollback_backup_at_start(kZaphd));
}

TEST_F(Cutover, StatusAndBlocker) {
  using Kind = AutomaticCutoverStatus::Kind;
  EXPECT_EQ(automatic_cutover_status(kWendrod), (AutomaticCutoverStatus{Kind::not_applicable, {}}));
  EXPECT_EQ(automatic_cutover_status(kOther),
            (AutomaticCutoverStatus{Kind::blocked, "the daemon runs from an unexpected executable name instead of " +
                                                       (fs::path("/opt/w/bin") / "zaphd").string()}));
  auto under_zaphd = automatic_cutover_status(kZaphd);
  EXPECT_EQ(under_zaphd, (AutomaticCutoverStatus{Kind::blocked, no_backup()}));
  EXPECT_EQ(automatic_cutover_blocker(paths_, kWendrod), no_backup());

  // Once the layout migration completed, the current layout is active whatever the name.
  write(paths_.completed_marker, "{}");
  // The same name was blocked above; only the marker has changed since.
  EXPECT_EQ(automatic_cutover_status(kOther).kind, Kind::not_applicable);
}

TEST_F(Cutover, AJournalThatCannotBeVerifiedBlocks) {
  fs::path records = paths_.journal_dir / "records";
  // Files not named like records are not a journal.
  write(records / "record-1.json", "{}");
  write(records / "notes.txt", "x");
  // The number is well formed, but the part after it is not a UUID.
  write(records / "record-00000000000000000001-zzzz.json", "{}");
  fs::create_directories(records / "record-00000000000000000001-0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f.json");
  EXPECT_EQ(journal_exists(records).value(), false);
  EXPECT_EQ(automatic_cutover_blocker(paths_, kZaphd), no_backup());

  // A plus sign in the number and an uppercase UUID without dashes still count as a record name.
  // The journal then exists, and its unusable content gives a different blocker from having no
  // backup.
  write(records / "record-+0000000000000000002-0B0C1E573F2A4D9E9A616F1C2B3D4E5F.json", "{}");
  EXPECT_TRUE(journal_exists(records).value());
  auto blocker = automatic_cutover_blocker(paths_, kZaphd);
  ASSERT_TRUE(blocker);
  EXPECT_TRUE(blocker->starts_with("rollback backup is invalid: ")) << *blocker;

  EXPECT_FALSE(journal_exists(root_ / "absent").value());
}

}  // namespace
}  // namespace wendro::migration::test
