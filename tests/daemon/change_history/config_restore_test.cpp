// Restoring a configuration version: the file comes back as it was before that change, while
// the admin token keeps its current value; the live copy is replaced, the replaced file is kept
// as a "restored" version and the daemon is asked to restart. Without the history key the
// sealed secrets cannot be opened: they keep their current values and the answer names them.

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/change_history/restore_change.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "tests/daemon/config/load_support.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/history/config_history.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::daemon::change_history {
namespace {

namespace fs = std::filesystem;

const std::string kFirstToken(64, 'a'), kSecondToken(64, 'b');

class ConfigRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "config");
    services_.config_path = dir_.path() / "config" / "config.toml";
    // Saves keep the history key in the data folder, which follows XDG_DATA_HOME here.
    services_.data_dir = dir_.path() / "xdg" / "wendro";
    fs::create_directories(services_.data_dir);
    std::ofstream(services_.config_path) << "port = 1111\ntoken = \"" << kFirstToken << "\"\n";
    auto first = load();
    services_.config = std::make_shared<config::SharedConfig>(first);
    // The edit that the restore undoes: another port and another token.
    first.port = 2222;
    first.token = kSecondToken;
    ASSERT_TRUE(config::save_config_with_origin(services_.config_path, first, {.actor = "settings"}));
    auto versions = history::list_config_versions_for(services_.config_path);
    ASSERT_EQ(versions.size(), 1u);
    version_ = versions[0];
  }
  config::DaemonConfig load() {
    std::ifstream in(services_.config_path);
    std::string text(std::istreambuf_iterator<char>(in), {});
    auto c = config::read_daemon_config_text(text);
    EXPECT_TRUE(c);
    return c.value_or(config::DaemonConfig{});
  }
  server_message::ChangeRestored restore(bool& restart) {
    auto outcome = restore_change_entry(services_, *Uuid::parse(version_.meta.id));
    restart = outcome.restart;
    const auto* r = outcome.reply.get<server_message::ChangeRestored>();
    EXPECT_TRUE(r);
    return r ? *r : server_message::ChangeRestored{};
  }

  db::testing::TempDir dir_;
  config::test::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "xdg").string()};
  ChangeHistoryServices services_;
  history::HistoryVersion version_;
};

TEST_F(ConfigRestore, TheEarlierFileComesBackWithTheCurrentToken) {
  bool restart = false;
  auto answer = restore(restart);
  EXPECT_TRUE(answer.ok) << answer.message;
  EXPECT_TRUE(answer.restart_required);
  EXPECT_TRUE(restart);
  EXPECT_EQ(answer.message, "Restored config version " + version_.name + "; the node restarts to apply it");

  auto now = load();
  EXPECT_EQ(now.port, 1111);
  EXPECT_EQ(now.token, kSecondToken);
  EXPECT_EQ(services_.config->snapshot()->port, 1111);

  auto versions = history::list_config_versions_for(services_.config_path);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].meta.action, history::VersionAction::restored);
  EXPECT_EQ(versions[0].meta.actor, "restore");
  EXPECT_EQ(versions[0].meta.reason, "restored version " + version_.name);
}

TEST_F(ConfigRestore, SecretsThatCannotBeOpenedKeepTheirValueAndAreNamed) {
  fs::remove(history::history_key_path(services_.data_dir));
  bool restart = false;
  auto answer = restore(restart);
  EXPECT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.message, "Restored config version " + version_.name +
                                "; the node restarts to apply it. These secrets could not be decrypted and kept their "
                                "current value: token");
  EXPECT_EQ(load().port, 1111);
  EXPECT_EQ(load().token, kSecondToken);
}

TEST_F(ConfigRestore, AVersionWhoseTextNoLongerReadsIsNotApplied) {
  {
    std::ofstream(version_.path, std::ios::trunc) << "port = \"not a number\"\n";
  }
  bool restart = true;
  auto answer = restore(restart);
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(restart);
  EXPECT_FALSE(answer.restart_required);
  EXPECT_TRUE(answer.message.starts_with("the restored config does not load: ")) << answer.message;
  EXPECT_EQ(load().port, 2222);
}

}  // namespace
}  // namespace wendro::daemon::change_history
