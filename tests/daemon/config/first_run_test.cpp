// First start: a complete owner-only configuration appears; the second start changes nothing.

#include <sys/stat.h>

#include <regex>

#include "daemon/config/programs/node_commands.hpp"
#include "load_support.hpp"
#include "daemon/config/defaults.hpp"
#include "util/history/config_history.hpp"

namespace wendro::config::test {
namespace {

// regex_match must cover the whole string, so 63 digits, capitals or a trailing newline fail. The
// empty string fails too, which lets callers pass value_or("") for an unset key.
bool is_hex64(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{64}")); }

unsigned mode_of(const fs::path& p) {
  // Zero-initialised, so a failed stat gives mode 0 besides the recorded failure.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
  // with 0600 also fails if one of those is set.
  return st.st_mode & 07777;
}

using FirstRun = ConfigHome;

TEST_F(FirstRun, CreatesCompleteOwnerOnlyFile) {
  LoadedConfig loaded = load();
  EXPECT_TRUE(logged("config file not found, creating with defaults"));
  // This tells what the file held before the load, not what came back: the returned configuration
  // does have a cluster, as checked below.
  EXPECT_FALSE(loaded.had_cluster_section);
  ASSERT_TRUE(fs::exists(config_path()));
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(mode_of(config_path().parent_path()), 0700u);
  // A temporary file left beside the configuration would hold the same secrets.
  EXPECT_FALSE(fs::exists(config_path().string() + ".tmp"));

  // What is on disk is what was returned, and it holds every first-run value.
  DaemonConfig disk = *read_daemon_config_text(file_text());
  const DaemonConfig& c = loaded.config;
  EXPECT_EQ(disk, c);
  EXPECT_EQ(c.bind, "0.0.0.0");
  EXPECT_EQ(c.port, 9178);
  EXPECT_EQ(c.claude_bin, default_claude_bin());
  EXPECT_FALSE(c.claude_bin.empty());
  EXPECT_TRUE(is_hex64(c.token.value_or("")));
  EXPECT_TRUE(is_hex64(c.ssh_secret_key.value_or("")));
  // ASSERT stops the test here, because the lines below dereference the optional.
  ASSERT_TRUE(c.cluster);
  EXPECT_TRUE(is_hex64(c.cluster->cluster_token));
  EXPECT_NE(*c.token, *c.ssh_secret_key);
  EXPECT_NE(*c.token, c.cluster->cluster_token);
  ASSERT_TRUE(c.cluster->node_id);
  // The UUID version sits in the high four bits of byte 6: a byte of 0x4a shifted right by 4 gives
  // 4.
  EXPECT_EQ(c.cluster->node_id->bytes()[6] >> 4, 4) << "not a version 4 UUID";
  EXPECT_EQ(c.cluster->peer_port, 9179);
  EXPECT_TRUE(c.cluster->peers.empty());
  ASSERT_TRUE(c.tunnel);
  EXPECT_FALSE(c.tunnel->enabled);
  EXPECT_TRUE(c.claude_command_seeded);
  // The shells found depend on the machine running the test, so the expected list comes from the
  // same detection and not from fixed names.
  EXPECT_EQ(c.commands, detect_shells());
  ASSERT_EQ(c.vaults.size(), 1u);
  EXPECT_EQ(c.vaults[0].id, "notes");
  EXPECT_EQ(c.vaults[0].name, "Notes");

  // The secrets never reach the log.
  for (const std::string* secret : {&*c.token, &*c.ssh_secret_key, &c.cluster->cluster_token})
    EXPECT_EQ(log_text().find(*secret), std::string::npos);

  // The first save replaces nothing, so no version and no history key yet.
  EXPECT_TRUE(history::list_config_versions_for(config_path()).empty());
  EXPECT_FALSE(fs::exists(data_dir() / "history.key"));
}

TEST_F(FirstRun, SecondLoadWritesNothing) {
  // This performs the first load and clears the log, so the log checks below can match only lines
  // written by the second load.
  std::string first = first_run_text();
  struct stat before {};
  ::stat(config_path().c_str(), &before);

  LoadedConfig again = load();
  EXPECT_TRUE(again.had_cluster_section);
  EXPECT_TRUE(logged("loading config from file"));
  EXPECT_FALSE(logged("auto-generating")) << log_text();
  EXPECT_FALSE(logged("saving changes")) << log_text();
  EXPECT_EQ(file_text(), first);
  struct stat after {};
  ::stat(config_path().c_str(), &after);
  // Equal text alone would miss a rewrite with the same content. Replacing the file by renaming a
  // new one over it shows up as a different inode number.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
  EXPECT_TRUE(history::list_config_versions_for(config_path()).empty());
}

TEST_F(FirstRun, TwoHomesGetDifferentIdentities) {
  DaemonConfig a = load().config;
  // Both loads use the same temporary home. Without this removal the second load would read the
  // first file back and return the same identity.
  fs::remove(config_path());
  DaemonConfig b = load().config;
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.cluster->node_id, b.cluster->node_id);
  EXPECT_NE(a.cluster->cluster_token, b.cluster->cluster_token);
}

TEST_F(FirstRun, ConfigFlagOverridesTheDefaultPath) {
  // Neither other nor dir exists yet, so the load has to create the parent folders as well as the
  // file.
  fs::path elsewhere = tmp_ / "other/dir/my.toml";
  std::vector<std::string> args{"--config", elsewhere.string()};
  auto loaded = load_config_startup(args);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(fs::exists(elsewhere));
  // The flag replaces the default path altogether: nothing is written there in addition.
  EXPECT_FALSE(fs::exists(config_path()));
}

}  // namespace
}  // namespace wendro::config::test
