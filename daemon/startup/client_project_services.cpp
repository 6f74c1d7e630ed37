// The services of the project, git and agent document requests (client_request_services.hpp).

#include "cluster/state/cluster_state.hpp"
#include "daemon/startup/client_request_services.hpp"

#include <filesystem>
#include <shared_mutex>

#include "daemon/agent/workspace_rename.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_bridge/session_cluster.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/session/project_run_as.hpp"
#include "daemon/session/session_kill.hpp"
#include "daemon/startup/cluster_project_files.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "daemon/agent_config_files/agent_doc_requests.hpp"
#include "daemon/git/git_services.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// What the project record requests reach of the server state.
// What the agent document requests read of the node, taken afresh for each request.
namespace {

// Gathers everything into a value of its own, so a request works on one consistent set of settings
// even if the configuration is reloaded meanwhile. Missing parts of the state leave the matching
// fields at their defaults.
agent_config_files::AgentConfigContext agent_config_context(const ServerState& state, const std::optional<Uuid>& node_id) {
  agent_config_files::AgentConfigContext ctx;
  ctx.node_id = node_id;
  ctx.db = state.db;
  if (state.agents) ctx.default_agent_user = state.agents->default_run_as;
  const auto settings = state.shared_config ? state.shared_config->snapshot() : nullptr;
  if (settings) {
    ctx.default_pty_shell = settings->default_pty_shell;
    ctx.default_session_user = settings->default_session_user;
    ctx.env.insert(settings->env.begin(), settings->env.end());
    ctx.manual_sync = settings->knowledge.agent_sync == AgentSyncMode::Manual;
  }
  // The configured display name comes first, then the host name, then the literal "this node", so
  // the name is filled even without a configuration.
  ctx.node_name = settings && settings->display_name ? *settings->display_name : platform::read_host_identity().hostname.value_or("this node");
  if (state.cluster_node) {
    // In a cluster the project table is the replicated one.
    for (const auto& [id, project] : state.cluster_node->state().projects_snapshot()) ctx.projects.push_back(project::to_row(project));
  } else if (state.projects && state.projects_lock) {
    // The lock is held just while the rows are copied; the request later reads its own copies.
    std::shared_lock guard(*state.projects_lock);
    for (const auto& [id, row] : *state.projects) ctx.projects.push_back(row);
  }
  return ctx;
}

// The same for a request a peer forwarded here: this node's id is the cluster's, always known.
agent_config_files::AgentConfigContext agent_config_context_for_node(const ServerState& state) {
  const std::optional<Uuid> here = state.cluster_node ? std::optional<Uuid>(state.cluster_node->node_id()) : std::nullopt;
  return agent_config_context(state, here);
}

}  // namespace

std::shared_ptr<const agent_config_files::AgentConfigServices> agent_config_services(const std::shared_ptr<ServerState>& state,
                                                                                     std::optional<Uuid> node_id) {
  auto s = std::make_shared<agent_config_files::AgentConfigServices>();
  s->blocking = state->blocking;
  // The inner state is locked from the weak pointer and shadows the parameter; capturing the
  // parameter itself would keep the whole server state alive. Since the cluster node is looked up
  // at each call, one that starts after this record was built is picked up too.
  s->capture_agent_request_context = [weak = std::weak_ptr<ServerState>(state), node_id] {
    auto state = weak.lock();
    // With the server state gone, the request still gets a context, holding nothing but the node
    // id given at the start.
    if (!state) return agent_config_files::AgentConfigContext{.node_id = node_id};
    // Once the cluster node is up its id and project table hold, for clients and peers alike.
    if (state->cluster_node) return agent_config_context_for_node(*state);
    return agent_config_context(*state, node_id);
  };
  return s;
}

