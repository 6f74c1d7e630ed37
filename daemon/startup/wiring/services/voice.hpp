#pragma once
// What the voice requests reach of the server state: the one voice service over the data
// folder's "voice", the blocking pool, and the node's name as the configuration gives it.

#include <filesystem>
#include <memory>

#include "daemon/startup/server_state.hpp"
#include "daemon/voice/requests.hpp"

namespace wendro::daemon {

// The voice folder in the daemon's data folder.
inline std::filesystem::path voice_folder(const std::filesystem::path& data_dir) { return data_dir / "voice"; }

std::shared_ptr<const voice::VoiceServices> voice_services(const std::shared_ptr<ServerState>& state,
                                                           std::optional<Uuid> node_id);

}  // namespace wendro::daemon
