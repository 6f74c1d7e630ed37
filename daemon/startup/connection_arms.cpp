#include "daemon/startup/connection_arms.hpp"

#include "daemon/agent/agent_recovery.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/reports/report_requests.hpp"

#include "protocol/server_message/node_admin.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon {

namespace {

using server::ArmRules;
using server::broadcast_arm;

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

RemoteFlagState remote_state(const update::RemoteFlagState& s) {
  using Kind = update::RemoteFlagState::Kind;
  switch (s.kind) {
    case Kind::off: return {RemoteFlagState::Off{}};
    case Kind::beta: return {RemoteFlagState::Beta{}};
    case Kind::rollout: return {RemoteFlagState::Rollout{s.percent}};
    case Kind::on: return {RemoteFlagState::On{}};
  }
  return {RemoteFlagState::Off{}};
}

}  // namespace

ServerMessage feature_flags_message(const config::FeatureService& features) {
  auto snap = features.snapshot();
  server_message::FeatureFlags message;
  for (auto& r : snap.flags) {
    ResolvedFeature wire{std::move(r.id), r.enabled, r.source, std::nullopt};
    if (r.remote) wire.remote = remote_state(*r.remote);
    message.flags.push_back(std::move(wire));
  }
  message.cluster = ClusterFeatureConfig{snap.cluster.early_access, snap.cluster.overrides, snap.cluster.updated_at};
  return ServerMessage::make(std::move(message));
}

std::vector<server::BroadcastArm> connection_arms(const ServerState& state) {
  std::vector<server::BroadcastArm> arms;
  // A node without a cluster owns every session it lists, so the records go out as they are.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<SessionInfo>(
        state.broadcasts->session_created, ArmRules{.lag_text = "session_created broadcast lagged"},
        [](const SessionInfo& info) {
          static const log::Log log("wendro_daemon::server");
          log.info("ws: broadcasting SessionCreated to client", {log::kv("session_id", info.id.to_string())});
          return one(ServerMessage::make(server_message::SessionCreated{info}));
        }));
  }
  // A newer signed release, as the background check announces it.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<json::Value>(
        state.broadcasts->remote_update_available,
        ArmRules{.lag_text = "remote_update_available broadcast lagged", .audience = server::ArmAudience::admin_only},
        [](const json::Value& event) {
          auto message = read_server_message_value(event);
          return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
        }));
  }
  // Update outcomes go to the admins, who alone may start one.
  if (state.node_update) {
    arms.push_back(broadcast_arm<server_message::DaemonUpdateAck>(
        state.node_update->state->acks,
        ArmRules{.lag_text = "daemon_update_ack broadcast lagged", .audience = server::ArmAudience::admin_only},
        [](const server_message::DaemonUpdateAck& a) { return one(ServerMessage::make(a)); }));
  }
  if (state.sessions) {
    arms.push_back(broadcast_arm<SessionInfo>(
        state.sessions->updates(), ArmRules{.lag_text = "session_resized broadcast lagged"},
        [](const SessionInfo& info) { return one(ServerMessage::make(server_message::SessionUpdated{info})); }));
    arms.push_back(broadcast_arm<session::ClaimChange>(
        state.sessions->claims(), ArmRules{.lag_text = "session_claimed broadcast lagged"},
        [](const session::ClaimChange& claim) {
          return one(ServerMessage::make(
              server_message::SessionClaimed{claim.session_id, claim.claimed_by, claim.claim_id, claim.claim_holder}));
        }));
  }
  // Agent events are server messages as JSON documents; one that does not read is dropped. A
  // connection that missed some is sent the list and its open agents whole again.
  if (state.broadcasts) {
    ArmRules agent_rules{.lag_text = "agent change broadcast lagged; restoring opened agents"};
    if (state.agents)
      agent_rules.on_lag = [agents = state.agents](const server::ArmLag& missed) {
        std::vector<Uuid> opened;
        if (missed.opened_agents) opened = missed.opened_agents->snapshot();
        spawn_logged(missed.executor, "agent state recovery", agent::recover_agent_state(agents, std::move(opened), missed.out));
      };
    arms.push_back(broadcast_arm<json::Value>(
        state.broadcasts->agent_events, std::move(agent_rules),
        [](const json::Value& event) {
          auto message = read_server_message_value(event);
          return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
        }));
  }
  // Forge snapshots and account lists go to the admins, as the forge requests do.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<json::Value>(
        state.broadcasts->forge_events,
        ArmRules{.lag_text = "forge_events broadcast lagged", .audience = server::ArmAudience::admin_only},
        [](const json::Value& event) {
          auto message = read_server_message_value(event);
          return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
        }));
  }
  // Report changes of this node's store, as clients and agents' deliveries read them.
  if (state.reports)
    arms.push_back(broadcast_arm<ReportChange>(state.reports->changes(), ArmRules{.lag_text = "report_changes broadcast lagged"},
                                               [](const ReportChange& c) { return one(reports::report_change_message(c)); }));
  // Task changes, run changes and removals of the scheduler's tasks.
  if (state.scheduler) {
    arms.push_back(broadcast_arm<Task>(state.scheduler->task_events, ArmRules{.lag_text = "task_events broadcast lagged"},
                                       [](const Task& t) { return one(ServerMessage::make(server_message::TaskUpdated{t})); }));
    arms.push_back(broadcast_arm<TaskRun>(state.scheduler->run_events, ArmRules{.lag_text = "run_events broadcast lagged"},
                                          [](const TaskRun& r) { return one(ServerMessage::make(server_message::TaskRunUpdated{r})); }));
    arms.push_back(broadcast_arm<Uuid>(state.scheduler->task_removals, ArmRules{.lag_text = "task_removals broadcast lagged"},
                                       [](const Uuid& id) { return one(ServerMessage::make(server_message::TaskDeleted{id})); }));
  }
  // Team changes (`team_updated`, `team_deleted`), as the team requests publish them.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<json::Value>(
        state.broadcasts->teams_changed, ArmRules{.lag_text = "team_change broadcast lagged; some team events were lost"},
        [](const json::Value& event) {
          auto message = read_server_message_value(event);
          return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
        }));
  }
  // The shared preferences as stored here, by a client of this node or from a peer.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<json::Value>(
        state.broadcasts->preferences_changed, ArmRules{.lag_text = "cluster_preferences broadcast lagged"},
        [](const json::Value& event) {
          auto message = read_server_message_value(event);
          return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
        }));
  }
  // A watched value: each change sends the flags as they are then, so a connection that fell
  // behind still ends on the newest.
  if (state.features) {
    std::weak_ptr<config::FeatureService> features = state.features;
    arms.push_back(broadcast_arm<std::uint64_t>(
        state.features->changes(),
        ArmRules{.lag_text = "feature_flags watch lagged", .audience = server::ArmAudience::admin_only},
        [features](const std::uint64_t&) {
          auto f = features.lock();
          return f ? one(feature_flags_message(*f)) : std::vector<ServerMessage>{};
        }));
  }
  return arms;
}

}  // namespace wendro::daemon
