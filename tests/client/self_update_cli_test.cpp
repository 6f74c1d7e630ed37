// `wendro update` against a release service on loopback signing with the test-only key: the
// dry-run report, the decisions on equal, older and newer builds, the refusals of a build that
// is short, too long or has another digest (each leaving the installed file as it was), and a
// real replacement of a copy of the client in a temporary folder.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/update/self_update_cli.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "tests/util/update/loopback_server.hpp"

namespace wendro::client {
namespace {

namespace fs = std::filesystem;
using update::ArtifactKind;
using update::testing::LoopbackServer;

// Each test publishes a signed manifest together with the body its download will get, runs the
// command in process, and then checks the printed text or the returned error along with the bytes
// left at the client's path. The loopback handler reads the fixture's manifest and body when a
// request arrives, so a publish has to come before the run it is meant for, and a later one
// replaces the earlier offer. The running version, platform and executable path come from an
// environment struct, so the command acts on a file in the temporary folder and not on the test
// program.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CliSelfUpdate : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so a replaced client or a changed platform does not
  // carry over to the next test, though both last through the cases within one.
  void SetUp() override {
    exe_ = temp_.path() / "bin" / "wendro";
    wendro::testing::write_file(exe_, "the installed client");
    ::chmod(exe_.c_str(), 0755);
    env_ = {.running_version = "1.15.71", .platform = std::string("linux-x64"), .exe = exe_};
  }
  // The manifest offers `bytes` at `version`; `served` (when given) is what the download gets.
  void publish(std::string version, std::string bytes, std::optional<std::string> served = std::nullopt,
               std::vector<update::RemoteArtifact> more = {}) {
    // The CLI build goes in front of the extra artifacts and is signed over `bytes`, not over what
    // is served, so a test can make the two differ.
    more.insert(more.begin(), wendro::testing::signed_artifact(ArtifactKind::cli, "linux-x64", "wendro-linux-x64", bytes,
                                                                version));
    update::RemoteUpdateManifest m{version, "2026-01-01T00:00:00Z", {}};
    for (auto& a : more) {
      wendro::testing::sign(a);
      m.artifacts.push_back(a);
    }
    manifest_ = update::write_manifest_json(m);
    // Without `served` the download matches its signature; with it, the manifest still promises
    // the size and digest of `bytes`.
    body_ = served.value_or(bytes);
  }
  Result<void> run(bool dry_run) {
    return self_update_cli(server_.url("/rel/manifest.json"), std::nullopt, dry_run, console_.console, env_);
  }

