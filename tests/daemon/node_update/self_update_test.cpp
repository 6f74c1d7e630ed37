// The node's update state and its requests without a release service: the staged slot and
// its discard rule (the time passed in), commits, the staged daemon's file, the settings, and
// the refusals that must leave the update flag clear for the next attempt.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/config/file/load.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/node_update/colocated_cli.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "daemon/node_update/self_update.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::node_update {
namespace {

namespace asio = boost::asio;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(temp_.path().c_str(), 0755);
    services_->config = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
    services_->config_path = temp_.path() / "config.toml";
    services_->blocking = &pool_;
    services_->tasks = io_.get_executor();
    services_->running_version = "1.15.71";
    services_->platform = "linux-x64";
    services_->exe = temp_.path() / "wendrod";
    services_->restart_delay = std::chrono::milliseconds(0);
    services_->restart_into = [this](SwapOrder order) { restarts_.push_back(order.staged); };
  }
  StagedUpdate staged(std::string name) {
    testing::write_file(temp_.path() / name, "build");
    return StagedUpdate{.current_exe = services_->exe, .staged_path = temp_.path() / name, .sha256 = {}, .size = 5,
                        .version = "1.15.71", .seq = 0};
  }
  UpdateOutcome run_update(std::string url) {
    UpdateOutcome out;
    bool done = false;
    io_.restart();  // a context that ran out of work stays stopped
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      out = co_await remote_self_update(services_, url, std::nullopt, false, false);
      done = true;
    }, asio::detached);
    while (!done) io_.run_for(std::chrono::milliseconds(10));
    return out;
  }

  platform::testing::TempDir temp_;
  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::shared_ptr<NodeUpdateServices> services_ = std::make_shared<NodeUpdateServices>();
  std::vector<StagedUpdate> restarts_;
};

TEST_F(SelfUpdate, OnlyTheNewestStageIsKeptAndOnlyItsOwnTimerDiscardsIt) {
  ASSERT_TRUE(services_->state->try_begin());
  std::uint64_t first = services_->state->record(staged("a.new"));
  std::uint64_t second = services_->state->record(staged("b.new"));
  EXPECT_FALSE(discard_uncommitted_update(*services_, first));  // replaced meanwhile
  EXPECT_TRUE(services_->state->in_progress());
  EXPECT_TRUE(discard_uncommitted_update(*services_, second));
  EXPECT_FALSE(fs::exists(temp_.path() / "b.new"));
  EXPECT_FALSE(services_->state->in_progress());  // a new update is accepted again
  EXPECT_TRUE(services_->state->try_begin());
}

TEST_F(SelfUpdate, ACommitTakesTheStageOnce) {
  services_->state->record(staged("a.new"));
  EXPECT_TRUE(commit_staged_update(services_));
  auto again = commit_staged_update(services_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "no staged update is waiting to be committed on this node");
  io_.run_for(std::chrono::milliseconds(50));
  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(restarts_[0].staged_path, temp_.path() / "a.new");
}

TEST_F(SelfUpdate, TheStagedDaemonIsWrittenFreshBesideTheExecutable) {
  testing::write_file(temp_.path() / "wendrod.new", "left by an interrupted update");
  auto written = write_staged_daemon(services_->exe, "new build");
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(read(*written), "new build");
  struct stat st{};
  ::stat(written->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::chmod(temp_.path().c_str(), 0777);
  auto refused = write_staged_daemon(services_->exe, "new build");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("is writable by other accounts"), std::string::npos);
  ::chmod(temp_.path().c_str(), 0755);
}

