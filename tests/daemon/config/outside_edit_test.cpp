// A save after an edit of config.toml made outside the daemon (between the daemon's read of the
// file and its save): the edit is kept beside the daemon's change.

#include <functional>

#include "daemon/config/file/save.hpp"
#include "daemon/config/file/seen_file.hpp"
#include "util/history/config_history.hpp"
#include "util/history/history_key.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

class OutsideEdit : public ConfigHome {
 protected:
  // Whether a version in the configuration history holds `line`.
  bool history_holds(std::string_view line) const {
    for (const auto& v : history::list_config_versions_for(config_path()))
      if (history::read_config_version(v).value_or("").find(line) != std::string::npos) return true;
    return false;
  }
};

struct EditCase {
  const char* name;
  std::function<std::string(std::string)> edit;     // the file's text, edited outside
  std::function<void(DaemonConfig&)> change;        // the daemon's change of what it loaded
  std::function<void(const DaemonConfig&)> expect;  // the file as saved
  const char* mark;                                 // a line only the edited file holds
  bool both_changed = false;                        // a key both set, each to its own value
};

TEST_F(OutsideEdit, TheEditIsKeptBesideTheDaemonsChange) {
  const std::vector<EditCase> cases = {
      {"another key",
       [](std::string t) { return "display_name = \"edited\"\n" + t; },
       [](DaemonConfig& c) { c.knowledge.imported = true; },
       [](const DaemonConfig& c) {
         EXPECT_EQ(c.display_name, "edited");
         EXPECT_TRUE(c.knowledge.imported);
       },
       "display_name = \"edited\""},
      {"another key of the table the daemon changed",
       [](std::string t) { return replaced(t, "cli_auto_update = true", "cli_auto_update = false"); },
       [](DaemonConfig& c) { c.knowledge.imported = true; },
       [](const DaemonConfig& c) {
         EXPECT_FALSE(c.knowledge.cli_auto_update);
         EXPECT_TRUE(c.knowledge.imported);
       },
       "cli_auto_update = false"},
      {"a key the daemon removes",
       [](std::string t) { return replaced(t, "port = 9178", "port = 9500"); },
       [](DaemonConfig& c) { c.cluster.reset(); },
       [](const DaemonConfig& c) {
         EXPECT_EQ(c.port, 9500);
         EXPECT_FALSE(c.cluster);
       },
       "port = 9500"},
      {"the key the daemon sets",
       [](std::string t) { return replaced(t, "port = 9178", "port = 9500"); },
       [](DaemonConfig& c) { c.port = 9400; },
       [](const DaemonConfig& c) { EXPECT_EQ(c.port, 9400); },
       "port = 9500",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(config_path());
    fs::remove_all(history_dir());
    write_file(first_run_text());
    DaemonConfig live = load().config;
    write_file(tc.edit(file_text()));
    tc.change(live);
    clear_log();
    ASSERT_TRUE(save_config(config_path(), live));

    auto saved = read_daemon_config_text(file_text());
    ASSERT_TRUE(saved);
    tc.expect(*saved);
    EXPECT_EQ(saved->token, live.token);
    EXPECT_TRUE(logged("edited outside the daemon since it was read")) << log_text();
    EXPECT_EQ(logged("the daemon's value is kept"), tc.both_changed) << log_text();
    // The edited file is a version of its own.
    EXPECT_TRUE(history_holds(tc.mark)) << tc.mark;
  }
}

// The configuration the daemon holds lacks the edit until the reload: a second save from it
// keeps the edit too, and the file counts as changed until the reload has read it.
TEST_F(OutsideEdit, ALaterSaveBeforeTheReloadKeepsItToo) {
  DaemonConfig live = load().config;
  EXPECT_FALSE(config_file_changed_since_seen(config_path()));
  write_file("display_name = \"edited\"\n" + file_text());
  EXPECT_TRUE(config_file_changed_since_seen(config_path()));

  live.port = 9400;
  ASSERT_TRUE(save_config(config_path(), live));
  EXPECT_TRUE(config_file_changed_since_seen(config_path()));
  live.knowledge.imported = true;
  ASSERT_TRUE(save_config(config_path(), live));
  auto saved = read_daemon_config_text(file_text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->display_name, "edited");
  EXPECT_EQ(saved->port, 9400);
  EXPECT_TRUE(saved->knowledge.imported);

  DaemonConfig reloaded = load(true).config;
  EXPECT_EQ(reloaded.display_name, "edited");
  EXPECT_FALSE(config_file_changed_since_seen(config_path()));
  // With nothing edited since, a save writes exactly the daemon's configuration.
  reloaded.display_name.reset();
  ASSERT_TRUE(save_config(config_path(), reloaded));
  EXPECT_EQ(read_daemon_config_text(file_text())->display_name, std::nullopt);
  EXPECT_FALSE(config_file_changed_since_seen(config_path()));
}

// A start-up load leaves its write-back for later: an edit landing before it keeps both what
// the load filled in (a fresh key) and the edit.
TEST_F(OutsideEdit, AStartsWriteBackKeepsAnEditMadeAfterTheLoad) {
  write_file(replaced(first_run_text(), "ssh_secret_key", "former_ssh_secret_key"));
  std::vector<std::string> args{"--config", config_path().string()};
  auto loaded = load_config_startup_unsaved(args);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->unsaved_at);
  ASSERT_TRUE(loaded->config.ssh_secret_key);

  write_file("display_name = \"edited\"\n" + file_text());
  ASSERT_TRUE(save_loaded_config(*loaded->unsaved_at, loaded->config));
  auto saved = read_daemon_config_text(file_text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->display_name, "edited");
  EXPECT_EQ(saved->ssh_secret_key, loaded->config.ssh_secret_key);
}

// An edit that does not read is left for its author to finish: the save fails and writes
// nothing. A restore makes the file the version restored, whatever it holds now.
TEST_F(OutsideEdit, AnEditThatDoesNotReadStaysAndARestoreReplacesTheFile) {
  DaemonConfig live = load().config;
  const std::string broken = replaced(file_text(), "port = 9178", "port = = 1");
  write_file(broken);
  live.port = 9400;
  auto saved = save_config(config_path(), live);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().to_string().find("does not read"), std::string::npos) << saved.error().to_string();
  EXPECT_EQ(file_text(), broken);
  EXPECT_FALSE(fs::exists(config_path().parent_path() / "config.toml.tmp"));

  write_file("display_name = \"edited\"\n" + replaced(broken, "port = = 1", "port = 9178"));
  ASSERT_TRUE(save_config_with_origin(config_path(), live, {"alice", "", history::VersionAction::restored}));
  EXPECT_EQ(file_text(), serialize_daemon_config(live).value());
  EXPECT_TRUE(history_holds("display_name = \"edited\""));
}

}  // namespace
}  // namespace wendro::config::test