std::shared_ptr<const project::ProjectServices> project_services(const std::shared_ptr<ServerState>& state,
                                                                 std::shared_ptr<const agent::AgentServices> agents) {
  auto s = std::make_shared<project::ProjectServices>();
  // An import never offers the node's own agent folders: the common folder and the named
  // workspaces' folder of the account agents run as.
  s->agent_folders = [agents]() -> std::vector<Result<std::filesystem::path>> {
    // Each entry is a Result, so a folder that can't be determined reaches the caller as an error
    // instead of silently missing from the list. With default_agent_dir "/srv/agents" the first
    // entry is that path; when it is unset or empty and the account's home is "/home/dev", it is
    // "/home/dev/wendro". The workspaces folder always follows as the second entry. Without agent
    // services the list is empty.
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
  // When the state has no project map, an empty one stands in, so the projects pointer of this
  // record is never null.
  s->projects = state->projects ? state->projects : std::make_shared<std::map<std::string, db::ProjectRow>>();
  s->lock = state->projects_lock;
  s->db = state->db;
  // A null after means the project was deleted, and the note then takes its name from before. For
  // an edit that renames "alpha" to "beta", the note is filed under "beta" as Updated, with both
  // versions passed on for the comparison.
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
  // The node id is read once, here. Without a session manager or a cluster it stays unset, and
  // git_services below derives its own node id from it.
  if (state->sessions)
    if (auto cluster = state->sessions->cluster()) s->node_id = cluster->local_node_id();
  // Outside a cluster both replication callbacks stay empty, so a caller has to test them before
  // the call. Inside one, each holds the cluster node and gossips a single message per change.
  if (state->cluster_node) {
    s->replicate = [node = state->cluster_node](const Project& p) {
      cluster_bridge::gossip(node, PeerMessage::make(peer_message::ProjectUpserted{p}));
    };
    s->replicate_removal = [node = state->cluster_node](const Uuid& id) {
      cluster_bridge::gossip(node, PeerMessage::make(peer_message::ProjectDeleted{id}));
    };
  }
  if (state->cluster_node) give_project_watches_the_cluster(*s, state->cluster_node);
  // Being a coroutine lambda, it keeps its captures in the closure and not in the coroutine frame,
  // so the services record must live until the awaited work has finished.
  s->end_project_sessions = [sessions = state->sessions, blocking = state->blocking,
                             db = state->db](const Uuid& project) -> asio::awaitable<std::vector<Uuid>> {
    std::vector<Uuid> ended;
    if (!sessions || !blocking) co_return ended;
    // The ids are collected before anything is killed, because each kill suspends and the set of
    // sessions may change in between. A session started for the project after this listing is
    // neither ended nor returned.
    for (const auto& info : sessions->list_session_infos())
      if (info.project_id == project) ended.push_back(info.id);
    for (const auto& id : ended) co_await session::kill_local_session(*sessions, id, *blocking, db);
    co_return ended;
  };
  return s;
}

// What the git requests reach: the project table through the project handlers' lookup.
std::shared_ptr<const git::GitServices> git_services(const std::shared_ptr<ServerState>& state,
                                                     std::shared_ptr<const project::ProjectServices> projects) {
  auto s = std::make_shared<git::GitServices>();
  s->blocking = state->blocking;
  s->db = state->db;
  // The node_key is the node id as text, the form that project rows and their account lookup use.
  // It and default_session_user must be set before find_project_folder, which copies both into its
  // closure.
  if (projects->node_id) s->node_key = projects->node_id->to_string();
  s->node_id = projects->node_id;
  s->default_session_user = default_session_user_reader(*state);
  s->find_project_folder = [projects, node_key = s->node_key,
                     fallback = s->default_session_user](const Uuid& id) -> std::optional<git::ProjectFolder> {
    auto row = project::find_project(*projects, id);
    if (!row) return std::nullopt;
    // The account comes from the project row for this node. Outside a cluster node_key is unset
    // and an empty account stays empty, leaving the choice to the caller.
    git::ProjectFolder folder{row->working_dir, session::project_run_as_user(*row, node_key), std::nullopt};
    // A clustered node runs a project that names no account as its default session user.
    if (node_key && !folder.run_as) folder.run_as = fallback();
    // A node id that doesn't parse as a Uuid leaves the folder's node_id unset, the same as a row
    // that names no node.
    if (row->node_id)
      if (auto node = Uuid::parse(*row->node_id)) folder.node_id = *node;
    return folder;
  };
  s->normalize_repo_link = [](const ProjectRepoLink& link) { return project::parse_repository_slug(link); };
  // Creation goes through the ordinary project handler, so a project made by a git request follows
  // the same path as one made by a client. The argument is taken by value because the coroutine
  // may outlast the caller's object; fields not set here keep the request's defaults.
  s->create_project = [projects](git::NewProject p) -> asio::awaitable<Result<Project>> {
    client_message::CreateProject request;
    request.name = std::move(p.name);
    request.working_dir = std::move(p.working_dir);
    request.run_as_users = std::move(p.run_as_users);
    request.repo_link = std::move(p.repo_link);
    co_return co_await project::create_project(*projects, std::move(request));
  };
  s->folder_in_use = [projects](const std::string& folder) { return project::folder_in_use(*projects, folder); };
  return s;
}

}  // namespace wendro::daemon