  platform::testing::TempDir temp_;
  fs::path exe_;
  CliUpdateEnvironment env_;
  std::string manifest_, body_;
  // Declared after the strings its handler reads through `this`, so it is destroyed before them.
  LoopbackServer server_{[this](const update::testing::SeenRequest& r) {
    if (r.path == "/rel/manifest.json") return LoopbackServer::response(200, "OK", manifest_);
    if (r.path == "/rel/wendro-linux-x64") return LoopbackServer::response(200, "OK", body_);
    return LoopbackServer::response(404, "Not Found", "");
  }};
  testing::CapturedConsole console_;
};

TEST_F(CliSelfUpdate, TheDryRunReportsThePlanAndChangesNothing) {
  struct Case {
    std::string version;
    std::string decision;
  };
  // Versions compare by number: 1.15.9 is older than 1.15.71 because 9 is less than 71, although
  // as text it would sort later.
  for (const auto& c : std::vector<Case>{{"1.16.0", "update from v1.15.71 to v1.16.0"},
                                         {"1.15.71", "already on v1.15.71, nothing to do"},
                                         {"1.15.9", "refusing to downgrade from v1.15.71 to v1.15.9"}}) {
    publish(c.version, "new client");
    // A console for each case, because the whole output is compared and the fixture's own console
    // would keep the text of earlier runs.
    testing::CapturedConsole console;
    auto done = self_update_cli(server_.url("/rel/manifest.json"), std::nullopt, true, console.console, env_);
    // A dry run succeeds even when its decision is to refuse; the same downgrade in a real run is
    // an error.
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(console.out(),
              fmt::format("Fetching update manifest from {}...\n"
                          "Manifest:   {} (release v{}, 1 artifact, all verified)\n"
                          "CLI:        wendro-linux-x64 (linux-x64, 10 bytes, built 2026-01-01T00:00:00Z)\n"
                          "Version:    v{}\nSignature:  verified, release key {}\nRunning:    v1.15.71\n"
                          "Decision:   {}\nDry run: nothing was downloaded or changed.\n",
                          server_.url("/rel/manifest.json"), server_.url("/rel/manifest.json"), c.version, c.version,
                          update::kTestReleaseKeyId, c.decision));
  }
  // Two artifacts: the plural.
  publish("1.16.0", "new client", std::nullopt,
          {wendro::testing::signed_artifact(ArtifactKind::daemon, "linux-x64", "wendrod", "d", "1.16.0")});
  ASSERT_TRUE(run(true));
  EXPECT_NE(console_.out().find("2 artifacts, all verified"), std::string::npos);
  // Checked once, after all four dry runs, since a write by any of them would still show here.
  EXPECT_EQ(read(exe_), "the installed client");
}

TEST_F(CliSelfUpdate, RefusalsLeaveTheInstalledClientAsItWas) {
  struct Case {
    const char* what;
    std::string version, signed_bytes;
    std::optional<std::string> served;
    std::string error;
  };
  const std::string good = "new client";
  // The signed build is 10 bytes: "new clien" has 9, "new client!" has 11, and "old client" has
  // exactly 10, so the last one passes the size check and fails on the digest.
  const std::vector<Case> cases = {
      {"older", "1.15.9", good, std::nullopt, "refusing to downgrade from v1.15.71 to v1.15.9"},
      {"short", "1.16.0", good, "new clien",
       "downloading wendro-linux-x64 from remote manifest: wendro-linux-x64 is 9 bytes, not its signed size of 10 bytes"},
      {"long", "1.16.0", good, "new client!",
       "downloading wendro-linux-x64 from remote manifest: wendro-linux-x64 is larger than its signed size of 10 bytes - "
       "refusing"},
      {"digest", "1.16.0", good, "old client", "sha256 mismatch for wendro-linux-x64"},
  };
  for (const auto& c : cases) {
    publish(c.version, c.signed_bytes, c.served);
    auto done = run(false);
    ASSERT_FALSE(done) << c.what;
    EXPECT_NE(done.error().to_string().find(c.error), std::string::npos) << c.what << ": " << done.error().to_string();
    EXPECT_EQ(read(exe_), "the installed client") << c.what;
    // The `.new` file beside the client must not outlive a failed update either.
    EXPECT_FALSE(fs::exists(exe_.string() + ".new")) << c.what;
  }
  // No build for this platform.
  env_.platform = "linux-arm64";
  // `publish` still offers a linux-x64 build, so the lookup for the changed platform finds
  // nothing.
  publish("1.16.0", good);
  auto none = run(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "the signed manifest (release v1.16.0) has no CLI artifact for platform linux-arm64");
}

TEST_F(CliSelfUpdate, ANewerBuildReplacesTheClientAndAnEqualOneIsKept) {
  // The offered bytes differ from the installed ones, which shows that an equal version alone is
  // enough to keep the client.
  publish("1.15.71", "same version");
  ASSERT_TRUE(run(false));
  EXPECT_NE(console_.out().find("Already on v1.15.71 (matches the signed CLI in the remote manifest).\n"), std::string::npos);
  EXPECT_EQ(read(exe_), "the installed client");

  // A leftover at this path must neither stop the next update nor end up as the installed client.
  wendro::testing::write_file(exe_.string() + ".new", "left by an interrupted update");
  publish("1.16.0", "new client");
  auto done = run(false);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(read(exe_), "new client");
  EXPECT_FALSE(fs::exists(exe_.string() + ".new"));
  struct stat st{};
  ::stat(exe_.c_str(), &st);
  // The mask drops the file type bits; the new client must keep the 0755 given in SetUp, or it
  // could not be run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The console still holds the first run's output, so this searches for the line and does not
  // compare the whole text.
  EXPECT_NE(console_.out().find(fmt::format("Remote offers v1.16.0 (10 bytes, signed by release key {}); current is "
                                            "v1.15.71.\n",
                                            update::kTestReleaseKeyId)),
            std::string::npos);
}

}  // namespace
}  // namespace wendro::client
