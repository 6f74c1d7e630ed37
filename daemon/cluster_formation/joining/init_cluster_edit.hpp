#pragma once
// The configuration edit of `init_cluster`: the received roster checked and stored, the
// members merged, the token, addresses, port and name taken. Compiled apart from the request's
// coroutine (daemon/cluster_formation/joining/init_cluster.cpp), which saves it and puts it into effect.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_formation {

struct InitClusterEdit {
  bool token_changed = false;             // the stored token was none or another
  peer_message::SyncClusterConfig sync;   // the edited configuration, for the peers
};

// Edits `config` for `request` (its peer nodes already as `received`); errors: the roster's.
Result<void> apply_init_cluster(config::DaemonConfig& config, const client_message::InitCluster& request,
                                const std::vector<config::PeerEntry>& received, const identity::IdentityKeyPair& own,
                                const std::string& own_hex, std::int64_t now_ms, InitClusterEdit& edit);

}  // namespace wendro::daemon::cluster_formation
