#pragma once
// The conversation that makes a remote daemon a member of this node's cluster: over the
// authenticated client link it reads the remote's configuration (node id, identity, peer
// port), refuses a remote that is linked into another cluster, signs an admission for the
// remote's key and hands it the cluster token, the roster and the members with
// `init_cluster`. It only reads this node's configuration; `adopt_node` records the result.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/cluster_formation/joining/remote_daemon.hpp"
#include "daemon/config/sections/cluster.hpp"

namespace wendro::daemon::cluster_formation {

struct AdoptionProbeResult {
  config::MemberRecord member_record;  // the admission this node signed for the remote
  identity::NodeIdentity identity;     // the key the remote presented
  std::uint16_t peer_port = 0;         // as the remote reported it
  Uuid node_id;
};

struct AdoptionRequest {
  RemoteTarget target;
  std::string our_advertise_address;  // host:port, as adopt_node settled it
  std::string cluster_token;
  std::optional<std::string> display_name;  // the name the remote is to take
};

boost::asio::awaitable<AdoptResult<AdoptionProbeResult>> run_adoption_probe(const FormationServices& services,
                                                                            const AdoptionRequest& request);

}  // namespace wendro::daemon::cluster_formation
