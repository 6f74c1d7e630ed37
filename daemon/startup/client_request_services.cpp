/*
 * Fills the records of handles and callbacks through which request handlers reach sessions, files,
 * node administration, change history, projects and git. Settings and project rows are mostly read
 * inside the callbacks, from a configuration snapshot or under the project lock, so a later change
 * is seen; a few values, such as the node id of the supervision and project records, are fixed
 * when the record is built. Some records feed others: supervision goes into the control services
 * and the project record into the git services, so those come first. The project table is shared,
 * with readers taking its lock shared and writers exclusively.
 */
#include "daemon/startup/client_request_services.hpp"

#include <chrono>
#include <filesystem>
#include <shared_mutex>

#include "daemon/agent/workspace_rename.hpp"
#include "daemon/auth/pairing.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_bridge/session_cluster.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/node_admin/system_info.hpp"
#include "daemon/project/project_activity.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/session/project_run_as.hpp"
#include "daemon/session/session_kill.hpp"
#include "daemon/session_supervision/layout_slot.hpp"
#include "daemon/startup/cluster_project_files.hpp"
#include "daemon/startup/local_addrs.hpp"
#include "daemon/startup/node_admin_wiring.hpp"
#include "daemon/startup/startup_config.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/clock.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// What the supervision of sessions reaches of the server state.
std::shared_ptr<const session_supervision::SupervisionServices> supervision_services(const std::shared_ptr<ServerState>& state) {
  auto supervision = std::make_shared<session_supervision::SupervisionServices>();
  supervision->sessions = state->sessions;
  supervision->blocking = state->blocking;
  supervision->session_loop = state->session_loop;
  // The callback holds the broadcasters themselves and not the server state, and without them a
  // new session is simply not announced.
  supervision->announce = [broadcasts = state->broadcasts](const SessionInfo& info) {
    if (broadcasts) broadcasts->session_created.send(info);
  };
  // The id is read once. A node without a cluster leaves it unset.
  if (state->sessions)
    if (auto cluster = state->sessions->cluster()) supervision->node_id = cluster->local_node_id();
  supervision->db = state->db;
  // Addresses are detected anew at each call, so a network change after start-up shows up in the
  // next answer.
  supervision->local_addresses = [] { return detect_local_addresses(system_address_sources(), false); };
  return supervision;
}

// What the session control requests reach of the server state.
// The node's default session user, read from the configuration at each request, so a reload
// applies to the next session. While none is configured, the user derived from the projects at
// start-up stands; one configured at start-up and removed since leaves none.
std::function<std::optional<std::string>()> default_session_user_reader(const ServerState& state) {
  // This is settled once, when the reader is made, and decides whether the derived user may ever
  // be used. Reading it from the live snapshot instead would bring the derived user back after a
  // configured one is removed.
  const bool configured_at_start =
      state.config && state.config->loaded && state.config->loaded->default_session_user.has_value();
  return [config = state.shared_config,
          derived = configured_at_start ? std::optional<std::string>() : state.default_session_user] {
    // Suppose nothing was configured at start-up and "dev" was derived. The reader gives "dev"
    // until a reload sets "ops", then "ops"; a reload to an empty string gives no user, and
    // removing the setting gives "dev" again. Had "ops" been configured at start-up, removing it
    // would give no user.
    auto snapshot = config ? config->snapshot() : nullptr;
    if (!snapshot) return derived;
    const auto& configured = snapshot->default_session_user;
    if (!configured) return derived;
    if (configured->empty()) return std::optional<std::string>();  // an empty value clears it
    return configured;
  };
}

