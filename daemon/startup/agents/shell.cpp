#include "daemon/startup/agents/shell.hpp"

#include "daemon/agent/workspace/folder_sources.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/runs/typing_guard.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

std::optional<std::string> agent_typing_block_reason(const ServerState& state, const Uuid& agent_id) {
  if (!state.factory) return std::nullopt;
  return factory::typing_block_reason(*state.factory, agent_id);
}

std::function<std::optional<std::string>(const Uuid& agent_id)> factory_typing_guard(std::weak_ptr<ServerState> state) {
  return [state = std::move(state)](const Uuid& agent_id) -> std::optional<std::string> {
    auto st = state.lock();
    return st ? agent_typing_block_reason(*st, agent_id) : std::nullopt;
  };
}

std::shared_ptr<const shell_commands::AgentShellServices> agent_shell_services(const std::shared_ptr<ServerState>& state) {
  auto services = std::make_shared<shell_commands::AgentShellServices>();
  std::weak_ptr<SessionManager> sessions = state->sessions;
  std::weak_ptr<ServerState> weak_agents = state;
  services->find_agent = [sessions, db = state->db, weak_agents](const Uuid& id) -> Result<shell_commands::AgentShellTarget> {
    // A stored agent runs its commands in its folder, as the account it runs as: its own, else
    // the one its project has on this node.
    if (db) {
      auto row = db::load_agent(*db, id.to_string());
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row) {
        std::optional<std::string> run_as = (*row)->run_as_user;
        if (!run_as)
          if (auto st = weak_agents.lock(); st && st->agents) run_as = agent::agent_run_as_user(*st->agents, id);
        return shell_commands::AgentShellTarget{.workspace_dir = (*row)->workspace_dir,
                                                .run_as_user = std::move(run_as),
                                                .assistant = (*row)->workspace_kind == AgentWorkspaceKind::Assistant};
      }
    }
    auto manager = sessions.lock();
    auto session = manager ? manager->find_session(id) : nullptr;
    if (!session) return failf("agent {} not found", id.to_string());
    const SessionInfo info = session->info();
    return shell_commands::AgentShellTarget{.workspace_dir = info.working_dir, .run_as_user = info.run_as_user};
  };
  services->publish = [broadcasts = state->broadcasts](const ServerMessage& frame) {
    if (broadcasts) broadcasts->agent_events.send(to_value(frame));
  };
  // In a cluster every node's clients watch the run: the frame travels as a live-only line of
  // the agent's transcript, which no node stores.
  services->gossip = [weak = std::weak_ptr<ServerState>(state)](const Uuid& agent_id, const ServerMessage& frame) {
    auto st = weak.lock();
    if (!st || !st->agents || !st->agents->gossip_line) return;
    const AgentTranscriptEntry entry{.id = Uuid::v4(), .recorded_at = Timestamp::now(), .line = to_json(frame)};
    st->agents->gossip_line(agent_id, entry, std::nullopt);
  };
  // A run's command and result go into the agent's transcript, for clients and the agent's next
  // turn; a session that is no stored agent keeps none.
  std::weak_ptr<ServerState> weak_state = state;
  services->record = [weak_state](const Uuid& agent_id, std::string line) -> Result<void> {
    auto st = weak_state.lock();
    if (!st || !st->agents || !st->db) return {};
    auto row = db::load_agent(*st->db, agent_id.to_string());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    auto stored = agent::append_transcript_line(*st->agents, agent_id, std::move(line));
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
  };
  services->typing_block_reason = factory_typing_guard(weak_state);
  services->shell = session::platform_default_shell();
  if (state->sessions) services->base_env = state->sessions->settings().base_env;
  services->audit = state->audit_log;
  services->blocking = state->blocking;
  return services;
}

}  // namespace wendro::daemon
