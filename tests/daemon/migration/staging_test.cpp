// A0 and A1 staging and the journal's phase operations on a former install.
#include "daemon/migration/execute.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/phases.hpp"
#include "daemon/migration/service/backup.hpp"
#include "daemon/migration/staging.hpp"
#include "former_install.hpp"

namespace wendro::migration::test {
namespace {

// The stages build on each other: stage_a0 first, then stage_a1_for, then a helper launch or a
// rollback. The helpers keep no journal in memory; head() and generations() read it from disk on
// each call, so the tests compare what was really saved.
class Staging : public FormerInstall {
 protected:
  // Each save adds a record, so an unchanged count proves that a step wrote nothing to the
  // journal.
  std::size_t generations() const { return list_journal_records(records_dir(paths_.journal_dir)).value().size(); }
  // The first value() unwraps the read itself, the second the journal, which may be absent; call
  // this only after A0 has been staged.
  MigrationJournal head() const { return read_journal(paths_.journal_dir).value().value(); }
  MigrationJournal stage_a0() const {
    auto env = environment();
    auto staged = stage_rollback_backup_at_start(env);
    EXPECT_TRUE(staged) << staged.error().to_string();
    return head();
  }
  // A standalone snapshot is enough to stage A1, although build_new_service_definition refuses
  // one.
  Result<MigrationJournal> stage_a1_for(std::string_view version) const {
    return stage_a1(paths_, std::string(R"({"platform":"standalone"})"), version, exe_);
  }
};

TEST_F(Staging, A0IsRecordedOnceAndFollowsChangedPrograms) {
  auto j = stage_a0();
  EXPECT_EQ(j.phase, MigrationPhase::prepared);
  EXPECT_EQ(j.expected_node_name, std::string(kNodeName));
  EXPECT_EQ(j.artifacts.size(), 3u);
  EXPECT_EQ(read_file(paths_.backup_dir / "zaph"), read_file(paths_.old.cli_path));
  const auto count = generations();

  stage_a0();
  EXPECT_EQ(generations(), count);  // nothing changed on disk: no new generation

  // The changed client must be copied to the backup again, and the new digest must reach both the
  // journal and manifest.json. All of this costs exactly one new generation.
  write(paths_.old.cli_path, "#!/bin/sh\necho zaph 1.15.72\n");
  auto refreshed = stage_a0();
  EXPECT_EQ(generations(), count + 1);
  EXPECT_EQ(read_file(paths_.backup_dir / "zaph"), read_file(paths_.old.cli_path));
  EXPECT_NE(read_file(paths_.backup_dir / "manifest.json").find(find_artifact(refreshed, ArtifactRole::a0_cli)->sha256),
            std::string::npos);
  EXPECT_TRUE(a0_backup_ready(paths_).value());

  // Another layout never adopts this journal.
  auto other = paths_;
  // One differing path is enough to make it another layout. Staging reports that as an error,
  // whereas the readiness query simply answers false.
  other.old.cli_path = root_ / "bin" / "other";
  EXPECT_EQ(stage_a0_backup(other, std::nullopt, kBuild, exe_).error().to_string(),
            "A0 rollback backup belongs to a different layout");
  EXPECT_FALSE(a0_backup_ready(other).value());
}

TEST_F(Staging, TheExpectedNodeName) {
  const fs::path config = root_ / "c.toml";
  // The buffer is zeroed and one byte is held back, so the name ends in a NUL even if gethostname
  // cuts it short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Only a string display_name is used. A value of the wrong type, a missing key and a file that
  // does not parse all fall back to the host name without an error.
  for (auto [text, expected] : {std::pair<std::string, std::string>{"display_name = \"lab\"\n", "lab"},
                                {"display_name = 7\n", host},
                                {"port = 1\n", host},
                                {"not toml [", host}}) {
    write(config, text);
    EXPECT_EQ(read_expected_node_name(config), expected) << text;
  }
}

TEST_F(Staging, A1TakesOneTargetVersion) {
  // Without the A0 journal there would be nothing to roll back to, so A1 staging refuses to begin.
  EXPECT_EQ(stage_a1_for(kBuild).error().to_string(), "A0 rollback journal is missing; refusing A1 staging");
  stage_a0();
  auto staged = stage_a1_for(kBuild);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(staged->phase, MigrationPhase::staged);
  EXPECT_EQ(read_file(paths_.current.daemon_path), read_file(exe_));
  const auto count = generations();
  // Staging the same version again is accepted and saves nothing, while another version is
  // refused: the journal is tied to its first target until it is reset.
  ASSERT_TRUE(stage_a1_for(kBuild));
  EXPECT_EQ(generations(), count);
  EXPECT_EQ(stage_a1_for("1.15.72").error().to_string(), "staged migration belongs to a different target version");

  // The helper's launch is recorded from staged on, a second receipt replacing the first.
  HelperReceipt first{"systemd-run:wendro-layout-migration.service", std::nullopt, "2026-01-01T00:00:00+00:00"};
  // The receipts differ only in launched_at, so the comparison below can tell which one was kept.
  HelperReceipt second = first;
  second.launched_at = "2026-01-02T00:00:00+00:00";
  ASSERT_TRUE(record_helper_launch(paths_, first));
  auto recorded = record_helper_launch(paths_, second).value();
  EXPECT_EQ(recorded.phase, MigrationPhase::helper_launched);
  EXPECT_EQ(recorded.helper, second);
  EXPECT_TRUE(migration_in_flight(paths_).value());
}

TEST_F(Staging, AHelperLaunchNeedsAStagedJournal) {
  stage_a0();
  auto refused = record_helper_launch(paths_, HelperReceipt{"x", std::nullopt, "t"});
  // Messages spell the phase with a capital letter, unlike the lower-case form stored in the JSON.
  EXPECT_EQ(refused.error().to_string(), "cannot record helper launch from phase Prepared");
}

TEST_F(Staging, OnlyANewerVersionResetsARolledBackMigration) {
  stage_a0();
  ASSERT_TRUE(stage_a1_for("1.15.0"));
  SystemExecutor executor(services(), {.attempts = 3, .pause = std::chrono::milliseconds(10),
                                       .request_timeout = std::chrono::milliseconds(20000)});
  auto rolled = run_rollback(paths_, executor, false);
  ASSERT_TRUE(rolled) << rolled.error().to_string();
  // A rolled back journal cannot be staged again, not even for the same version; it has to go back
  // to prepared through a reset first.
  EXPECT_EQ(stage_a1_for("1.15.0").error().to_string(), "cannot stage A1 from migration phase RolledBack");
  EXPECT_EQ(rolled_back_notice(paths_).value(), (RolledBackNotice{"1.15.0", std::nullopt}));
  // An equal or older version is not an error: the reset answers false and leaves the journal
  // rolled back. 1.15.1 below is newer than 1.15.0 and goes through.
  for (const char* version : {"1.15.0", "1.14.9"}) EXPECT_FALSE(reset_rolled_back_migration(paths_, version).value());

  // A staged daemon changed since it was staged stays; the unchanged client goes.
  write(paths_.current.daemon_path, "changed by hand");
  const auto before = head();
  ASSERT_TRUE(reset_rolled_back_migration(paths_, "1.15.1").value());
  // The reset begins a fresh migration with a new id, no target version and no actions. The
  // journal is back to the three artifacts that A0 staging records, so the rollback backup stays
  // described.
  auto reset = head();
  EXPECT_EQ(reset.phase, MigrationPhase::prepared);
  EXPECT_NE(reset.migration_id, before.migration_id);
  EXPECT_FALSE(reset.target_version);
  EXPECT_TRUE(reset.actions.empty());
  EXPECT_EQ(reset.artifacts.size(), 3u);
  EXPECT_TRUE(fs::exists(paths_.current.daemon_path));
  EXPECT_FALSE(fs::exists(paths_.current.cli_path));
  EXPECT_FALSE(fs::exists(paths_.journal_dir / "wendrod.service.staged"));
}

TEST_F(Staging, TheCutoverNeedsARecentEnoughClient) {
  stage_a0();
  struct Case {
    std::optional<std::string> version;
    std::string error;  // empty: handed over
  } cases[] = {
      {std::nullopt, "layout migration requires CLI version 1.14.5 or newer, found none"},
      {"1.14.4", "layout migration requires CLI version 1.14.5 or newer, found 1.14.4"},
      {"not a version", "layout migration requires CLI version 1.14.5 or newer, found not a version"},
      {"1.14.5", ""},
  };
  for (const auto& c : cases) {
    auto env = environment();
    // Replaces the version query for whichever client path is asked about; the lambda keeps its
    // own copy of the case's version.
    env.cli_version = [v = c.version](const fs::path&) { return v; };
    auto handed = layout_cutover(env);
    if (c.error.empty()) {
      ASSERT_TRUE(handed) << handed.error().to_string();
      EXPECT_TRUE(*handed);
    } else {
      EXPECT_EQ(handed ? std::string("(handed over)") : handed.error().to_string(), c.error);
      EXPECT_EQ(head().phase, MigrationPhase::prepared);  // nothing staged
    }
  }
}

TEST_F(Staging, StaleCurrentBinariesAreMovedAsideBeforeTheCutover) {
  stage_a0();
  // These bytes differ from exe_, so the cutover cannot take the file for its own staged daemon.
  // It is renamed, not deleted, before the new daemon takes its place.
  write(paths_.current.daemon_path, "left by an earlier attempt");
  auto handed = layout_cutover(environment());
  ASSERT_TRUE(handed) << handed.error().to_string();
  EXPECT_TRUE(*handed);
  std::vector<fs::path> stale;
  // Only the prefix of the new name is fixed, so the folder is searched for it; exactly one match
  // shows that the file was moved aside once.
  for (const auto& e : fs::directory_iterator(root_ / "bin"))
    if (e.path().filename().string().starts_with("wendrod.stale-")) stale.push_back(e.path());
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(read_file(stale[0]), "left by an earlier attempt");
  EXPECT_EQ(read_file(paths_.current.daemon_path), read_file(exe_));  // the staged A1 daemon
}

TEST_F(Staging, TheNewServiceDefinitionComesFromTheFormerOne) {
  const auto snapshot = capture_former_service(LayoutPlatform::linux, services().query).value();
  // The new definition uses the same JSON form as a snapshot, which is why the backup reader can
  // open it.
  auto definition = read_service_backup(build_new_service_definition(paths_, snapshot).value()).value();
  const auto& unit = std::get<LinuxServiceBackup>(definition);
  EXPECT_EQ(unit.fragment_path, *paths_.current.service_definition);
  EXPECT_TRUE(unit.was_enabled && unit.was_active);
  ASSERT_EQ(unit.drop_ins.size(), 1u);
  // The drop-in keeps its file name but moves to the folder named after the new unit: the unit
  // path plus ".d/override.conf".
  EXPECT_EQ(unit.drop_ins[0].path, paths_.current.service_definition->string() + ".d/override.conf");

  EXPECT_EQ(build_new_service_definition(paths_, R"({"platform":"standalone"})").error().to_string(),
            "automatic migration requires a managed zaphd service definition");
  auto without = paths_;
  without.current.service_definition.reset();
  EXPECT_EQ(build_new_service_definition(without, snapshot).error().to_string(), "new systemd service path is missing");
  // Only the start is compared, because the rest of the message comes from the JSON parser.
  EXPECT_TRUE(build_new_service_definition(paths_, "{").error().to_string().starts_with("parsing old service backup"));
}

TEST_F(Staging, AnExistingNewUnitBlocksTheCutover) {
  stage_a0();
  write(unit_dir_ / "wendrod.service", "[Service]\n");
  EXPECT_EQ(automatic_cutover_status(environment()).reason, "a `wendrod` systemd unit is already loaded");
  // The unit file goes before the drop-in folder is tried, which shows that the folder blocks the
  // cutover even without a unit beside it.
  fs::remove(unit_dir_ / "wendrod.service");
  write(unit_dir_ / "wendrod.service.d" / "x.conf", "[Service]\n");
  EXPECT_EQ(automatic_cutover_status(environment()).reason, (unit_dir_ / "wendrod.service.d").string() + " already exists");
  fs::remove_all(unit_dir_ / "wendrod.service.d");
  // With both gone the status is ready again, so it follows what is on disk at each call and no
  // earlier refusal sticks.
  EXPECT_EQ(automatic_cutover_status(environment()).kind, AutomaticCutoverStatus::Kind::ready);
}

}  // namespace
}  // namespace wendro::migration::test