std::shared_ptr<const session_control::ControlServices> control_services(
    const std::shared_ptr<ServerState>& state, std::shared_ptr<const session_supervision::SupervisionServices> supervision,
    std::shared_ptr<const project::ProjectServices> projects, std::shared_ptr<server::PeerForwarder> cluster) {
  auto control = std::make_shared<session_control::ControlServices>();
  control->owner_routing.cluster = std::move(cluster);
  // The session manager is held weakly here, so this callback alone doesn't keep it alive. An
  // unknown session, a vanished manager or missing project services all give no message, and the
  // project's activity is left as it was.
  control->touch_project_activity = [sessions = std::weak_ptr(state->sessions),
                            projects = std::move(projects)](const Uuid& session_id) -> std::optional<ServerMessage> {
    auto manager = sessions.lock();
    auto session = manager && projects ? manager->find_session(session_id) : nullptr;
    if (!session) return std::nullopt;
    return project::touch_project_last_active(*projects, session->info().project_id, Timestamp::now());
  };
  control->sessions = state->sessions;
  control->blocking = state->blocking;
  control->session_loop = state->session_loop;
  control->audit = state->audit_log;
  // The table is keyed by the id's text form, hence to_string. The row is returned as a copy, so
  // the caller reads it after the lock is released and later edits to the table don't reach it.
  control->find_project = [projects = state->projects,
                           lock = state->projects_lock](const Uuid& id) -> std::optional<db::ProjectRow> {
    if (!projects) return std::nullopt;
    std::shared_lock guard(*lock);
    auto it = projects->find(id.to_string());
    if (it == projects->end()) return std::nullopt;
    return it->second;
  };
  // The reader itself is stored, not its present value, so each new session asks for the user
  // again.
  control->default_session_user = default_session_user_reader(*state);
  control->session_killed = [broadcasts = state->broadcasts](const Uuid& id) {
    if (broadcasts) broadcasts->session_killed.send(id);
  };
  control->session_created = [broadcasts = state->broadcasts](const SessionInfo& info) {
    if (broadcasts) broadcasts->session_created.send(info);
  };
  // The creation request and its tags are bundled with the restart policy, giving the supervision
  // what it would need to start the same session again. The closure shares ownership of the
  // supervision record, so that lives at least as long as the control services.
  control->watch_new_session = [supervision](const session::CreateSessionRequest& create,
                                             const std::vector<std::string>& tags,
                                             const std::optional<RestartPolicy>& restart) {
    return session_supervision::prepare_new_session_watch(supervision, restart, {.request = create, .tags = tags});
  };
  return control;
}

// What the session process requests reach of the server state.
std::shared_ptr<const session_process::ProcessServices> process_services(const std::shared_ptr<ServerState>& state) {
  // Session processes announce new sessions on the same channel as the control and supervision
  // records, so clients learn of them in the same way whichever request started them.
  auto process = std::make_shared<session_process::ProcessServices>();
  process->sessions = state->sessions;
  process->blocking = state->blocking;
  process->audit = state->audit_log;
  process->session_created = [broadcasts = state->broadcasts](const SessionInfo& info) {
    if (broadcasts) broadcasts->session_created.send(info);
  };
  return process;
}

// What the session file requests reach of the server state.
std::shared_ptr<const session_files::FileServices> file_services(const std::shared_ptr<ServerState>& state) {
  auto files = std::make_shared<session_files::FileServices>();
  files->sessions = state->sessions;
  files->blocking = state->blocking;
  // The folder is asked for at each use instead of once at start-up, so ensure_data_dir runs again
  // for every request that needs it.
  files->data_dir = [] { return ensure_data_dir(); };
  return files;
}

// What the project and node file requests reach: the stored projects' folders (a project held
// by another node is not found here), this node's label and the data directory.
std::shared_ptr<const files::FilesServices> file_access_services(const std::shared_ptr<ServerState>& state) {
  auto access = std::make_shared<files::FilesServices>();
  access->blocking = state->blocking;
  access->data_dir = [] { return ensure_data_dir(); };
  // Gives a folder only for a project this node can open itself. An unknown id or an empty
  // working_dir gives nothing, so the caller can't tell these cases apart from a project on
  // another node.
  access->project_location = [projects = state->projects, lock = state->projects_lock,
                              config = state->shared_config](const Uuid& id) -> std::optional<std::filesystem::path> {
    if (!projects) return std::nullopt;
    std::shared_lock guard(*lock);
    auto it = projects->find(id.to_string());
    if (it == projects->end() || it->second.working_dir.empty()) return std::nullopt;
    const auto here = config ? cluster_node_id(*config->snapshot()) : std::nullopt;
    // A project is turned away only when both ids are known and differ. With here "A", a row
    // marked "B" is refused, while a row marked "A", one with an empty id and one with none are
    // accepted. If this node has no id, every row with a folder is accepted.
    if (it->second.node_id && !it->second.node_id->empty() && here && *it->second.node_id != *here) return std::nullopt;
    return std::filesystem::path(it->second.working_dir);
  };
  // This build always runs alone (no cluster mode is entered), so replies say "standalone"
  // even though the configuration carries a generated node id.
  access->node_label = [] { return std::string("standalone"); };
  access->list_folder = [config = state->shared_config](const std::optional<std::string>& path) {
    // Without a shared configuration a default-constructed one stands in, so browsing works with
    // the built-in settings. A missing path, an empty one and "." all mean the default browse
    // folder; anything else goes through expand_home.
    auto now = config ? config->snapshot() : std::make_shared<const config::DaemonConfig>();
    if (!path || path->empty() || *path == ".") return node_admin::default_browse_dir(*now);
    return node_admin::expand_home(*now, *path);
  };
  return access;
}

