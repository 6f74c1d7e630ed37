#pragma once
// What the factory share code needs of the daemon: the factory engine and its store, the share
// registry, the audit log, this node's facts (its id, identity and advertised addresses), the
// cluster (none on a standalone node) and the feature flag. Start-up builds it once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/general/audit_log.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::factory_share {

class ShareRegistry;

// This node's tunnel endpoint as a partner dials it: none while the tunnel is off.
struct ShareTunnel {
  std::optional<std::string> endpoint_id;  // the node's identity: the endpoint is bound to its key
  std::optional<std::string> relay_url;    // none: the endpoint's default relay
};

struct ShareNode {
  std::optional<Uuid> node_id;  // none: a node outside a cluster
  std::string identity;         // the node's public key, 64 lower-case hex characters
  // The addresses of this node's client port, each "host:port", as it advertises them now.
  std::function<std::vector<std::string>()> addresses;
  std::function<ShareTunnel()> tunnel;
};

struct ShareServices {
  std::shared_ptr<factory::FactoryEngine> engine;
  std::shared_ptr<ShareRegistry> registry;
  audit::AuditLog audit;
  ShareNode node;
  std::shared_ptr<daemon::server::PeerForwarder> cluster;
  // Whether the resolved "factory.share" flag is on (a node override counts).
  std::function<bool()> flag_on = [] { return false; };
};

const log::Log& share_log();

}  // namespace wendro::factory_share
