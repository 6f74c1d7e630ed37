/*
 * Fills the record from its arguments alone: the caller supplies the id and the clock reading, and
 * storing or sending the result is left to the caller.
 */
#include "daemon/agent/idle_notices.hpp"

namespace wendro::daemon::agent {

NotificationRecord idle_notification(const server_message::AgentIdle& notice, const std::optional<std::string>& node_id,
                                     std::string id, std::int64_t now_ms) {
  NotificationRecord n;
  n.id = std::move(id);
  n.created_at_ms = now_ms;
  n.kind = "agent_idle";
  n.session_id = notice.agent_id ? "chat:" + notice.agent_id->to_string() : notice.session_id.to_string();
  n.node_id = node_id;
  const std::string name = notice.session_name.value_or("Agent");
  n.title = notice.title ? *notice.title : name + " finished";
  // An empty detail with folder "/srv/app" gives the body "Stopped working in /srv/app".
  n.body = notice.detail.empty() ? "Stopped working in " + notice.working_dir : notice.detail;
  return n;
}

}  // namespace wendro::daemon::agent