TEST_F(SelfUpdate, RefusalsAnswerAndLeaveTheFlagClear) {
  services_->app_managed = true;
  auto out = run_update("http://127.0.0.1:9/manifest.json");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().to_string(), "this node is run by the Wendro app on this computer and updates together with the app");
  EXPECT_FALSE(services_->state->in_progress());
  services_->app_managed = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out = run_update("http://127.0.0.1:9/manifest.json");
    EXPECT_FALSE(out.already_running);
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().to_string().starts_with("manifest fetch failed")) << out.result.error().to_string();
  }
  // A build under the former daemon's name is replaced only over a staged rollback backup.
  services_->rollback_backup_ready = [] { return Result<void>(fail("the journal is locked")); };
  out = run_update("http://127.0.0.1:9/manifest.json");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().to_string(), "the layout rollback backup is not ready: the journal is locked");
  EXPECT_FALSE(services_->state->in_progress());
  services_->rollback_backup_ready = nullptr;
  // While one waits for its commit, another is refused silently.
  ASSERT_TRUE(services_->state->try_begin());
  out = run_update("http://127.0.0.1:9/manifest.json");
  EXPECT_TRUE(out.already_running);
  EXPECT_FALSE(fs::exists(temp_.path() / "wendrod.new"));
}

TEST_F(SelfUpdate, SettingsAreCheckedSavedAndReadBack) {
  auto defaults = serve_get_remote_update_settings(*services_);
  EXPECT_TRUE(defaults.auto_check && defaults.auto_install && defaults.fetch_flags);
  EXPECT_EQ(defaults.interval_secs, 21600u);
  EXPECT_EQ(defaults.flags_interval_secs, 900u);
  EXPECT_FALSE(defaults.token);

  RemoteUpdateSettings s;
  s.manifest_url = "http://10.0.0.5/manifest.json";
  auto refused = serve_set_remote_update_settings(*services_, s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("refusing plain-http update URL"), std::string::npos);
  EXPECT_FALSE(fs::exists(services_->config_path));

  for (std::string url : {"http://localhost:8080/manifest.json", "https://releases.example/manifest.json", ""}) {
    s.manifest_url = url;
    s.interval_secs = 60;
    auto saved = serve_set_remote_update_settings(*services_, s);
    ASSERT_TRUE(saved) << url << ": " << saved.error().to_string();
    EXPECT_EQ(serve_get_remote_update_settings(*services_).interval_secs, 60u);
    EXPECT_EQ(read(services_->config_path).find("channel"), std::string::npos);
  }
  struct Check {
    std::optional<std::string> url;
    bool passes;
  } checks[] = {{std::nullopt, true}, {"  ", true}, {"https://r.example/m.json", true}, {"http://127.0.0.1:9/m", true},
                {"http://192.168.1.4/m", false}, {"ftp://r.example/m", false}, {"not a url", false}};
  for (const auto& c : checks) {
    RemoteUpdateSettings candidate;
    candidate.manifest_url = c.url;
    EXPECT_EQ(static_cast<bool>(check_remote_update_settings(candidate)), c.passes) << c.url.value_or("(none)");
  }
  // A folder where the file should be: the save cannot replace it.
  services_->config_path = temp_.path() / "taken";
  fs::create_directories(services_->config_path / "inside");
  auto failed = serve_set_remote_update_settings(*services_, s);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("failed to save remote-update settings: ")) << failed.error().to_string();
}

