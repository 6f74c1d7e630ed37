/*
 * Assembles the services for usage tracking and starts their background loop. Most of them are
 * callbacks that read the server state when called, through a weak pointer, so they see current
 * projects, sessions and peers and return little or nothing after the state is gone. The account
 * callback combines the system's users with the configuration, sessions and projects to tell whose
 * homes and accounts matter on this node. A separate step makes a copy that also knows the
 * cluster's forwarder.
 */
#include "daemon/startup/wiring/services/usage.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/agent/programs/account.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/usage/handlers/attribution.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/usage/loop.hpp"
#include "daemon/usage/usage_log.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon {

namespace {

// The daemon's own home: $HOME as the session gives it, else the account's.
std::optional<std::filesystem::path> own_home(const platform::OsUsers& users) {
  // A relative or empty HOME is ignored, because it would depend on the working directory.
  if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute()) return std::filesystem::path(home);
  return users.own_home();
}

std::vector<Project> all_projects(const std::weak_ptr<ServerState>& weak) {
  std::vector<Project> out;
  auto state = weak.lock();
  if (!state) return out;
  // In a cluster the replicated projects are the whole answer; the local map is not consulted,
  // even when the snapshot is empty.
  if (state->cluster_node) {
    for (auto& [id, project] : state->cluster_node->state().projects_snapshot()) out.push_back(std::move(project));
    return out;
  }
  if (!state->projects) return out;
  // The shared lock is held through the conversion, and the result consists of copies that stay
  // usable after its release.
  std::shared_lock hold(*state->projects_lock);
  for (const auto& [id, row] : *state->projects) out.push_back(project::to_project(row));
  return out;
}

usage::AccountSources account_sources(const std::weak_ptr<ServerState>& weak, const std::optional<Uuid>& node) {
  usage::AccountSources sources;
  auto users = std::make_shared<platform::OsUsers>(platform::OsUsers::current());
  sources.acts_for_everyone = users->acts_for_everyone();
  sources.own_home = own_home(*users);
  sources.home_of = [users](const std::string& name) -> std::optional<std::filesystem::path> {
    const platform::Account* account = users->find(name);
    if (!account || account->home.empty()) return std::nullopt;
    return account->home;
  };
  auto state = weak.lock();
  // A daemon that cannot act for other accounts stops here: it keeps its own home and the lookup
  // by name, but gathers no other users.
  if (!state || !sources.acts_for_everyone) return sources;
  const std::string node_key = node ? node->to_string() : std::string();
  if (auto settings = state->shared_config ? state->shared_config->snapshot() : nullptr) {
    sources.default_session_user = settings->default_session_user;
    if (settings->cluster_members)
      for (const auto& member : settings->cluster_members->members) {
        // An entry for this node replaces the "*" entry and is not added to it. With "*" giving
        // dev and this node's key giving ops, only ops is taken; on a node without its own key it
        // is dev.
        auto it = member.os_users.find(node_key);
        if (it == member.os_users.end()) it = member.os_users.find("*");
        if (it != member.os_users.end())
          sources.member_os_users.insert(sources.member_os_users.end(), it->second.begin(), it->second.end());
      }
  }
  // Sessions without a node id count as local; those of other nodes are left out, since their
  // account names belong to another machine.
  if (state->sessions)
    for (const auto& s : state->sessions->list_session_infos())
      if (s.run_as_user && (!s.node_id || s.node_id == node)) sources.session_run_as.push_back(*s.run_as_user);
  std::vector<Project> projects = all_projects(weak);
  // Works on the project list copied just now, so later changes show only in newly built sources.
  // The node's own entry comes before "*", and a project with neither gives no account.
  sources.project_run_as = [projects = std::move(projects), node_key](const Uuid& id) -> std::optional<std::string> {
    for (const auto& p : projects) {
      if (p.id != id) continue;
      if (auto it = p.run_as_users.find(node_key); it != p.run_as_users.end()) return it->second;
      if (auto it = p.run_as_users.find("*"); it != p.run_as_users.end()) return it->second;
      return std::nullopt;
    }
    return std::nullopt;
  };
  return sources;
}

// Gives an empty label both when nobody is signed in and when reading failed; only the failure is
// logged, so callers cannot tell the two apart.
std::string read_agent_sign_in(AgentProvider provider, const std::filesystem::path& home) {
  auto account = agent::read_agent_account(provider, home);
  if (!account) {
    usage::usage_log().warn("usage: agent sign-in not read",
                            {log::kv("provider", rec::enum_name(provider)), log::kv("error", account.error().to_string())});
    return {};
  }
  return *account ? (*account)->label : std::string();
}

}  // namespace

std::shared_ptr<const usage::UsageServices> start_usage(const boost::asio::any_io_executor& executor,
                                                        const std::shared_ptr<ServerState>& state) {
  if (!state->db) return nullptr;
  auto services = std::make_shared<usage::UsageServices>();
  services->db = state->db;
  services->blocking = state->blocking;
  services->ingest_lock = std::make_shared<async::AsyncMutex>(executor);
  if (state->config && state->config->loaded && state->config->loaded->cluster)
    services->node_id = state->config->loaded->cluster->node_id;
  // Weak, so that the services and their loop do not keep the whole server state alive.
  std::weak_ptr<ServerState> weak = state;
  services->account_sources = [weak, node = services->node_id] { return account_sources(weak, node); };
  services->sign_in = read_agent_sign_in;
  services->projects = [weak] { return all_projects(weak); };
  services->factory_items = [db = state->db] { return usage::load_factory_work_items(*db); };
  services->cluster_nodes = [weak]() -> std::vector<usage::PeerNode> {
    std::vector<usage::PeerNode> out;
    auto state = weak.lock();
    if (!state || !state->cluster_node) return out;
    for (const auto& p : state->cluster_node->cluster_info().peers) out.push_back(usage::PeerNode{p.id, p.connected});
    return out;
  };
  usage::start_usage_loop(executor, services);
  return services;
}

std::shared_ptr<const usage::UsageServices> usage_with_cluster(std::shared_ptr<const usage::UsageServices> services,
                                                               std::shared_ptr<server::PeerForwarder> forwarder) {
  // Copies the services instead of changing them, because the original is const and shared with
  // the running loop.
  auto out = services ? std::make_shared<usage::UsageServices>(*services) : std::make_shared<usage::UsageServices>();
  out->forwarder = std::move(forwarder);
  return out;
}

}  // namespace wendro::daemon
