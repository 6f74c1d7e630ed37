#include "util/update/release/pair.hpp"

#include <gtest/gtest.h>

namespace wendro::update {
namespace {

VerifiedArtifact artifact(ArtifactKind kind, std::string platform, std::string version) {
  VerifiedArtifact a;
  a.artifact.kind = kind;
  a.artifact.platform = std::move(platform);
  a.artifact.version = std::move(version);
  return a;
}

TEST(ReleasePair, BothFromOneReleaseOrAReason) {
  using K = ArtifactKind;
  struct Case {
    const char* name;
    std::vector<VerifiedArtifact> artifacts;
    std::string error;  // empty: the pair
  } cases[] = {
      {"one release", {artifact(K::cli, "linux-x64", "1.4.0"), artifact(K::daemon, "linux-x64", "1.4.0")}, ""},
      {"versions differ",
       {artifact(K::daemon, "linux-x64", "1.4.0"), artifact(K::cli, "linux-x64", "1.4.1")},
       "the signed daemon (v1.4.0) and CLI (v1.4.1) for linux-x64 differ; a node update installs both from one release"},
      {"daemon only", {artifact(K::daemon, "linux-x64", "1.4.0")},
       "the signed manifest (v2.0.0) has no CLI artifact for platform linux-x64"},
      {"platform compared exactly", {artifact(K::daemon, "Linux-x64", "1.4.0"), artifact(K::cli, "linux-x64", "1.4.0")},
       "the signed manifest (v2.0.0) has no daemon artifact for platform linux-x64"},
  };
  for (const auto& c : cases) {
    VerifiedManifest m{"2.0.0", "", c.artifacts};
    auto pair = daemon_cli_release_pair(m, "linux-x64");
    if (c.error.empty()) {
      ASSERT_TRUE(pair) << c.name;
      EXPECT_EQ(pair->daemon, &m.artifacts[1]);
      EXPECT_EQ(pair->cli, &m.artifacts[0]);
    } else {
      ASSERT_FALSE(pair) << c.name;
      EXPECT_EQ(pair.error().to_string(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace wendro::update
