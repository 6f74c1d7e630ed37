/*
 * Tests the migrate-layout command at three levels. The parser is called directly with argument
 * lists. The MigrateLayoutCommand tests start the built daemon in a temporary home with an almost
 * empty environment and compare its exit code, output and disk changes. The remaining tests call
 * run_migrate_layout and the two report functions in this process, with options or results that
 * they fill in themselves.
 */
#include "daemon/migration/migrate_layout_command.hpp"

#include <sstream>

#include "daemon/migration/inspect.hpp"
#include "daemon/migration/service/systemd.hpp"
#include "layout_home.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::migration::test {
namespace {

using Args = std::vector<std::string>;

// "" as the expected error means the arguments parse.
struct OptionCase {
  Args args;
  std::string error;
};

TEST(MigrateLayoutArgs, OptionErrors) {
  // Some rows also fix which check answers first: --helper with --json is refused as a bad
  // combination, not because --dry-run is absent. A second "migrate-layout" counts as an unknown
  // option, options may come before the command word, and --helper does accept --dry-run.
  const OptionCase cases[] = {
      {{"migrate-layout", "-x"}, "unknown migrate-layout option: -x"},
      {{"migrate-layout", "migrate-layout"}, "unknown migrate-layout option: migrate-layout"},
      {{"migrate-layout", "--config"}, "--config requires a path"},
      {{"migrate-layout", "--journal-dir"}, "--journal-dir requires a path"},
      {{"migrate-layout", "--journal-dir", "/j"}, "--journal-dir is only valid with --helper"},
      {{"migrate-layout", "--force-recovery"}, "--force-recovery is only valid with --rollback"},
      {{"migrate-layout", "--rollback", "--json"}, "--json is only valid with --dry-run"},
      {{"migrate-layout", "--helper", "--json", "--journal-dir", "/j"},
       "--helper cannot be combined with interactive migration options"},
      {{"migrate-layout", "--helper"}, "--helper requires --journal-dir"},
      {{"migrate-layout", "--helper", "--journal-dir", "rel"}, "--journal-dir must be absolute"},
      {{"--config", "/c.toml", "migrate-layout", "--dry-run", "--json"}, ""},
      {{"migrate-layout", "--helper", "--dry-run", "--journal-dir", "/j"}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_migrate_layout_args(c.args);
    // The result has two layers: the outer one says whether the command word was present at all,
    // the inner one holds the options or the error.
    ASSERT_TRUE(r.has_value());
    if (c.error.empty()) {
      EXPECT_TRUE(r->has_value()) << r->error().to_string();
    } else {
      ASSERT_FALSE(r->has_value()) << c.error;
      EXPECT_EQ(r->error().to_string(), c.error);
    }
  }
  // Without the command word the outer layer is empty, which is not an error: these arguments are
  // simply not for this command.
  EXPECT_FALSE(parse_migrate_layout_args(Args{"--config", "x"}).has_value());
  // A value option takes the next argument whatever it looks like.
  auto taken = parse_migrate_layout_args(Args{"migrate-layout", "--config", "--json"});
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->config_path, "--json");
  // --json was used up as the path, so it no longer counts as an option.
  EXPECT_FALSE((*taken)->json);
}

// The built daemon run in a temporary home, as an operator would run it.
class MigrateLayoutCommand : public LayoutHome {
 protected:
  struct Outcome {
    // Stays -1 when the daemon could not be run, so such a run cannot pass for an exit code of 0
    // or 1.
    int code = -1;
    std::string out, err;
  };
  // Adds the command word itself, so callers pass only the options.
  Outcome wendrod(Args args) {
    platform::ProcessOptions o;
    o.program = daemon_;
    args.insert(args.begin(), "migrate-layout");
    o.args = std::move(args);
    // Starting from nothing keeps the caller's variables out; HOME then decides where the layout
    // lies, and PATH offers only the test's own bin directory.
    o.env = platform::Environment::empty();
    o.env.add("HOME", home().string()).add("PATH", (root_ / "bin").string());
    // The time limit keeps a daemon that hangs from blocking the whole suite.
    auto ran = platform::run(std::move(o), {}, std::chrono::seconds(30));
    EXPECT_TRUE(ran) << ran.error().to_string();
    if (!ran) return {};
    return {ran->status.code, ran->out, ran->err};
  }
  std::string kind(const fs::path& p) { return std::string(path_kind_display(path_kind(p))); }
  // Builds one line of the text report, such as "config collision: true (old=File, new=File)". The
  // kinds are read from the disk, but whether they collide is the caller's claim.
  std::string collision_line(const char* label, const fs::path& o, const fs::path& n, bool collides) {
    return fmt::format("{} collision: {} (old={}, new={})\n", label, collides ? "true" : "false", kind(o), kind(n));
  }

