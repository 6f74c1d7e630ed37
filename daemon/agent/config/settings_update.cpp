#include "daemon/agent/config/settings_update.hpp"

#include "daemon/agent/config/pin_rules.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// A Claude program that runs in the session now and takes control requests.
bool live_claude_program(const AgentServices& s, const std::optional<std::string>& session_id) {
  if (!session_id) return false;
  auto sid = Uuid::parse(*session_id);
  if (!sid) return false;
  auto session = s.sessions->find_session(*sid);
  if (!session) return false;
  const auto info = session->info();
  if (info.mode != SessionMode::Sdk || info.provider != AgentProvider::Claude) return false;
  auto process = session->with_state([](session::SessionState& st) { return std::dynamic_pointer_cast<session::SdkProcess>(st.backend); });
  return process && !process->exited();
}

db::AgentSettingsRow settings_row(const AgentSettings& s) {
  return db::AgentSettingsRow{.pinned_node_id = optional_id_text(s.pinned_node_id),
                              .model = s.model,
                              .permission_mode = s.permission_mode,
                              .effort = s.effort,
                              .mcp_servers = s.mcp_servers,
                              .run_as_user = s.run_as_user,
                              .accept_agent_messages = s.accept_agent_messages};
}

}  // namespace

bool runtime_settings_equal(const db::AgentInfoRow& a, const db::AgentInfoRow& b) {
  return a.model == b.model && a.permission_mode == b.permission_mode && a.effort == b.effort &&
         a.mcp_servers == b.mcp_servers && a.run_as_user == b.run_as_user;
}

asio::awaitable<Result<void>> stop_agent_runtime(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  s.tables->abort_capture(agent_id);
  // The folder may move: its watcher comes back with the agent's next opening.
  s.workspace_watchers->stop(agent_id);
  auto loaded = co_await run_blocking(pool, [&] { return db::load_agent(*s.db, agent_id.to_string()); });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return Result<void>{};
  const auto agent = std::move(**loaded);
  if (agent.session_id) {
    if (auto sid = Uuid::parse(*agent.session_id); sid && s.sessions->find_session(*sid))
      co_await session::kill_local_session(*s.sessions, *sid, pool, s.db);
  }
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    if (agent.session_id) {
      auto tasks = db::load_agent_background_tasks(*s.db, agent_id, agent.provider);
      if (!tasks) return std::unexpected(std::move(tasks.error()));
      if (!tasks->empty())
        if (auto r = append_transcript_line(s, agent_id, std::string(db::kBackgroundTasksEndedLine)); !r)
          return std::unexpected(std::move(r.error()));
    }
    auto cleared = db::set_agent_session(*s.db, agent.id, std::nullopt);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return {};
  });
}

asio::awaitable<Result<std::optional<db::AgentInfoRow>>> switch_agent_settings(const ServicesHandle& services,
                                                                                   const db::AgentInfoRow& agent,
                                                                                   const db::AgentInfoRow& baseline) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  using Out = Result<std::optional<db::AgentInfoRow>>;
  if (!agent.session_id) co_return Out{std::nullopt};
  const auto sid = Uuid::parse(*agent.session_id);
  if (!sid || !s.sessions->find_session(*sid)) co_return Out{std::nullopt};
  const auto agent_id = *Uuid::parse(agent.id);

  // Only the model and the permission mode switch live, and only to a value.
  const bool only_live = agent.effort == baseline.effort && agent.mcp_servers == baseline.mcp_servers &&
                         agent.run_as_user == baseline.run_as_user &&
                         (agent.model == baseline.model || agent.model) &&
                         (agent.permission_mode == baseline.permission_mode || agent.permission_mode);
  if (only_live && live_claude_program(s, agent.session_id)) {
    auto switched = co_await run_blocking(pool, [&]() -> Result<void> {
      if (agent.model != baseline.model)
        if (auto r = session::send_sdk_control(*s.sessions, *sid, json::Object{{"model", *agent.model}, {"subtype", "set_model"}}); !r)
          return r;
      const auto mode = effective_permission_mode(agent);
      if (agent.permission_mode != baseline.permission_mode && mode)
        if (auto r = session::send_sdk_control(*s.sessions, *sid, json::Object{{"mode", *mode}, {"subtype", "set_permission_mode"}}); !r)
          return r;
      return {};
    });
    if (switched) {
      s.manage->snapshots.forget(agent.id);
      broadcast_agent(s, agent);
      co_return Out{std::nullopt};
    }
    agent_log().warn("agent could not switch settings live, restarting it",
                     {kv("agent_id", agent.id), kv("error", switched.error().to_string())});
  } else {
    agent_log().warn("agent could not switch settings live, restarting it", {kv("agent_id", agent.id)});
  }

  // A restart: the capture goes first so that its own closing never races this one.
  s.tables->abort_capture(agent_id);
  co_await session::kill_local_session(*s.sessions, *sid, pool, s.db);
  co_return co_await run_blocking(pool, [&]() -> Out {
    if (auto r = close_open_turn(s, agent_id, agent.provider, kSettingsRestartText); !r) return std::unexpected(std::move(r.error()));
    auto cleared = db::set_agent_session(*s.db, agent.id, std::nullopt);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    if (!*cleared) return failf("agent {} not found", agent.id);
    s.manage->snapshots.forget(agent.id);
    return std::optional<db::AgentInfoRow>(std::move(**cleared));
  });
}