TEST_F(SelfUpdate, TheColocatedClientComesOnlyFromAVerifiedBuild) {
  ::setenv("WENDRO_CLIENTS_DIR", (temp_.path() / "clients").c_str(), 1);
  const fs::path slot = temp_.path() / "clients" / "cli" / "linux-x64";
  const std::string build = "#!/bin/sh\necho wendro 1.15.71\n";
  const ColocatedCli in{.daemon_exe = services_->exe, .version = "1.15.71", .platform = "linux-x64"};
  // A build with a sidecar no trusted key signed: never copied (and never run).
  auto entry = testing::signed_artifact(update::ArtifactKind::cli, "linux-x64", "wendro-1.15.71", build, "1.15.71");
  testing::write_file(slot / entry.filename, build);
  testing::write_file(slot / (entry.filename + ".release.json"), update::write_artifact_json(entry, true));
  ASSERT_TRUE(install_colocated_cli(in));
  EXPECT_FALSE(fs::exists(temp_.path() / "wendro"));
  // Signed, but of another version than the daemon's.
  auto older = testing::verified(testing::signed_artifact(update::ArtifactKind::cli, "linux-x64", "wendro-1.15.71", build, "1.15.70"));
  testing::write_file(slot / (entry.filename + ".release.json"), update::write_artifact_json(older.artifact, true));
  ASSERT_TRUE(install_colocated_cli(in));
  EXPECT_FALSE(fs::exists(temp_.path() / "wendro"));
  // Verified: installed, and left alone the next time.
  ASSERT_TRUE(stage_verified_release_artifact(slot, testing::verified(entry), build));
  ASSERT_TRUE(install_colocated_cli(in));
  EXPECT_EQ(read(temp_.path() / "wendro"), build);
  auto before = fs::last_write_time(temp_.path() / "wendro");
  ASSERT_TRUE(install_colocated_cli(in));
  EXPECT_EQ(fs::last_write_time(temp_.path() / "wendro"), before);
  EXPECT_EQ(read_exe_version(temp_.path() / "wendro"), "1.15.71");
  ::unsetenv("WENDRO_CLIENTS_DIR");
}

// The probe runs the client only when it is new or changed on disk, or when told not to reuse.
TEST_F(SelfUpdate, TheClientIsProbedAgainOnlyWhenItChanged) {
  const fs::path exe = temp_.path() / "bin" / "wendro";
  const fs::path runs = temp_.path() / "runs";
  auto install = [&](std::string version) {
    testing::write_file(exe, "#!/bin/sh\necho run >> " + runs.string() + "\necho wendro " + version + "\n");
    ::chmod(exe.c_str(), 0755);
  };
  auto count = [&] {
    const std::string text = read(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  auto find = [&]() -> std::optional<fs::path> { return exe; };
  install("1.15.70");
  auto first = probe_cli_version_cached(true, std::nullopt, find);
  ASSERT_FALSE(first.unchanged);
  EXPECT_EQ(first.probe.path, exe);
  EXPECT_EQ(first.probe.version, "1.15.70");
  EXPECT_TRUE(probe_cli_version_cached(true, first.probe, find).unchanged);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(probe_cli_version_cached(false, first.probe, find).probe.version, "1.15.70");
  EXPECT_EQ(count(), 2);
  install("1.15.71.1");  // a longer file
  auto changed = probe_cli_version_cached(true, first.probe, find);
  EXPECT_FALSE(changed.unchanged);
  EXPECT_EQ(changed.probe.version, "1.15.71.1");
  // No client: no path and no version.
  auto none = probe_cli_version_cached(true, changed.probe, [] { return std::optional<fs::path>(); });
  EXPECT_FALSE(none.unchanged);
  EXPECT_EQ(none.probe, CliProbe{});
}

// The start-up refresh off the loop: a stale client with no address configured only warns and
// writes nothing; a missing client would go beside the daemon.
TEST_F(SelfUpdate, TheStartUpRefreshWithoutAnAddressWritesNothing) {
  auto env = colocated_refresh_environment(services_->exe, "1.15.71");
  EXPECT_EQ(env.default_install_path, temp_.path() / "wendro");
  env.installed_cli_version = [] { return std::optional<std::string>("1.15.70"); };
  std::optional<update::CliRefreshOutcome> outcome;
  io_.restart();
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    auto text = std::string("  ");
    auto got = co_await refresh_cli_from_manifest(pool_, std::move(text), std::nullopt, env);
    outcome = got;
  }, asio::detached);
  while (!outcome) io_.run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(outcome->kind, update::CliRefreshOutcome::Kind::no_update_url);
  EXPECT_FALSE(fs::exists(temp_.path() / "wendro"));
}

}  // namespace
}  // namespace wendro::daemon::node_update
