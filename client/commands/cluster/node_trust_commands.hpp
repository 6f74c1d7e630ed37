#pragma once
// `wendro node controllers` and `wendro node zones`: which nodes may control a node, and the
// cluster's trust zones. A zone edit is applied to the layout the connected node reports,
// tidied and checked, and sent back whole; nothing is sent when the edit fails.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/cluster/trust_zones.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::client {

struct ZoneSubcommand {
  struct Add {
    std::string name;
    std::optional<std::vector<std::string>> controlled_by;  // none: the new zone controls itself
  };
  struct Remove {
    std::string zone;
  };
  struct Rename {
    std::string zone, name;
  };
  struct Rules {
    std::string zone;
    std::vector<std::string> controlled_by;  // empty: no zone, the node alone
  };
  struct Assign {
    std::string node, zone;  // zone "none": out of every zone
  };
  std::variant<Add, Remove, Rename, Rules, Assign> v;
};

struct NodeSubcommand {
  struct Controllers {
    std::optional<std::string> node;
    std::optional<std::vector<std::string>> set;
    bool any = false;
  };
  struct Zones {
    std::optional<ZoneSubcommand> command;  // none: print the zones
  };
  std::variant<Controllers, Zones> v;
};

// The parser's matches of `node controllers` or `node zones [...]`.
Result<NodeSubcommand> read_node_subcommand(const cli::Matches& matches);
Result<ZoneSubcommand> read_zone_subcommand(const cli::Matches& matches);

// The trimmed text as a UUID. Error: "invalid node id <text as typed>: must be a UUID".
Result<Uuid> parse_node_id(std::string_view text);
// `get_node_controllers`, or `set_node_controllers` (every node again with `any`, which wins).
Result<ClientMessage> node_controllers_request(const NodeSubcommand::Controllers& controllers);
// The reply's lines: the zone whose rules give the list, then who may control the node.
std::string node_controllers_text(const server_message::NodeControllers& reply);

// A zone by its name (ASCII case ignored) or its lower-case id. Error: "no trust zone named X".
Result<Uuid> find_trust_zone(const TrustZonesConfig& config, std::string_view text);
// The layout after one edit, tidied and checked; `new_zone_id` names a zone `add` creates.
Result<TrustZonesConfig> apply_zone_command(const ClusterInfo& cluster, TrustZonesConfig config,
                                            const ZoneSubcommand& command, const Uuid& new_zone_id);
// Each zone with its controlling zones, then its nodes by their display names.
std::string trust_zones_text(const TrustZonesConfig& config, const ClusterInfo& cluster);
void print_trust_zones(const TrustZonesConfig& config, const ClusterInfo& cluster, const Console& console);

bool is_node_trust_command(const cli::Matches& command);
Task<Result<void>> run_node_trust_command(const cli::Matches& command, DaemonConnection& connection,
                                          const Console& console);

}  // namespace wendro::client
