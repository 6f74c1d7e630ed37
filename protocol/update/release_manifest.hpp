#pragma once
// The release manifest a node updates from, and the signed remote feature-flag document.
// Only the JSON forms live here; signature checks belong to the release verification code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/node/remote_flag_state.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/update/client_artifact.hpp"

namespace wendro {

enum class ArtifactKind : std::uint8_t { Daemon, Cli, AppInstaller, AndroidApk };
REC_DECLARE(ArtifactKind)

struct RemoteArtifact {
  ArtifactKind kind{};
  std::string platform;
  std::string filename;
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;  // absolute or relative to the manifest; not covered by the signature
  std::string build_date;
  std::string version;
  std::vector<ReleaseSignature> signatures;
};
REC_DECLARE(RemoteArtifact)

// version and build_date are present but not trusted: the verified artifacts decide.
struct RemoteUpdateManifest {
  std::string version;
  std::string build_date;
  std::vector<RemoteArtifact> artifacts;
};
REC_DECLARE(RemoteUpdateManifest)

struct SignedRemoteFlags {
  std::uint64_t issued_at = 0;
  std::map<std::string, RemoteFlagState> flags;
  std::vector<ReleaseSignature> signatures;
};
REC_DECLARE(SignedRemoteFlags)

}  // namespace wendro
