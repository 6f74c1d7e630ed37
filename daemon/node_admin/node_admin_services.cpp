/*
 * Converts configured commands and facts read from the host into the types the protocol uses.
 */
#include "daemon/node_admin/node_admin_services.hpp"

#include "util/host/node_host.hpp"

namespace wendro::daemon::node_admin {

std::vector<NodeCommand> wire_commands(const std::vector<config::NodeCommand>& commands) {
  std::vector<NodeCommand> out;
  out.reserve(commands.size());
  // The fields are filled by position, so their order must follow the declaration of the
  // protocol's NodeCommand.
  for (const auto& c : commands) out.push_back(NodeCommand{c.name, c.program, c.args, c.enabled});
  return out;
}

std::optional<std::string> system_host_name() { return host::read_node_host().hostname; }

std::optional<NodeHost> system_node_host() {
  host::NodeHost h = host::read_node_host();
  // Any scope other than exactly "system", an empty one included, is reported as User.
  return NodeHost{.machine_id = std::move(h.machine_id),
                  .hostname = std::move(h.hostname),
                  .scope = h.scope == "system" ? NodeHostScope::System : NodeHostScope::User,
                  .os_user = std::move(h.os_user)};
}

}  // namespace wendro::daemon::node_admin
