// The copy of the store taken before a self-update, read back by the sqlite3 program: one file
// per running release (a second copy from the same release replaces the first), the newest
// three kept, files of other kinds left alone, and a failure that is only logged.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>

#include "daemon/change_history/pre_update_snapshot.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "tests/daemon/config/load_support.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/program_run.hpp"
#include "util/history/config_history.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::change_history {
namespace {

namespace fs = std::filesystem;

class PreUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    fs::create_directories(data_);
    auto store = db::testing::open_fresh_store(data_ / "data.sqlite3");
    ASSERT_TRUE(store);
    db_ = *store;
  }
  void add_change(const std::string& target) {
    db::ChangeEntryRow row{.id = Uuid::v4().to_string(), .at = 1, .kind = ChangeKind::Project,
                           .action = ChangeAction::Updated, .target_id = target, .target_name = target,
                           .actor = "a", .summary = "s"};
    ASSERT_TRUE(db::record_change(*db_, row));
  }
  // What the sqlite3 program reads of a copy.
  static std::string targets_in(const fs::path& copy) {
    auto out = test_support::run_program({"sqlite3", copy.string(), "SELECT target_id FROM change_history ORDER BY target_id"});
    return out.output;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_ / "pre-update")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Ages every copy by a minute, so that the next is newer by last write.
  void age_copies() {
    for (const auto& e : fs::directory_iterator(data_ / "pre-update"))
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::minutes(1));
  }

  db::testing::TempDir dir_;
  fs::path data_;
  db::DatabaseHandle db_;
};

TEST_F(PreUpdate, OneCopyPerReleaseTheNewestThreeKept) {
  add_change("first");
  auto copy = snapshot_database(data_, "1.0.0");
  ASSERT_TRUE(copy) << copy.error().to_string();
  EXPECT_EQ(*copy, data_ / "pre-update" / "1.0.0.sqlite3");
  EXPECT_EQ(targets_in(*copy), "first\n");
  struct stat st{};
  ASSERT_EQ(::stat(copy->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same release again: one file, holding the later store.
  add_change("second");
  age_copies();
  ASSERT_TRUE(snapshot_database(data_, "1.0.0"));
  EXPECT_EQ(files(), (std::vector<std::string>{"1.0.0.sqlite3"}));
  EXPECT_EQ(targets_in(*copy), "first\nsecond\n");

  std::ofstream(data_ / "pre-update" / "notes.txt") << "kept";
  for (const char* version : {"1.0.1", "1.0.2", "1.0.3"}) {
    age_copies();
    ASSERT_TRUE(snapshot_database(data_, version));
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"1.0.1.sqlite3", "1.0.2.sqlite3", "1.0.3.sqlite3", "notes.txt"}));
  EXPECT_EQ(targets_in(data_ / "pre-update" / "1.0.3.sqlite3"), "first\nsecond\n");
}

TEST_F(PreUpdate, TheConfigurationIsKeptAsAPreUpdateVersion) {
  config::test::ScopedEnv data_home("XDG_DATA_HOME", (dir_.path() / "xdg").string());
  fs::create_directories(dir_.path() / "config");
  const fs::path config = dir_.path() / "config" / "config.toml";
  std::ofstream(config) << "port = 1\n";
  pre_update_snapshot({.config_path = config, .data_dir = data_, .running_version = "1.0.0", .target_version = "2.0.0"});
  auto versions = history::list_config_versions_for(config);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].meta.action, history::VersionAction::pre_update);
  EXPECT_EQ(versions[0].meta.actor, "self_update");
  EXPECT_EQ(versions[0].meta.reason, "before update to 2.0.0");
  EXPECT_TRUE(fs::exists(data_ / "pre-update" / "1.0.0.sqlite3"));
}

TEST_F(PreUpdate, AFolderThatCannotBeMadeIsLoggedOnce) {
  // A file where the folder would go: it cannot be created, whoever runs the test.
  std::ofstream(data_ / "pre-update") << "in the way";
  log::Capture capture(log::Level::warn);
  pre_update_snapshot({.data_dir = data_, .running_version = "1.0.0", .target_version = "2.0.0"});
  int warnings = 0;
  for (const auto& line : capture.lines())
    if (line.line.starts_with("pre-update database snapshot failed; updating anyway")) ++warnings;
  EXPECT_EQ(warnings, 1) << capture.text();
  EXPECT_TRUE(fs::is_regular_file(data_ / "pre-update"));
}

}  // namespace
}  // namespace wendro::daemon::change_history
