// The offline history commands on a node's files: a config version written back (its secrets
// kept unless asked, the replaced config recorded), a pre-update database put back with the
// live one set aside, the listing, and the data folder each path implies.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/history/offline.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/history/config_history.hpp"
#include "util/json/parser.hpp"

namespace wendro::client {
namespace {

namespace fs = std::filesystem;
using testing::CapturedConsole;

// Owner-only, as the node keeps its files (a readable history key is refused).
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A node laid out as config/config.toml beside data/ (with its history key), whose config
// went from port 1 to port 2 a minute ago, recorded as version `version_`.
class HistoryOffline : public ::testing::Test {
 protected:
  HistoryOffline() {
    write_file(config(), kCurrent);
    auto key = history::load_or_create_history_key(history::history_key_path(data()), writer);
    EXPECT_TRUE(key) << key.error().to_string();
    // Recent: the history keeps no version older than 180 days.
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch() - std::chrono::minutes(1)).count();
    auto recorded = history::record_config_version(config(), kOld, kCurrent, history::daemon_change_origin(), *key,
                                                   at, writer);
    EXPECT_TRUE(recorded && *recorded);
    version_ = recorded && *recorded ? **recorded : "";
  }
  fs::path config() const { return temp_ / "config" / "config.toml"; }
  fs::path data() const { return temp_ / "data"; }
  std::optional<Result<void>> run(std::vector<std::string> path, std::map<std::string, std::string> args) {
    cli::Matches m;
    m.path = std::move(path);
    args.emplace("config", config().string());
    for (auto& [k, v] : args) m.args[k] = cli::ArgValues{{v}};
    return run_history_offline(m, console.console);
  }

  static constexpr std::string_view kOld = "port = 1\ntoken = \"old-admin-token\"\n";
  static constexpr std::string_view kCurrent = "port = 2\ntoken = \"new-admin-token\"\n";
  static inline const history::FileWriter writer = [](const fs::path& p, std::string_view text) -> Result<void> {
    write_file(p, text);
    return {};
  };
  platform::testing::TempDir temp_;
  CapturedConsole console;
  std::string version_;
};

TEST_F(HistoryOffline, OnlyTheThreeFileCommandsRunAndEachNeedsOffline) {
  EXPECT_FALSE(run({"history", "list"}, {}));
  for (const char* sub : {"config", "restore-config", "restore-db"}) {
    auto refused = run({"history", sub}, {{"version", version_}});
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().to_string(),
              "this command reads and writes the local files, not the daemon: pass --offline");
  }
  EXPECT_EQ(read_file(config()), kCurrent);
}

TEST_F(HistoryOffline, ARestoredConfigKeepsTheCurrentTokenAndRecordsWhatItReplaced) {
  auto unknown = run({"history", "restore-config"}, {{"offline", "true"}, {"version", "nope"}});
  ASSERT_TRUE(unknown && !*unknown);
  EXPECT_EQ(unknown->error().to_string(), "no config version nope; list them with `wendro history config --offline`");

  auto restored = run({"history", "restore-config"}, {{"offline", "true"}, {"version", version_}});
  ASSERT_TRUE(restored && *restored) << restored->error().to_string();
  const auto text = read_file(config());
  EXPECT_NE(text.find("port = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("new-admin-token"), std::string::npos) << text;
  EXPECT_EQ(console.out(), "Restored config version " + version_ + " into " + config().string() + "\nStart the daemon to apply it.\n");
  auto versions = history::list_config_versions_for(config());
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].meta.actor, "cli");
  EXPECT_EQ(versions[0].meta.reason, "offline restore of version " + version_);
  EXPECT_EQ(versions[0].meta.action, history::VersionAction::restored);
}

TEST_F(HistoryOffline, WithoutAHistoryKeyTheRestoreWarnsAndRecordsNothing) {
  fs::remove(history::history_key_path(data()));
  auto restored = run({"history", "restore-config"}, {{"offline", "true"}, {"version", version_}});
  ASSERT_TRUE(restored && *restored) << restored->error().to_string();
  EXPECT_EQ(console.err(), "warning: no history key at " + history::history_key_path(data()).string() +
                               ": secrets keep their current values\n");
  EXPECT_NE(read_file(config()).find("port = 1"), std::string::npos);
  EXPECT_EQ(history::list_config_versions_for(config()).size(), 1u);
}

TEST_F(HistoryOffline, APreUpdateCopyReplacesTheLiveDatabaseWhichIsSetAside) {
  write_file(data() / "pre-update" / "1.2.3.sqlite3", "copy");
  write_file(data() / "data.sqlite3", "live");
  write_file(data() / "data.sqlite3-wal", "wal");

  auto unknown = run({"history", "restore-db"}, {{"offline", "true"}, {"version", "9.9.9"}});
  ASSERT_TRUE(unknown && !*unknown);
  EXPECT_EQ(unknown->error().to_string(), "no pre-update database 9.9.9 in " + (data() / "pre-update").string());
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "live");

  auto restored = run({"history", "restore-db"}, {{"offline", "true"}, {"version", "1.2.3"}});
  ASSERT_TRUE(restored && *restored) << restored->error().to_string();
  EXPECT_EQ(read_file(data() / "data.sqlite3"), "copy");
  EXPECT_EQ(read_file(data() / "data.sqlite3.before-restore"), "live");
  EXPECT_EQ(read_file(data() / "data.sqlite3-wal.before-restore"), "wal");
  EXPECT_FALSE(fs::exists(data() / "data.sqlite3-wal"));
  EXPECT_EQ(console.out(), "Restored the database from release 1.2.3. Start the daemon to use it.\n");
}

TEST_F(HistoryOffline, TheListingNamesVersionsAndCopies) {
  write_file(data() / "pre-update" / "1.2.3.sqlite3", "copy");
  auto listed = run({"history", "config"}, {{"offline", "true"}, {"json", "true"}});
  ASSERT_TRUE(listed && *listed) << listed->error().to_string();
  auto doc = json::parse(console.out());
  ASSERT_TRUE(doc) << console.out();
  EXPECT_EQ(doc->find("config")->as_string(), config().string());
  const auto& copies = doc->find("pre_update_databases")->as_array();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].find("version")->as_string(), "1.2.3");
  const auto& versions = doc->find("versions")->as_array();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].find("name")->as_string(), version_);
  EXPECT_EQ(versions[0].find("action")->as_string(), "updated");
}

TEST(ResolveDaemonDataDir, TheDataDirOptionThenAGivenConfigThenTheStandardFolder) {
  EXPECT_EQ(*resolve_daemon_data_dir(fs::path("/d"), true, "/n/config/config.toml"), fs::path("/d"));
  EXPECT_EQ(*resolve_daemon_data_dir(std::nullopt, true, "/n/Config/config.toml"), fs::path("/n/data"));
  EXPECT_EQ(*resolve_daemon_data_dir(std::nullopt, true, "/n/etc/config.toml"), fs::path("/n/etc/data"));
  // A config path from the defaults does not move the data folder.
  auto standard = resolve_daemon_data_dir(std::nullopt, false, "/n/config/config.toml");
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->filename(), "wendro");
}

}  // namespace
}  // namespace wendro::client
