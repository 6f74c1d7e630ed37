/*
 * Builds the services object the agent engine works through and, after a restart, resumes the
 * turns left open. Most of its fields are functions that close over parts of the server state, so
 * the agent layer reaches projects, notes, the factory and the cluster without depending on the
 * start-up code. Functions that need the whole state hold it weakly and look it up at each call,
 * which also lets them see what start-up adds later, such as the cluster node. The object is
 * filled here and handed out as const; continue_agent_turns then runs on it.
 */
#include "daemon/startup/agents/engine.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>


#include "daemon/agent/workspace/folder_sources.hpp"
#include "daemon/agent/programs/login_watch.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/turns/idle_notices.hpp"
#include "daemon/agent/turns/restart_continue.hpp"
#include "daemon/agent/workspace/sync/fetches.hpp"
#include "daemon/agent/workspace/sync/file_fetch.hpp"
#include "daemon/agent/workspace/sync/watch.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "daemon/notes/handlers/resolved_vault.hpp"
#include "daemon/session_files/staging.hpp"
#include "daemon/shell_commands/shell_transcript.hpp"
#include "daemon/startup/cluster/agents.hpp"
#include "daemon/startup/agents/shell.hpp"
#include "util/platform/programs/lookup.hpp"
#include "daemon/startup/agents/unified_migration.hpp"
#include "daemon/cluster_bridge/sessions/session_cluster.hpp"
#include "daemon/project/handlers.hpp"
#include "protocol/peer_message/replication_projects.hpp"
#include "util/run_blocking.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

