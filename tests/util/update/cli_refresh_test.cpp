#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "release_fixture.hpp"
#include "util/update/cli_refresh.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::update {
namespace {
namespace fs = std::filesystem;
using testing::LoopbackServer;
using Kind = CliRefreshOutcome::Kind;

class CliRefresh : public ::testing::Test, protected testing::ReleaseFixture {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "wendro") << "old client";
    env.installed_cli_version = [this] { return installed; };
    env.find_cli_exe = [this]() -> std::optional<fs::path> { return dir_ / "wendro"; };
    env.refuse_if_app_managed = [this]() -> Result<void> {
      if (app_managed) return fail("this node is run by the Wendro app on this computer and updates together with the app");
      return {};
    };
    env.default_install_path = dir_ / "default" / "wendro";
    env.expected_version = "1.15.71";
    env.keys = keys;
  }

  void publish(std::string version, std::string platform = "linux-x64") {
    RemoteArtifact a = artifact(ArtifactKind::cli, std::move(version), new_client);
    a.platform = std::move(platform);
    RemoteUpdateManifest m;
    m.version = a.version;
    m.artifacts = {signed_by(a, current)};
    routes["/rel/manifest.json"] = LoopbackServer::response(200, "OK", write_manifest_json(m));
    routes["/rel/wendro"] = LoopbackServer::response(200, "OK", new_client);
  }
  CliRefreshOutcome run() { return cli_bootstrap_refresh(server.url("/rel/manifest.json"), std::nullopt, env); }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  std::optional<std::string> installed = "1.15.70";
  bool app_managed = false;
  std::string new_client = "#!/bin/sh\necho 1.15.71\n";
  CliRefreshEnvironment env;
  std::map<std::string, std::string> routes;
  LoopbackServer server{[this](const testing::SeenRequest& r) {
    auto it = routes.find(r.path);
    return it != routes.end() ? it->second : LoopbackServer::response(404, "Not Found", "");
  }};
};

TEST_F(CliRefresh, StaleClientIsReplaced) {
  publish("1.15.71");
  EXPECT_EQ(run().kind, Kind::refreshed);
  EXPECT_EQ(read(dir_ / "wendro"), new_client);
  EXPECT_FALSE(fs::exists(dir_ / "wendro.new"));
  EXPECT_NE(fs::status(dir_ / "wendro").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(CliRefresh, MissingClientGoesToTheDefaultPath) {
  env.find_cli_exe = [] { return std::optional<fs::path>(); };
  installed.reset();
  fs::create_directories(dir_ / "default");
  publish("1.16.0");  // a newer client is accepted
  EXPECT_EQ(run().kind, Kind::refreshed);
  EXPECT_EQ(read(dir_ / "default" / "wendro"), new_client);
}

TEST_F(CliRefresh, CurrentClientMakesNoRequest) {
  installed = "1.15.71";
  EXPECT_EQ(run().kind, Kind::current);
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(cli_bootstrap_refresh("  ", std::nullopt, env).kind, Kind::current);
}

TEST_F(CliRefresh, NoUpdateAddress) {
  EXPECT_EQ(cli_bootstrap_refresh(std::nullopt, std::nullopt, env).kind, Kind::no_update_url);
  EXPECT_EQ(cli_bootstrap_refresh(" ", std::nullopt, env).kind, Kind::no_update_url);
}

TEST_F(CliRefresh, Refusals) {
  struct Case {
    std::function<void()> setup;
    std::string error;
    bool requests;
  } cases[] = {
      {[&] { publish("1.15.70"); }, "refusing to install CLI v1.15.70: older than the running v1.15.71", true},
      {[&] { publish("1.15.71", "linux-arm64"); },
       "the signed manifest (v1.15.71) has no CLI artifact for platform linux-x64", true},
      {[&] { publish("1.15.71"); app_managed = true; },
       "this node is run by the Wendro app on this computer and updates together with the app", false},
  };
  for (auto& c : cases) {
    c.setup();
    std::size_t before = server.seen().size();
    auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.error->to_string(), c.error);
    EXPECT_EQ(server.seen().size() > before, c.requests);
    EXPECT_EQ(read(dir_ / "wendro"), "old client");
    app_managed = false;
  }
}

}  // namespace
}  // namespace wendro::update
