// The client's check for a newer release of itself: where it looks (the daemon's `[update]`
// settings or the build's address) and when a release counts as newer, against a release
// service on loopback serving signed manifests.

#include <gtest/gtest.h>

#include "client/commands/update/check.hpp"
#include "tests/util/update/loopback_server.hpp"
#include "tests/util/update/release_fixture.hpp"
#include "util/toml/parser.hpp"

namespace wendro::client {
namespace {
using update::testing::LoopbackServer;

TEST(UpdateSource, TheDaemonSettingsElseTheBuiltInAddress) {
  struct Case {
    const char* what;
    std::optional<std::string> config;  // none: unreadable
    std::optional<std::string> built_in;
    std::optional<UpdateSource> expected;
  };
  const std::optional<std::string> built_in = "https://releases.example/manifest.json";
  // The address and the token are settled separately: a blank manifest_url falls back to the
  // built-in address but keeps the configured token. Spaces around an address are trimmed. Without
  // an address from either place there is no source at all, whatever else the section holds.
  const std::vector<Case> cases{
      {"unreadable", std::nullopt, built_in, UpdateSource{*built_in, std::nullopt}},
      {"no section", "token = \"t\"\n", built_in, UpdateSource{*built_in, std::nullopt}},
      {"configured", "[update]\nmanifest_url = \" http://127.0.0.1:1/m.json \"\ntoken = \"secret\"\n", built_in,
       UpdateSource{"http://127.0.0.1:1/m.json", "secret"}},
      {"blank address", "[update]\nmanifest_url = \"  \"\ntoken = \"secret\"\n", built_in,
       UpdateSource{*built_in, "secret"}},
      {"no address anywhere", "[update]\nauto_check = true\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<toml::Node> doc;
    // The parse result is dereferenced unchecked, so each config text in the table must be valid
    // TOML. An unreadable file is modelled by a null pointer instead.
    if (c.config) doc = *toml::parse(*c.config);
    EXPECT_EQ(update_source(doc ? &*doc : nullptr, c.built_in), c.expected) << c.what;
  }
}

class NewerRelease : public ::testing::Test, protected update::testing::ReleaseFixture {
 protected:
  // Declared before server because the handler reads it: members are destroyed in reverse order,
  // so the server is gone before the string is. It is read per request, so a test can change it
  // between checks.
  std::string served;
  LoopbackServer server{[this](const update::testing::SeenRequest& r) {
    if (r.path != "/rel/manifest.json" || served.empty()) return LoopbackServer::response(404, "Not Found", "");
    return LoopbackServer::response(200, "OK", served);
  }};
  // Signs each artifact as it stands, so a changed platform must be set before this call.
  void serve(std::vector<update::RemoteArtifact> artifacts) {
    update::RemoteUpdateManifest m;
    // Higher than every artifact version used, so a check that returned the manifest's version in
    // place of the artifact's would fail.
    m.version = "9.9.9";
    for (auto& a : artifacts) m.artifacts.push_back(signed_by(std::move(a), current));
    served = update::write_manifest_json(m);
  }
  // Plays a linux-x64 client at version 1.15.71 and sends no token.
  std::optional<std::string> check() {
    return newer_client_release({server.url("/rel/manifest.json"), std::nullopt}, keys, "1.15.71", "linux-x64");
  }
};

TEST_F(NewerRelease, OnlyANewerClientBuildForThisPlatformCounts) {
  struct Case {
    const char* what;
    std::vector<update::RemoteArtifact> artifacts;
    std::optional<std::string> expected;
  };
  auto on = [](update::RemoteArtifact a, std::string platform) {
    a.platform = std::move(platform);
    return a;
  };
  // 1.9.99 counts as older than 1.15.71 because the parts are compared as numbers, 9 < 15;
  // compared as text it would seem newer. In the last row, the 3.0.0 builds are the daemon's or
  // for another platform, so the answer is 1.15.72 and not the highest version listed.
  const std::vector<Case> cases{
      {"newer", {artifact(update::ArtifactKind::cli, "1.16.0")}, "1.16.0"},
      {"the running version", {artifact(update::ArtifactKind::cli, "1.15.71")}, std::nullopt},
      {"older", {artifact(update::ArtifactKind::cli, "1.9.99")}, std::nullopt},
      {"a newer daemon only", {artifact(update::ArtifactKind::daemon, "2.0.0")}, std::nullopt},
      {"another platform only", {on(artifact(update::ArtifactKind::cli, "2.0.0"), "linux-arm64")}, std::nullopt},
      {"beside other builds",
       {artifact(update::ArtifactKind::daemon, "3.0.0"), on(artifact(update::ArtifactKind::cli, "3.0.0"), "x"),
        artifact(update::ArtifactKind::cli, "1.15.72")},
       "1.15.72"},
  };
  for (const auto& c : cases) {
    serve(c.artifacts);
    EXPECT_EQ(check(), c.expected) << c.what;
  }
}

TEST_F(NewerRelease, AnyFailureMeansNoNotice) {
  // An empty string makes the handler answer 404.
  served.clear();  // 404
  EXPECT_EQ(check(), std::nullopt);
  // Served with status 200, so the failure comes from reading the manifest and not from the
  // request.
  served = "not a manifest";
  EXPECT_EQ(check(), std::nullopt);
  // Signed by a key this build does not trust.
  update::RemoteUpdateManifest m;
  m.version = "9.9.9";
  // Kind and version would make this a newer release, so the signing key alone decides the
  // outcome.
  m.artifacts = {signed_by(artifact(update::ArtifactKind::cli, "2.0.0"), update::testing::TestKey::from_fill(0x33))};
  served = update::write_manifest_json(m);
  EXPECT_EQ(check(), std::nullopt);
  // The versions are passed without a v, which the text adds. It opens with a newline to set the
  // notice apart from the output before it.
  EXPECT_EQ(update_notice("1.16.0", "1.15.71"),
            "\nA new version of wendro is available: v1.16.0  (you have v1.15.71)\nRun `wendro update` to upgrade.\n");
}

}  // namespace
}  // namespace wendro::client
