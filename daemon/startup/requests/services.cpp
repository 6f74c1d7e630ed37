#include "daemon/startup/requests/services.hpp"

#include <filesystem>
#include <shared_mutex>

#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "daemon/node_admin/host/system_info.hpp"
#include "daemon/project/activity.hpp"
#include "daemon/session_supervision/layout_slot.hpp"
#include "daemon/startup/endpoints/local_addrs.hpp"
#include "daemon/startup/config.hpp"
#include "util/clock.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/session_control/control_services.hpp"
#include "daemon/session_files/file_services.hpp"
#include "daemon/session_process/process_services.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// What the supervision of sessions reaches of the server state.
std::shared_ptr<const session_supervision::SupervisionServices> supervision_services(const std::shared_ptr<ServerState>& state) {
  auto supervision = std::make_shared<session_supervision::SupervisionServices>();
  supervision->sessions = state->sessions;
  supervision->blocking = state->blocking;
  supervision->session_loop = state->session_loop;
  supervision->announce = [broadcasts = state->broadcasts](const SessionInfo& info) {
    if (broadcasts) broadcasts->session_created.send(info);
  };
  if (state->sessions)
    if (auto cluster = state->sessions->cluster()) supervision->node_id = cluster->local_node_id();
  supervision->db = state->db;
  supervision->local_addresses = [] { return detect_local_addresses(system_address_sources(), false); };
  return supervision;
}

// What the session control requests reach of the server state.
// The node's default session user, read from the configuration at each request, so a reload
// applies to the next session. While none is configured, the user derived from the projects at
// start-up stands; one configured at start-up and removed since leaves none.
std::function<std::optional<std::string>()> default_session_user_reader(const ServerState& state) {
  const bool configured_at_start =
      state.config && state.config->loaded && state.config->loaded->default_session_user.has_value();
  return [config = state.shared_config,
          derived = configured_at_start ? std::optional<std::string>() : state.default_session_user] {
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
  control->find_project = [projects = state->projects,
                           lock = state->projects_lock](const Uuid& id) -> std::optional<db::ProjectRow> {
    if (!projects) return std::nullopt;
    std::shared_lock guard(*lock);
    auto it = projects->find(id.to_string());
    if (it == projects->end()) return std::nullopt;
    return it->second;
  };
  control->default_session_user = default_session_user_reader(*state);
  control->agent_slot_changed = [weak = std::weak_ptr<ServerState>(state)](const db::AgentInfoRow& row) {
    auto live = weak.lock();
    if (!live || !live->agents) return;
    if (auto replicated = agent::replicate_agent(*live->agents, row.id); !replicated)
      start_log().warn("failed to hand the agent's layout slot to the peers",
                       {kv("agent_id", row.id), kv("error", replicated.error().to_string())});
    agent::broadcast_agent(*live->agents, row);
  };
  control->session_killed = [broadcasts = state->broadcasts](const Uuid& id) {
    if (broadcasts) broadcasts->session_killed.send(id);
  };
  control->session_created = [broadcasts = state->broadcasts](const SessionInfo& info) {
    if (broadcasts) broadcasts->session_created.send(info);
  };
  control->watch_new_session = [supervision](const session::CreateSessionRequest& create,
                                             const std::vector<std::string>& tags,
                                             const std::optional<RestartPolicy>& restart) {
    return session_supervision::prepare_new_session_watch(supervision, restart, {.request = create, .tags = tags});
  };
  return control;
}

// What the session process requests reach of the server state.
std::shared_ptr<const session_process::ProcessServices> process_services(const std::shared_ptr<ServerState>& state) {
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
  files->data_dir = [] { return ensure_data_dir(); };
  return files;
}

// What the project and node file requests reach: the stored projects' folders (a project held
// by another node is not found here), this node's label and the data directory.
std::shared_ptr<const files::FilesServices> file_access_services(const std::shared_ptr<ServerState>& state) {
  auto access = std::make_shared<files::FilesServices>();
  access->blocking = state->blocking;
  access->data_dir = [] { return ensure_data_dir(); };
  access->project_location = [projects = state->projects, lock = state->projects_lock,
                              config = state->shared_config](const Uuid& id) -> std::optional<std::filesystem::path> {
    if (!projects) return std::nullopt;
    std::shared_lock guard(*lock);
    auto it = projects->find(id.to_string());
    if (it == projects->end() || it->second.working_dir.empty()) return std::nullopt;
    const auto here = config ? cluster_node_id(*config->snapshot()) : std::nullopt;
    if (it->second.node_id && !it->second.node_id->empty() && here && *it->second.node_id != *here) return std::nullopt;
    return std::filesystem::path(it->second.working_dir);
  };
  // This build always runs alone (no cluster mode is entered), so replies say "standalone"
  // even though the configuration carries a generated node id.
  access->node_label = [] { return std::string("standalone"); };
  access->list_folder = [config = state->shared_config](const std::optional<std::string>& path) {
    auto now = config ? config->snapshot() : std::make_shared<const config::DaemonConfig>();
    if (!path || path->empty() || *path == ".") return node_admin::default_browse_dir(*now);
    return node_admin::expand_home(*now, *path);
  };
  return access;
}

}  // namespace wendro::daemon
