/*
 * Looks up the daemon and the CLI artifact for one platform in a verified manifest and pairs them
 * only if their versions match. The returned pointers are the ones find_artifact gave, so the
 * manifest must outlive the pair.
 */
#include "util/update/release/pair.hpp"

namespace wendro::update {

Result<ReleasePair> daemon_cli_release_pair(const VerifiedManifest& manifest, std::string_view platform) {
  const VerifiedArtifact* daemon = find_artifact(manifest, ArtifactKind::daemon, platform);
  if (!daemon) return failf("the signed manifest (v{}) has no daemon artifact for platform {}", manifest.version, platform);
  const VerifiedArtifact* cli = find_artifact(manifest, ArtifactKind::cli, platform);
  if (!cli) return failf("the signed manifest (v{}) has no CLI artifact for platform {}", manifest.version, platform);
  // Compared as text, so the two version strings must be identical.
  if (daemon->artifact.version != cli->artifact.version)
    return failf("the signed daemon (v{}) and CLI (v{}) for {} differ; a node update installs both from one release",
                 daemon->artifact.version, cli->artifact.version, platform);
  return ReleasePair{daemon, cli};
}

}  // namespace wendro::update