// What the node administration requests reach of the server state.
std::shared_ptr<const node_admin::NodeAdminServices> node_admin_services(const std::shared_ptr<ServerState>& state,
                                                                         std::shared_ptr<server::PeerForwarder> cluster) {
  auto admin = std::make_shared<node_admin::NodeAdminServices>();
  admin->cluster = std::move(cluster);
  admin->host_metrics = state->host_metrics;
  admin->config = state->shared_config;
  if (state->identity) admin->identity_hex = state->identity->hex();
  // The section comes from the caller and the lock state from the authentication services,
  // compared at the present time in milliseconds since the epoch. Without those services a fresh
  // PairingLock is passed, which stands for no recorded lock state.
  admin->pairing_status = [auth = state->auth](const std::optional<config::PairingSection>& section) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch());
    if (!auth || !auth->pairing_lock) return pairing_status(section, PairingLock{}, now.count());
    return pairing_status(section, *auth->pairing_lock, now.count());
  };
  admin->host_name = node_admin::system_host_name;
  admin->host = node_admin::system_node_host;
  // Both facts are read under one shared hold of the mutex, so a writer that updates them together
  // under that mutex can't be caught halfway. Without program facts the view is empty.
  admin->programs = [programs = state->programs]() -> node_admin::ProgramFactsView {
    if (!programs) return {};
    std::shared_lock lock(programs->mutex);
    return {.daemon_hash = programs->daemon_hash, .cli_version = programs->cli_version};
  };
  if (state->auth) admin->build_date = state->auth->build_date;
  // The callback stays empty when the node has no update service, so a caller has to test it
  // first. Otherwise it asks the live update state at each call.
  if (state->node_update) admin->update_in_progress = [updates = state->node_update->state] { return updates->is_update_in_progress(); };
  // The store lives in the data folder.
  if (state->db) admin->data_dir = std::filesystem::path(state->db->path()).parent_path();
  admin->blocking = state->blocking;
  // The record is passed while it can still be changed; it turns const on return, so all callbacks
  // must be in place by then.
  wire_node_admin_actions(*admin, state);
  return admin;
}

// What the change-history requests reach of the server state. A restored configuration is
// applied the way a restart request is: the run ends and the console daemon starts anew.
std::shared_ptr<const change_history::ChangeHistoryServices> change_history_services(
    const std::shared_ptr<ServerState>& state) {
  auto s = std::make_shared<change_history::ChangeHistoryServices>();
  s->db = state->db;
  s->config = state->shared_config;
  if (state->config) s->config_path = state->config->config_path;
  if (state->db) s->data_dir = std::filesystem::path(state->db->path()).parent_path();
  // This replaces the row in memory only, adding it if the id is new. The exclusive lock keeps it
  // apart from the readers above, which copy rows under the shared one.
  s->put_project = [projects = state->projects, lock = state->projects_lock](const db::ProjectRow& row) {
    if (!projects) return;
    std::unique_lock guard(*lock);
    projects->insert_or_assign(row.id, row);
  };
  // The restart flag is stored before the trigger fires, so code woken by the shutdown already
  // finds it set. In the other order a shutdown could run to its end as a plain stop.
  s->restart_daemon = [restart = state->restart_requested, trigger = state->shutdown_trigger] {
    if (restart) restart->store(true);
    if (trigger) trigger->fire();
  };
  s->restart_executor = state->session_loop;
  s->blocking = state->blocking;
  return s;
}

