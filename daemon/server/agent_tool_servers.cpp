#include "daemon/server/agent_tool_servers.hpp"

#include <map>
#include <mutex>

namespace wendro::daemon::server {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<Uuid, std::map<std::string, json::Value>>& registry() {
  static std::map<Uuid, std::map<std::string, json::Value>> r;
  return r;
}

}  // namespace

void register_agent_tool_server(const Uuid& agent_id, std::string name, json::Value config) {
  std::lock_guard lock(registry_mutex());
  registry()[agent_id].insert_or_assign(std::move(name), std::move(config));
}

std::vector<std::pair<std::string, json::Value>> agent_tool_servers(const Uuid& agent_id) {
  std::lock_guard lock(registry_mutex());
  std::vector<std::pair<std::string, json::Value>> out;
  const auto found = registry().find(agent_id);
  if (found == registry().end()) return out;
  for (const auto& [name, config] : found->second) out.emplace_back(name, config);
  return out;
}

}  // namespace wendro::daemon::server
