#pragma once
// The arms of daemon/startup/clients/arms.cpp, one builder each, grouped by the event type of their channel
// (each event type costs its own subscription and forwarding code, compiled in the file of its
// group, about a second and a half at -O3): sessions in daemon/startup/clients/arms_sessions.cpp, the node's
// updates and feature flags in daemon/startup/clients/arms_updates.cpp, the server messages carried as JSON
// documents and reports in daemon/startup/clients/arms_events.cpp, tasks in connection_arms_tasks.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/broadcast_arms.hpp"
#include "protocol/report/report_change.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/session/info.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_run.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::config {
class FeatureService;
}
namespace wendro::daemon::ssh {
struct SshServices;  // daemon/ssh/ssh_handlers.hpp
}
namespace wendro::daemon::session {
struct ClaimChange;  // daemon/session/session_manager.hpp
}

namespace wendro::daemon {

// Sessions.
server::BroadcastArm session_created_arm(Broadcast<SessionInfo> channel, server::ArmRules rules);
server::BroadcastArm session_updated_arm(Broadcast<SessionInfo> channel, server::ArmRules rules);
server::BroadcastArm session_claimed_arm(Broadcast<session::ClaimChange> channel, server::ArmRules rules);

// The node's updates, and its feature flags: a watched value, each change of which sends the
// flags as they are then (none once the service is gone), so a connection that fell behind
// still ends on the newest.
server::BroadcastArm daemon_update_ack_arm(Broadcast<server_message::DaemonUpdateAck> channel, server::ArmRules rules);
server::BroadcastArm feature_flags_arm(Broadcast<std::uint64_t> changes, std::weak_ptr<config::FeatureService> features,
                                       server::ArmRules rules);

// A channel of server messages as JSON documents; one that does not read is dropped.
server::BroadcastArm server_message_value_arm(Broadcast<json::Value> channel, server::ArmRules rules);
// Messages written once as JSON texts, sent to each connection as they are.
server::BroadcastArm message_text_arm(Broadcast<std::shared_ptr<const std::string>> channel, server::ArmRules rules);
server::BroadcastArm report_change_arm(Broadcast<ReportChange> channel, server::ArmRules rules);
// The ids of vaults a sync pass changed, each sent as `notes_changed`.
server::BroadcastArm notes_changed_arm(Broadcast<std::string> channel, server::ArmRules rules);
// Each raise sent as `vaults_changed`.
server::BroadcastArm vaults_changed_arm(Broadcast<bool> channel, server::ArmRules rules);

// Each raise sends this node's SSH connections and then its credentials, as read then (a lag
// sends nothing: the next raise reads everything anew).
server::BroadcastArm ssh_changed_arm(Broadcast<bool> channel, std::shared_ptr<const ssh::SshServices> ssh,
                                     server::ArmRules rules);

// The cluster status as `status` builds it then: on each raise of `changed` unless it equals
// the one this connection sent last, on each raise of `role` always (none from `status` sends
// nothing). A lag counts as a raise.
struct ClusterStatusSignals {
  Broadcast<bool> changed;
  Broadcast<bool> role;
};
server::BroadcastArm cluster_status_arm(ClusterStatusSignals signals, std::function<std::optional<ServerMessage>()> status,
                                        server::ArmRules rules);
// Each raise (a lag counts as one) sends the messages `config` builds then.
server::BroadcastArm cluster_config_arm(Broadcast<bool> channel, std::function<std::vector<ServerMessage>()> config,
                                        server::ArmRules rules);

// Tasks.
server::BroadcastArm task_updated_arm(Broadcast<Task> channel, server::ArmRules rules);
server::BroadcastArm task_run_updated_arm(Broadcast<TaskRun> channel, server::ArmRules rules);
server::BroadcastArm task_deleted_arm(Broadcast<Uuid> channel, server::ArmRules rules);

}  // namespace wendro::daemon