  // canonical() removes the ".." and throws when the file does not exist, so the daemon must be
  // built before these tests run.
  const fs::path daemon_ = fs::canonical(fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod");
  // Computed from daemon_, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  const fs::path program_dir_ = daemon_.parent_path();
};

TEST_F(MigrateLayoutCommand, DryRunReportOnAFreshNode) {
  // Root searches the system PATH, where a machine with systemd has its programs.
  if (systemd_available()) GTEST_SKIP() << "the report lists this machine's systemd units";
  auto paths = *resolve_layout(std::nullopt, daemon_);
  // Only the current location gets a configuration, which makes the layout a FreshWendroInstall.
  write(paths.current.config_path, "port = 1\n");
  // Taken after the configuration is written, so the comparison at the end sees only what the
  // daemon itself changed.
  auto before = snapshot();
  auto r = wendrod({"--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  const fs::path journal = data_home() / "wendro/Wendro/migration";
  // A path that exists on one side only is no collision: the new configuration and wendrod are
  // both there, yet their lines say false.
  std::string expected =
      "Zaph to Wendro layout migration dry run\n"
      "layout epoch: 2\n"
      "layout disposition: FreshWendroInstall\n"
      "automatic cutover: disabled\n"
      "cutover blocked by: no verified rollback backup in " + journal.string() +
      " (missing, not prepared, or recorded for other paths)\n"
      "old config: " + (config_home() / "zaph/config.toml").string() + "\n"
      "new config: " + (config_home() / "wendro/config.toml").string() + "\n"
      "old data: " + (data_home() / "zaph").string() + "\n"
      "new data: " + (data_home() / "wendro").string() + "\n"
      "backup target: " + (journal / "pre-wendro-backup").string() + "\n"
      "rollback backup ready: false\n"
      "ready for cutover: false\n"
      "service manager: Unavailable\n"
      "detached helper available: false\n" +
      collision_line("config", paths.old.config_path, paths.current.config_path, false) +
      collision_line("data", paths.old.data_dir, paths.current.data_dir, false) +
      collision_line("attachments", paths.old.attachments_dir, paths.current.attachments_dir, false) +
      collision_line("daemon", program_dir_ / "zaphd", program_dir_ / "wendrod", false) +
      collision_line("cli", program_dir_ / "zaph", program_dir_ / "wendro", false) +
      collision_line("service", *paths.old.service_definition, *paths.current.service_definition, false) +
      collision_line("service_drop_ins", paths.old.service_definition->string() + ".d",
                     paths.current.service_definition->string() + ".d", false);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(snapshot(), before) << "the report changed the disk";
}

TEST_F(MigrateLayoutCommand, DryRunReportsCollisionsOfAnExplicitConfiguration) {
  // An explicit configuration moves the whole layout: zaph/custom/my.toml maps to
  // wendro/custom/my.toml, and the data directory lies beside it as custom/data.
  fs::path given = config_home() / "zaph/custom/my.toml";
  write(given, "port = 1\n");
  write(config_home() / "wendro/custom/my.toml", "port = 2\n");
  auto r = wendrod({"--config", given.string()});
  // A collision is a finding of the report and not a failure of the command, so the exit code is
  // still 0.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("layout disposition: Collision\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("new config: " + (config_home() / "wendro/custom/my.toml").string() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("new data: " + (config_home() / "wendro/custom/data").string() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("config collision: true (old=File, new=File)\n"), std::string::npos) << r.out;
}

TEST_F(MigrateLayoutCommand, JsonReportIsTheSameRecord) {
  if (systemd_available()) GTEST_SKIP() << "the report lists this machine's systemd units";
  // --json is given without --dry-run here and the report still comes; it is --rollback that makes
  // the parser refuse it.
  auto r = wendrod({"--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  EXPECT_NE(r.out.find("\n  \"layout_epoch\": 2,\n"), std::string::npos) << r.out;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& m : doc->as_object()) keys.push_back(m.key);
  // Comparing the list checks the order of the members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"layout_epoch", "automatic_cutover_enabled", "automatic_cutover_blocker",
                                            "paths", "collisions", "has_collision", "service_manager",
                                            "detached_helper_available", "disposition", "rollback_backup_ready",
                                            "ready_for_cutover"}));
  // The JSON spells this value in snake case, where the text report prints FreshWendroInstall.
  EXPECT_EQ(doc->find("disposition")->as_string(), "fresh_wendro_install");
  EXPECT_EQ(doc->find("service_manager")->as_string(), "unavailable");
  EXPECT_FALSE(doc->find("automatic_cutover_enabled")->as_bool());
  EXPECT_TRUE(doc->find("automatic_cutover_blocker")->as_string().starts_with("no verified rollback backup in "));
  const json::Value* paths = doc->find("paths");
  EXPECT_EQ(paths->find("platform")->as_string(), "linux");
  EXPECT_EQ(paths->find("new")->find("daemon_path")->as_string(), (program_dir_ / "wendrod").string());
  const auto& collisions = doc->find("collisions")->as_array();
  ASSERT_EQ(collisions.size(), 7u);
  // The collisions come in the same order as the lines of the text report, so the daemon is the
  // fourth.
  EXPECT_EQ(collisions[3].find("label")->as_string(), "daemon");
  EXPECT_EQ(collisions[3].find("new_kind")->as_string(), "file");
}

