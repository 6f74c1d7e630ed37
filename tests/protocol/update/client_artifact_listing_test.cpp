// Which staged builds are offered for download, and what clients see of them.

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "protocol/update/client_artifact_listing.hpp"

namespace wendro {
namespace {

// One build is reused for all cases with nothing but its kind changing, so a difference in the
// result comes from the kind alone. A daemon gives an empty optional, while the three client kinds
// each give a listing.
TEST(ClientArtifactListing, ClientBuildsAreOfferedAndTheDaemonIsNot) {
  update::RemoteArtifact build;
  build.platform = "linux-x64";
  build.filename = "wendro";
  build.sha256 = "ab";
  build.size = 7;
  build.build_date = "2026-01-02";
  build.version = "1.4.0";
  build.url = "https://example.invalid/wendro";
  build.signatures = {{"k1", "s1"}};
  build.kind = update::ArtifactKind::daemon;
  EXPECT_EQ(client_artifact_info(build), std::nullopt);
  const std::pair<update::ArtifactKind, ClientArtifactKind> kinds[] = {
      {update::ArtifactKind::cli, ClientArtifactKind::Cli},
      {update::ArtifactKind::app_installer, ClientArtifactKind::AppInstaller},
      {update::ArtifactKind::android_apk, ClientArtifactKind::AndroidApk},
  };
  for (const auto& [staged, offered] : kinds) {
    build.kind = staged;
    auto info = client_artifact_info(build);
    // The assert ends the test before an empty optional could be dereferenced below.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, offered);
    // Comparing the JSON text checks all eight fields at once, signatures included. The expected
    // value has no place for the url set above, so a client listing does not carry it.
    EXPECT_EQ(rec::to_json(*info),
              rec::to_json(ClientArtifactInfo{offered, "linux-x64", "1.4.0", "ab", 7, "2026-01-02", "wendro",
                                              {ReleaseSignature{"k1", "s1"}}}));
  }
}

}  // namespace
}  // namespace wendro
