// The services of the project requests (daemon/startup/requests/services.hpp).

#include "daemon/startup/requests/services.hpp"

#include <filesystem>
#include <shared_mutex>

#include "daemon/agent/workspace/rename.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_bridge/sessions/session_cluster.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/session/identity/project_run_as.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/startup/cluster/project_files.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

std::shared_ptr<const project::ProjectServices> project_services(const std::shared_ptr<ServerState>& state,
                                                                 std::shared_ptr<const agent::AgentServices> agents) {
  auto s = std::make_shared<project::ProjectServices>();
  // An import never offers the node's own agent folders: the common folder and the named
  // workspaces' folder of the account agents run as.
  s->agent_folders = [agents]() -> std::vector<Result<std::filesystem::path>> {
    std::vector<Result<std::filesystem::path>> folders;
    if (!agents) return folders;
    const auto& account = agents->default_run_as;
    if (agents->default_agent_dir && !agents->default_agent_dir->empty())
      folders.emplace_back(std::filesystem::path(*agents->default_agent_dir));
    else if (auto home = platform::agent_user_home(platform::OsUsers::current(), account))
      folders.emplace_back(*home / "wendro");
    else
      folders.emplace_back(fail("the agents' account has no home folder"));
    folders.push_back(agent::agent_workspaces_folder(*agents, account));
    return folders;
  };
  s->projects = state->projects ? state->projects : std::make_shared<std::map<std::string, db::ProjectRow>>();
  s->lock = state->projects_lock;
  s->db = state->db;
  s->record_change = [db = state->db](const Project& before, const Project* after) {
    const change_history::ChangeNote note{.kind = ChangeKind::Project,
                                          .action = after ? ChangeAction::Updated : ChangeAction::Deleted,
                                          .target_id = before.id.to_string(),
                                          .target_name = after ? after->name : before.name,
                                          .actor = "user",
                                          .summary = after ? "edited" : "deleted"};
    change_history::record_change_history(db.get(), note, &before, after);
  };
  s->blocking = state->blocking;
  if (state->sessions)
    if (auto cluster = state->sessions->cluster()) s->node_id = cluster->local_node_id();
  if (state->cluster_node) {
    s->replicate = [node = state->cluster_node](const Project& p) {
      cluster_bridge::gossip(node, PeerMessage::make(peer_message::ProjectUpserted{p}));
    };
    s->replicate_removal = [node = state->cluster_node](const Uuid& id) {
      cluster_bridge::gossip(node, PeerMessage::make(peer_message::ProjectDeleted{id}));
    };
  }
  if (state->cluster_node) give_project_watches_the_cluster(*s, state->cluster_node);
  s->end_project_sessions = [sessions = state->sessions, blocking = state->blocking,
                             db = state->db](const Uuid& project) -> asio::awaitable<std::vector<Uuid>> {
    std::vector<Uuid> ended;
    if (!sessions || !blocking) co_return ended;
    for (const auto& info : sessions->list_session_infos())
      if (info.project_id == project) ended.push_back(info.id);
    for (const auto& id : ended) co_await session::kill_local_session(*sessions, id, *blocking, db);
    co_return ended;
  };
  return s;
}

}  // namespace wendro::daemon