asio::awaitable<Result<void>> handle_update_agent_settings(const ServicesHandle& services,
                                                           const client_message::UpdateAgentSettings& request) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  const auto& wanted = request.settings;
  const auto agent_id = request.agent_id;
  auto loaded = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const auto stored = std::move(*loaded);

  if (auto r = validate_agent_effort(stored.provider, wanted.effort); !r) co_return r;
  if (wanted.run_as_user != stored.run_as_user && wanted.run_as_user) {
    auto checked = check_agent_run_as_user(wanted.run_as_user, false);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    if (!*checked || !platform::OsUsers::current().find(**checked))
      co_return failf("run-as user '{}' does not exist on {}. Pick a user that exists on this node", *wanted.run_as_user,
                      platform::read_host_identity().hostname.value_or("this node"));
  }

  // The running cluster: this node's id and the peers with a live link now; none alone.
  const auto peers = s.peers ? s.peers() : nullptr;
  const auto reach = PinReach::of(peers.get(), s.cluster_member_node);
  const auto reachable = [&](const std::string& node) {
    const auto id = Uuid::parse(node);
    return id && reach.reaches(*id);
  };
  const auto new_pin = optional_id_text(wanted.pinned_node_id);
  const bool pin_changed = new_pin != stored.pinned_node_id;
  if (pin_changed) {
    // Only removing a pin counts the old node's absence; a standalone node reaches no other.
    const bool old_node_unavailable = stored.pinned_node_id && !new_pin && !reachable(*stored.pinned_node_id);
    if (stored.activity.is_working && !old_node_unavailable) co_return fail(std::string(kPinBusyText));
    if (wanted.pinned_node_id) {
      if (auto allowed = check_new_pin(reach, *wanted.pinned_node_id); !allowed) co_return allowed;
    }
    if (auto stopped = co_await stop_agent_runtime(services, agent_id); !stopped) co_return stopped;
    if (old_node_unavailable) {
      auto closed = co_await run_blocking(pool, [&] { return close_open_turn(s, agent_id, stored.provider, kPinNodeGoneText); });
      if (!closed) co_return closed;
    }
  }

  auto saved = co_await run_blocking(pool, [&]() -> Result<db::AgentInfoRow> {
    auto row = db::update_agent_settings(*s.db, stored.id, settings_row(wanted));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return failf("agent {} not found", stored.id);
    if (auto r = replicate_agent(s, agent_id); !r) return std::unexpected(std::move(r.error()));
    return std::move(**row);
  });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const auto reloaded = std::move(*saved);

  if (pin_changed) {
    broadcast_agent(s, reloaded);
    co_return Result<void>{};
  }
  if (stored.activity.is_working && stored.session_id) {
    // The running reply keeps the settings it started with; the next turn brings the change.
    s.manage->snapshots.remember_live_agent_settings(stored, *stored.session_id);
    broadcast_agent(s, reloaded);
    co_return Result<void>{};
  }
  const auto baseline = s.manage->snapshots.take_live_agent_settings(stored.id, stored.session_id).value_or(stored);
  if (runtime_settings_equal(baseline, reloaded)) {
    broadcast_agent(s, reloaded);
    co_return Result<void>{};
  }
  auto switched = co_await switch_agent_settings(services, reloaded, baseline);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  if (!*switched) {
    // No runtime ran, or it took the change live (and was announced then).
    if (!reloaded.session_id) broadcast_agent(s, reloaded);
    co_return Result<void>{};
  }
  // A settings change never takes over an agent another node runs.
  auto runtime = co_await ensure_agent_runtime(services, agent_id, true);
  if (!runtime) co_return std::unexpected(std::move(runtime.error()));
  broadcast_agent(s, *runtime);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> apply_pending_agent_settings(const ServicesHandle& services, const db::AgentInfoRow& agent) {
  // A reply in progress keeps its settings; the snapshot waits for the turn after it.
  if (agent.activity.is_working) co_return Result<void>{};
  const auto baseline = services->manage->snapshots.take_live_agent_settings(agent.id, agent.session_id);
  if (!baseline || runtime_settings_equal(*baseline, agent)) co_return Result<void>{};
  auto switched = co_await switch_agent_settings(services, agent, *baseline);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  // A stopped runtime starts again with the message's own runtime check.
  co_return Result<void>{};
}

asio::awaitable<Result<void>> sync_agent_settings(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto loaded = co_await run_blocking(*s.blocking, [&] { return load_agent_record(*s.db, agent_id); });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const auto agent = std::move(*loaded);
  co_return co_await apply_pending_agent_settings(services, agent);
}

}  // namespace wendro::daemon::agent
