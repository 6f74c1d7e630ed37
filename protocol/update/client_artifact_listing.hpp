#pragma once
// Which staged builds a node offers clients for download: the client builds of a release, as
// clients see them; the daemon's own build is not offered.

#include <optional>

#include "protocol/update/client_artifact.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro {

// The entry of a command-line client, app installer or Android package; none for the daemon.
std::optional<ClientArtifactInfo> client_artifact_info(const update::RemoteArtifact& build);

}  // namespace wendro