// What the project record requests reach of the server state.
// What the agent document requests read of the node, taken afresh for each request.
namespace {

// Collects one request's view of the node by value. The settings all come from a single snapshot,
// so a reload halfway through can't mix old and new values.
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
    // Any other mode, and a missing configuration too, leaves the manual flag off unless the
    // context's own default says otherwise.
    ctx.manual_sync = settings->knowledge.agent_sync == AgentSyncMode::Manual;
  }
  ctx.node_name = settings && settings->display_name ? *settings->display_name : platform::read_host_identity().hostname.value_or("this node");
  // The two tables are alternatives and are never merged: while the cluster node is up, a project
  // found only in the local map is not listed.
  if (state.cluster_node) {
    // In a cluster the project table is the replicated one.
    for (const auto& [id, project] : state.cluster_node->state().projects_snapshot()) ctx.projects.push_back(project::to_row(project));
  } else if (state.projects && state.projects_lock) {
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
  // Holding the state weakly avoids tying its lifetime to the request services. The captured
  // node_id serves as the fallback for a node without a cluster.
  s->capture_agent_request_context = [weak = std::weak_ptr<ServerState>(state), node_id] {
    auto state = weak.lock();
    if (!state) return agent_config_files::AgentConfigContext{.node_id = node_id};
    // Once the cluster node is up its id and project table hold, for clients and peers alike.
    if (state->cluster_node) return agent_config_context_for_node(*state);
    return agent_config_context(*state, node_id);
  };
  return s;
}

// The agents argument may be null, which only empties the list of agent folders. The record shares
// the project map, its lock and the store with the rest of the daemon, so changes made through it
// are visible elsewhere at once.
std::shared_ptr<const project::ProjectServices> project_services(const std::shared_ptr<ServerState>& state,
                                                                 std::shared_ptr<const agent::AgentServices> agents) {
  auto s = std::make_shared<project::ProjectServices>();
  // An import never offers the node's own agent folders: the common folder and the named
  // workspaces' folder of the account agents run as.
  s->agent_folders = [agents]() -> std::vector<Result<std::filesystem::path>> {
    std::vector<Result<std::filesystem::path>> folders;
    if (!agents) return folders;
    const auto& account = agents->default_run_as;
    // An empty default_agent_dir counts as unset; taken literally it would yield an empty path.
    // The home lookup is for the account agents run as, which may differ from the daemon's own.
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
  // Whether after is null decides the action, the name and the summary together, so a caller
  // recording an edit must pass the new version, or the change is filed as a deletion.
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
  // These callbacks exist only in a cluster. They keep the cluster node alive through their
  // captures and send the full project for a change but just the id for a removal.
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
    // Listing first and killing afterwards keeps the loop off the session list while a kill is
    // suspended. The sessions end one after another, so the wait grows with their number, and
    // without a manager or a blocking pool the result is empty.
    std::vector<Uuid> ended;
    if (!sessions || !blocking) co_return ended;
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
  // The projects record is dereferenced right away and must not be null. The callbacks below share
  // ownership of it, so it outlives them.
  auto s = std::make_shared<git::GitServices>();
  s->blocking = state->blocking;
  s->db = state->db;
  if (projects->node_id) s->node_key = projects->node_id->to_string();
  s->node_id = projects->node_id;
  s->default_session_user = default_session_user_reader(*state);
  // The copies of node_key and the user reader are taken now, so both fields have to be filled
  // before this point. The key stays fixed, while the reader still follows later configuration
  // changes.
  s->find_project_folder = [projects, node_key = s->node_key,
                     fallback = s->default_session_user](const Uuid& id) -> std::optional<git::ProjectFolder> {
    auto row = project::find_project(*projects, id);
    if (!row) return std::nullopt;
    // With node_key set and no account in the row, a configured default user "dev" makes run_as
    // "dev"; without node_key it stays empty and the default isn't consulted.
    git::ProjectFolder folder{row->working_dir, session::project_run_as_user(*row, node_key), std::nullopt};
    // A clustered node runs a project that names no account as its default session user.
    if (node_key && !folder.run_as) folder.run_as = fallback();
    if (row->node_id)
      if (auto node = Uuid::parse(*row->node_id)) folder.node_id = *node;
    return folder;
  };
  s->normalize_repo_link = [](const ProjectRepoLink& link) { return project::parse_repository_slug(link); };
  // The closure owns the captured projects, and the coroutine reaches them through the closure, so
  // this record must stay alive until the creation has finished.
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
