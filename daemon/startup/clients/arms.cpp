#include "daemon/startup/clients/arms.hpp"

#include "daemon/agent/state_recovery.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/reports/store.hpp"
#include "daemon/startup/clients/arm_kinds.hpp"

#include "protocol/server_message/node/admin.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon {

namespace {

using server::ArmRules;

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

ServerMessage feature_flags_reply(const config::FeatureService& features) {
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
  if (state.broadcasts)
    arms.push_back(session_created_arm(state.broadcasts->session_created, ArmRules{.lag_text = "session_created broadcast lagged"}));
  // A newer signed release, as the background check announces it.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->remote_update_available,
        ArmRules{.lag_text = "remote_update_available broadcast lagged", .audience = server::ArmAudience::admin_only}));
  }
  // Update outcomes go to the admins, who alone may start one.
  if (state.node_update) {
    arms.push_back(daemon_update_ack_arm(
        state.node_update->state->acks,
        ArmRules{.lag_text = "daemon_update_ack broadcast lagged", .audience = server::ArmAudience::admin_only}));
  }
  if (state.sessions) {
    arms.push_back(session_updated_arm(state.sessions->updates(), ArmRules{.lag_text = "session_resized broadcast lagged"}));
    arms.push_back(session_claimed_arm(state.sessions->claims(), ArmRules{.lag_text = "session_claimed broadcast lagged"}));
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
    arms.push_back(server_message_value_arm(state.broadcasts->agent_events, std::move(agent_rules)));
  }
  // Forge snapshots and account lists go to the admins, as the forge requests do.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->forge_events,
        ArmRules{.lag_text = "forge_events broadcast lagged", .audience = server::ArmAudience::admin_only}));
  }
  // The factory's events, and its board after each change, to the owner's clients and to the
  // partners' nodes, whose connections cut each frame to what their share covers.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->factory_events,
        ArmRules{.lag_text = "factory_events broadcast lagged", .audience = server::ArmAudience::admin_and_factory_share}));
    arms.push_back(message_text_arm(
        state.broadcasts->factory_boards,
        ArmRules{.lag_text = "factory_boards broadcast lagged", .audience = server::ArmAudience::admin_and_factory_share}));
  }
  // Knowledge entries saved or restored here, for the admins' clients (knowledge is admin-only).
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->knowledge_events,
        ArmRules{.lag_text = "knowledge_events broadcast lagged", .audience = server::ArmAudience::admin_only}));
  }
  // Vaults that a sync pass changed, for clients to list again.
  if (state.broadcasts)
    arms.push_back(notes_changed_arm(state.broadcasts->notes_changed, ArmRules{.lag_text = "notes_changed broadcast lagged"}));
  // The vault list or a vault's settings changed, for clients to ask again.
  if (state.broadcasts)
    arms.push_back(vaults_changed_arm(state.broadcasts->vaults_changed, ArmRules{.lag_text = "vaults_changed broadcast lagged"}));
  // Report changes of this node's store, as clients and agents' deliveries read them.
  if (state.reports)
    arms.push_back(report_change_arm(state.reports->changes(), ArmRules{.lag_text = "report_changes broadcast lagged"}));
  // Task changes, run changes and removals of the scheduler's tasks.
  if (state.scheduler) {
    arms.push_back(task_updated_arm(state.scheduler->task_events, ArmRules{.lag_text = "task_events broadcast lagged"}));
    arms.push_back(task_run_updated_arm(state.scheduler->run_events, ArmRules{.lag_text = "run_events broadcast lagged"}));
    arms.push_back(task_deleted_arm(state.scheduler->task_removals, ArmRules{.lag_text = "task_removals broadcast lagged"}));
  }
  // Peers' task, report and idle news, as the cluster bridge hands it on.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->remote_task,
        ArmRules{.lag_text = "remote_task broadcast lagged; some cross-node task events lost", .failed_send = server::FailedSend::ignored}));
    arms.push_back(report_change_arm(
        state.broadcasts->remote_report,
        ArmRules{.lag_text = "remote report broadcast lagged; some report events lost", .failed_send = server::FailedSend::ignored}));
    arms.push_back(server_message_value_arm(state.broadcasts->remote_agent_idle,
                                            ArmRules{.lag_text = "remote_agent_idle broadcast lagged"}));
  }
  // Time records as they change here, by a client, a connector run or an import.
  if (state.broadcasts)
    arms.push_back(server_message_value_arm(state.broadcasts->time_events, ArmRules{.lag_text = "time_events broadcast lagged"}));
  // Team changes (`team_updated`, `team_deleted`), as the team requests publish them.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(
        state.broadcasts->teams_changed, ArmRules{.lag_text = "team_change broadcast lagged; some team events were lost"}));
  }
  // The shared preferences as stored here, by a client of this node or from a peer.
  if (state.broadcasts) {
    arms.push_back(server_message_value_arm(state.broadcasts->preferences_changed,
                                            ArmRules{.lag_text = "cluster_preferences broadcast lagged"}));
  }
  // A watched value: each change sends the flags as they are then, so a connection that fell
  // behind still ends on the newest.
  if (state.features) {
    arms.push_back(feature_flags_arm(
        state.features->changes(), state.features,
        ArmRules{.lag_text = "feature_flags watch lagged", .audience = server::ArmAudience::admin_only}));
  }
  return arms;
}

}  // namespace wendro::daemon