namespace {

// Looks the name up under both prefixes, WENDRO_ first. With WENDRO_TLS=false and ZAPH_TLS=true
// the result is "false". A variable that is set but empty counts as found, so it also hides the
// one with the second prefix.
std::optional<std::string> env_value(const std::map<std::string, std::string>& env, const std::string& name) {
  for (const auto& prefix : {"WENDRO_", "ZAPH_"})
    if (auto found = env.find(prefix + name); found != env.end()) return found->second;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const agent::AgentServices> make_agent_services(const std::shared_ptr<ServerState>& state,
                                                                const config::DaemonConfig& settings,
                                                                std::optional<std::filesystem::path> config_dir,
                                                                bool in_cluster) {
  // Stays mutable only inside this function: the fields must be set before the return, since
  // callers get a pointer to const.
  auto s = std::make_shared<agent::AgentServices>();
  s->db = state->db;
  s->sessions = state->sessions;
  s->config_dir = std::move(config_dir);
  // Agent sessions' sign-in prompts and authentication failures reach clients.
  if (state->sessions) agent::install_agent_login_watchers(state->sessions, state->session_loop);
  s->blocking = state->blocking;
  s->loop = state->session_loop;
  // Held weakly so that the services do not keep the channels alive; once they are gone, a
  // published message is dropped without an error.
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  s->publish = [broadcasts](const ServerMessage& message) {
    if (auto b = broadcasts.lock()) b->agent_events.send(to_value(message));
  };
  // Empty when there is no cluster section or when it names no node id.
  const auto node_id = settings.cluster && settings.cluster->node_id
                           ? std::optional<std::string>(settings.cluster->node_id->to_string())
                           : std::nullopt;
  s->messages = std::make_shared<agent::AgentMessageTables>();
  s->shell_results = shell_commands::render_shell_results;
  // An idle agent is announced to clients first, then its waiting messages are released, and the
  // notifier runs last. The message tables are the same object as s->messages, so whatever was
  // queued there is seen here. A notice without an agent id skips the tables but still reaches
  // clients and the notifier.
  s->agent_idle = [broadcasts, notify = agent::agent_idle_notifier(state->db, state->blocking, node_id),
                   messages = s->messages](const server_message::AgentIdle& notice) {
    if (auto b = broadcasts.lock()) b->agent_events.send(to_value(ServerMessage::make(notice)));
    // Waiting messages and idle watches of the agent go next.
    if (notice.agent_id) messages->agent_went_idle(*notice.agent_id);
    notify(notice);
  };
  const auto agents = settings.agents;
  const auto claude_bin = settings.claude_bin;
  // The program set for the provider under agents wins. Claude alone has a second setting,
  // claude_bin, before the plain name. For example, with agents->claude.bin empty and claude_bin
  // "/opt/claude", the result is "/opt/claude"; with both empty it is "claude". The settings are
  // copied, so the function does not depend on the caller's config object.
  s->program = [agents, claude_bin](AgentProvider provider) -> std::string {
    switch (provider) {
      case AgentProvider::Claude:
        if (agents && !agents->claude.bin.empty()) return agents->claude.bin;
        return claude_bin.empty() ? std::string("claude") : claude_bin;
      case AgentProvider::Codex: return agents && !agents->codex.bin.empty() ? agents->codex.bin : std::string("codex");
      case AgentProvider::OpenCode: return agents && !agents->opencode.bin.empty() ? agents->opencode.bin : std::string("opencode");
      // No program stands behind this provider, so callers get an empty name.
      case AgentProvider::OpenRouter: return std::string();
    }
    // Reached only by a value outside the enumerators above.
    return std::string();
  };
  s->default_agent_dir = settings.default_agent_dir;
  s->agent_workspaces_dir = settings.agent_workspaces_dir;
  // Set from the configuration alone, while cluster_member_node also needs in_cluster: a node id
  // may be configured on a daemon that does not start its cluster node.
  s->this_node = node_id;
  if (in_cluster) s->cluster_member_node = node_id;
  // The shared lock is held until the folder has been built from the map entry, so no reference
  // into the map leaves the function. An unknown id and a missing map both give none.
  s->project = [projects = state->projects, lock = state->projects_lock](const Uuid& id) -> std::optional<agent::ProjectFolder> {
    if (!projects || !lock) return std::nullopt;
    std::shared_lock guard(*lock);
    auto found = projects->find(id.to_string());
    if (found == projects->end()) return std::nullopt;
    return agent::project_folder_of(found->second);
  };
  s->projects = [projects = state->projects, lock = state->projects_lock]() {
    std::vector<agent::ProjectFolder> all;
    if (!projects || !lock) return all;
    std::shared_lock guard(*lock);
    for (const auto& [id, project] : *projects) all.push_back(agent::project_folder_of(project));
    return all;
  };
  // Read when an agent needs it, so a vault made or moved since the start is the one used.
  if (state->shared_config)
    s->notes_folder = [config = state->shared_config]() -> Result<std::filesystem::path> {
      auto vault = notes::resolve_request_vault(*config, std::nullopt);
      if (!vault) return std::unexpected(std::move(vault.error()));
      return std::move(vault->folder);
    };
  // The cluster node starts after these services: it is looked up when a project is made.
  s->store_new_project = [weak = std::weak_ptr<ServerState>(state)](const db::ProjectRow& row) -> Project {
    // The project is stored before it is gossiped, and peers get the value that storing returned.
    // If the server state is already gone, the row is only converted: nothing is stored or sent.
    auto live = weak.lock();
    if (!live) return project::to_project(row);
    auto project = persist_project_row(*live, row, true);
    if (live->cluster_node) cluster_bridge::gossip(live->cluster_node, PeerMessage::make(peer_message::ProjectUpserted{project}));
    return project;
  };
  // The factory's own rules check, which the agent layer cannot name.
  s->factory_rules = [](std::string_view text) -> std::optional<std::string> {
    // The result is the reason for refusal, so none means the text passed the check.
    if (auto checked = factory::check_rules_text(text); !checked) return checked.error().to_string();
    return std::nullopt;
  };
  // The guard holds the state weakly and answers none when the state is gone or has no factory,
  // which leaves typing open.
  s->typing_block_reason = factory_typing_guard(state);
  s->default_run_as = state->default_session_user;
  s->config_env = settings.env;
  if (state->sessions) {
    const auto& env = state->sessions->settings().base_env;
    s->daemon_socket = env_value(env, "DAEMON_SOCKET").value_or("");
    // Only the exact text "true" turns this on; "1", "TRUE" or a missing variable leave it off.
    s->tool_server_tls = env_value(env, "TLS") == std::optional<std::string>("true");
  }
  s->cli = platform::find_cli_exe();  // the agents' tool server
  if (state->db) {
    // The data folder is the one the database file lies in. Without a database neither this nor
    // staged_upload is set, so users of that function must test it first.
    s->data_dir = std::filesystem::path(state->db->path()).parent_path();
    // Uploads are staged where the upload requests put them.
    s->staged_upload = [](const Uuid& id) -> Result<std::filesystem::path> {
      auto dir = ensure_data_dir();
      if (!dir) return std::unexpected(std::move(dir.error()));
      auto staged = session_files::resolve_uploaded_file(*dir, id);
      if (!staged) return std::unexpected(std::move(staged.error()));
      return std::move(staged->path);
    };
  }
  // True only when the daemon's effective user is root, so that agents are not run under that
  // account.
  s->refuse_own_account = ::geteuid() == 0;
  // A null `after` means the workspace was deleted. The note takes its id and name from `before`,
  // which exists in both cases.
  s->record_workspace_change = [db = state->db](const AgentWorkspaceRecord& before, const AgentWorkspaceRecord* after) {
    const change_history::ChangeNote note{.kind = ChangeKind::AgentWorkspace,
                                          .action = after ? ChangeAction::Updated : ChangeAction::Deleted,
                                          .target_id = before.id.to_string(),
                                          .target_name = before.name,
                                          .actor = "user",
                                          .summary = after ? "edited" : "deleted"};
    change_history::record_change_history(db.get(), note, &before, after);
  };
  // Must come before the test of fetch_workspace_files below, which keeps a function that is
  // already set by then.
  bind_agent_gossip(*s, state);
  // Attachments of other nodes are read through the cluster node once it is up.
  std::weak_ptr<ServerState> weak_state = state;
  // Gives null until the cluster node is up, so callers must test the result at each call and not
  // keep an early null.
  s->peers = [weak_state]() -> std::shared_ptr<server::PeerForwarder> {
    auto live = weak_state.lock();
    if (!live || !live->cluster_node || !live->sessions) return nullptr;
    return std::make_shared<cluster_bridge::ClusterForwarder>(live->cluster_node, live->sessions);
  };
  // Workspace files a peer's copy listed are brought from the peers, one fetch task per agent,
  // unless the cluster's own wiring set this already.
  auto self = std::make_shared<std::weak_ptr<const agent::AgentServices>>();
  if (!s->fetch_workspace_files) {
    // The services own this function, so it reaches them through a weak pointer; a strong one
    // would form a cycle and they would never be freed. That pointer is filled just before the
    // return, and a call before then does nothing. The table of fetches is made once and shared by
    // the calls, which lets start_workspace_fetch see earlier ones.
    s->fetch_workspace_files = [self, fetches = std::make_shared<agent::WorkspaceFetches>()](const Uuid& agent_id) {
      auto services = self->lock();
      auto forwarder = services && services->peers ? services->peers() : nullptr;
      if (!forwarder) return;
      auto hooks = std::make_shared<agent::WorkspaceFetchHooks>();
      // The forwarder is captured by value, because the hooks go on to the fetch and may be used
      // after this call has returned.
      hooks->linked_peers = [forwarder] {
        std::vector<std::string> ids;
        for (const auto& peer : forwarder->linked_peers()) ids.push_back(peer.to_string());
        return ids;
      };
      hooks->transfer = agent::workspace_file_transfer(services, forwarder);
      agent::start_workspace_fetch(services, fetches, std::move(hooks), agent_id);
    };
  }
#ifdef WENDRO_TEST_HOOKS
  // Test machines run their daemons as root with no other account to run agents as.
  if (std::getenv("WENDRO_TEST_AGENTS_AS_DAEMON")) s->refuse_own_account = false;
#endif
  *self = s;
  return s;
}

boost::asio::awaitable<void> continue_agent_turns(const std::shared_ptr<const agent::AgentServices>& services,
                                                  const std::set<std::string>& had_session,
                                                  const std::optional<Uuid>& this_node) {
  static const Log log("wendro_daemon::server::agent_handlers");
  // The database scan runs on the blocking pool to keep the loop free. Its lambda captures by
  // reference, which holds because this coroutine stays suspended, with its frame intact, until
  // the scan ends.
  auto found = co_await run_blocking(*services->blocking,
                                     [&] { return agent::find_open_agent_turns(*services, had_session, this_node); });
  // Called before the result is looked at, so the scan is marked as done even when it failed.
  services->tables->restart_scan_done();
  if (!found) {
    log.warn("failed to find the agent turns left open by the restart", {kv("error", found.error().to_string())});
    co_return;
  }
#ifdef WENDRO_TEST_HOOKS
  // Tests hold the continuations until the file named here exists (at most a minute), so that
  // a message sent after the restart reaches the daemon before them on a loaded machine too.
  if (const char* hold = std::getenv("WENDRO_TEST_HOLD_RESTART_CONTINUATIONS")) {
    const std::filesystem::path released(hold);
    const Clock::Duration step = std::chrono::milliseconds(50);
    // 1200 tries of 50 ms make the one minute; the wait suspends the coroutine and does not block
    // the loop.
    for (int tries = 0; tries < 1200 && !std::filesystem::exists(released); ++tries) co_await services->clock->wait_for(step);
  }
#endif
  agent::start_restart_continuations(services, std::move(*found));
  // Every shared workspace folder is watched again.
  agent::watch_all_shared_agent_workspaces(services);
}

}  // namespace wendro::daemon
