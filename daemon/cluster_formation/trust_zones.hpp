#pragma once
// The cluster's trust zones: named groups of nodes with the rule of which zones may control
// which. A new layout is built (normalised, stamped, checked), stored with the configuration
// and put into effect as this node's set of controllers; `set_trust_zones` sends it to every
// peer, the last writer winning.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/config/daemon_config.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::cluster_formation {

inline constexpr std::size_t kMaxTrustZones = 32;
inline constexpr std::size_t kMaxTrustZoneName = 40;

// Names trimmed, each `controlled_by` sorted and without repeats, stamped later than the held
// layout; the first broken rule fails with its text.
Result<config::TrustZonesConfig> build_trust_zones_config(const std::optional<config::TrustZonesConfig>& held,
                                                          std::vector<config::TrustZone> zones, std::map<Uuid, Uuid> nodes,
                                                          std::int64_t now_ms);

// With the configuration's writer lock held: installs the layout in `config`, saves it, and on
// a failed save puts the held layout back ("failed to save the trust zones: {}"). `node`, when
// running, takes the controllers the configuration now gives.
Result<void> apply_trust_zones(config::DaemonConfig& config, config::TrustZonesConfig layout, cluster::ClusterNode* node,
                               const std::filesystem::path& config_path, const history::ChangeOrigin& origin);

// A layout a peer sent (`sync_trust_zones`): taken only when the sender may control this node
// under the current rules, the layout is newer than the one held, it passes the layout rules,
// and under it the sender still may control this node or this node is in no zone. False when
// the held layout stays; the error of a failed save.
Result<bool> take_peer_trust_zones(const FormationServices& services, const Uuid& sender,
                                   const ::wendro::TrustZonesConfig& offered);

boost::asio::awaitable<std::vector<ServerMessage>> set_trust_zones(const FormationServices& services,
                                                                   client_message::SetTrustZones request);

}  // namespace wendro::daemon::cluster_formation
