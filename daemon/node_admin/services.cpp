/*
 * Turns configured commands, host facts and the size of the data folder into protocol records.
 */
#include "daemon/node_admin/services.hpp"

#include "protocol/node/node_metrics.hpp"
#include "util/host/node_host.hpp"

namespace wendro::daemon::node_admin {

std::vector<NodeCommand> wire_commands(const std::vector<config::NodeCommand>& commands) {
  std::vector<NodeCommand> out;
  out.reserve(commands.size());
  for (const auto& c : commands) out.push_back(NodeCommand{c.name, c.program, c.args, c.enabled});
  return out;
}

std::optional<std::string> system_host_name() { return host::read_node_host().hostname; }

std::optional<NodeHost> system_node_host() {
  host::NodeHost h = host::read_node_host();
  // A scope text other than "system" becomes User.
  return NodeHost{.machine_id = std::move(h.machine_id),
                  .hostname = std::move(h.hostname),
                  .scope = h.scope == "system" ? NodeHostScope::System : NodeHostScope::User,
                  .os_user = std::move(h.os_user)};
}

NodeStorageInfo measure_storage(const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  NodeStorageInfo info{.data_dir = data_dir.string(), .used_bytes = 0};
  // `ec` belongs to the walk and ends it, while `entry_ec` concerns one entry, which is then
  // skipped. A missing folder sets `ec` at once, so the loop body never runs and the total stays
  // 0.
  std::error_code ec;
  fs::recursive_directory_iterator it(data_dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Links are not followed: what they point at is not this node's storage.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    // On failure file_size returns the largest possible value, which must not reach the sum.
    if (!entry_ec) info.used_bytes += size;
  }
  return info;
}

}  // namespace wendro::daemon::node_admin
