#pragma once
// The signed release manifest: its records, the exact text an artifact's signatures cover,
// and the checks that turn a manifest into a VerifiedManifest. Installers and downloaders
// work only from verified values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/update/release/signature.hpp"

namespace wendro::update {

enum class ArtifactKind { daemon, cli, app_installer, android_apk };
std::string_view artifact_kind_text(ArtifactKind kind);
std::optional<ArtifactKind> artifact_kind_from_text(std::string_view text);

inline constexpr std::uint64_t kMaxArtifactSize = 536870912;  // 512 MiB
inline constexpr std::string_view kArtifactHeader = "wendro-release-artifact-v1";

struct RemoteArtifact {
  ArtifactKind kind = ArtifactKind::daemon;
  std::string platform;
  std::string filename;
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;  // not covered by the signatures
  std::string build_date;
  std::string version;
  std::vector<ReleaseSignature> signatures;
  bool operator==(const RemoteArtifact&) const = default;
};

struct RemoteUpdateManifest {
  std::string version;     // not trusted, not used
  std::string build_date;  // not trusted, not used
  std::vector<RemoteArtifact> artifacts;
};

struct VerifiedArtifact {
  RemoteArtifact artifact;
  std::string key_id;  // the pinned key that verified it
};

struct VerifiedManifest {
  std::string version;     // the greatest verified artifact version
  std::string build_date;  // the greatest verified build date
  std::vector<VerifiedArtifact> artifacts;
};

// Validates the fields and returns the eight-line signed text.
Result<std::string> artifact_signing_text(const RemoteArtifact& artifact);

// Each check has a form that takes the trusted key set and one that uses trusted_release_keys().
Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact, std::span<const PinnedReleaseKey> keys);
Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact);
Result<VerifiedManifest> verify_manifest(const RemoteUpdateManifest& manifest, std::span<const PinnedReleaseKey> keys);
Result<VerifiedManifest> verify_manifest(const RemoteUpdateManifest& manifest);

const VerifiedArtifact* find_artifact(const VerifiedManifest& manifest, ArtifactKind kind, std::string_view platform);

// The manifest's JSON form; unknown keys are ignored.
Result<RemoteUpdateManifest> read_manifest_json(std::string_view text);
std::string write_manifest_json(const RemoteUpdateManifest& manifest);
// One artifact's JSON form (the release sidecar beside a staged file), pretty with two spaces
// when asked; and its reader.
std::string write_artifact_json(const RemoteArtifact& artifact, bool pretty = false);
Result<RemoteArtifact> read_artifact_json(std::string_view text);

}  // namespace wendro::update