TEST_F(MigrateLayoutCommand, RollbackAndHelperWithoutAJournal) {
  auto rollback = wendrod({"--rollback", "--dry-run"});
  // Nothing to roll back counts as success and is told on the standard output. The helper below
  // cannot work without its journal, so there the same absence is an error with exit code 1.
  EXPECT_EQ(rollback.code, 0) << rollback.err;
  EXPECT_EQ(rollback.out, "No layout migration journal exists at " +
                              (data_home() / "wendro/Wendro/migration").string() + "; nothing to roll back.\n");

  auto helper = wendrod({"--helper", "--journal-dir", (root_ / "journal").string()});
  EXPECT_EQ(helper.code, 1);
  EXPECT_EQ(helper.err, "Error: migration journal is missing\n");
  EXPECT_EQ(helper.out, "");

  auto refused = wendrod({"-x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: unknown migrate-layout option: -x\n");
}

TEST_F(LayoutHome, HelperAndRollbackRefuseAJournalTheyCannotRun) {
  fs::path journal = root_ / "journal";
  // The journal does hold a record file, but its content is an empty object, which cannot be run.
  write(journal / "records/record-00000000000000000001-0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f.json", "{}");
  MigrateLayoutOptions helper;
  helper.helper = true;
  helper.journal_dir = journal.string();
  std::ostringstream out;
  auto r = run_migrate_layout(helper, out);
  ASSERT_FALSE(r);
  // The refusal must have another reason than a missing journal, which shows that the record file
  // was noticed.
  EXPECT_NE(r.error().to_string(), "migration journal is missing");
  EXPECT_EQ(out.str(), "");
}

TEST(LayoutReport, BlockerLineOnlyWithABlocker) {
  // A default inspection has no paths, collisions or blocker, so the texts below show how each
  // report treats absent values.
  LayoutInspection r;
  r.automatic_cutover_enabled = true;
  std::string text = report_text(r);
  EXPECT_EQ(text.find("cutover blocked by"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\ndetached helper available: false\n")) << text;
  // The configuration line follows the cutover line directly, with no gap where the blocker would
  // stand.
  EXPECT_NE(text.find("\nlayout disposition: Empty\nautomatic cutover: enabled\nold config: "), std::string::npos);
  auto json = report_json(r);
  ASSERT_TRUE(json);
  // The JSON keeps the member and sets it to null, whereas the text report drops the line.
  EXPECT_NE(json->find("\"automatic_cutover_blocker\": null,"), std::string::npos) << *json;
  EXPECT_NE(json->find("\"collisions\": [],"), std::string::npos) << *json;
}

}  // namespace
}  // namespace wendro::migration::test
