#pragma once
// The daemon and command-line client artifacts of one platform, taken from one verified
// manifest: a node update installs both, so they must come from the same release.

#include <string_view>

#include "util/error.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::update {

struct ReleasePair {
  const VerifiedArtifact* daemon;  // both borrowed from the manifest
  const VerifiedArtifact* cli;
};

// The first daemon and the first client artifact for `platform` (compared exactly); an error
// names what is missing or the two versions when they differ.
Result<ReleasePair> daemon_cli_release_pair(const VerifiedManifest& manifest, std::string_view platform);

}  // namespace wendro::update
