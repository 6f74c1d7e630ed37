/*
 * Turns a peer's task, run, report and idle events into items on the channels in PeerNewsChannels.
 * Task, run and idle events are wrapped in the matching server message and sent as JSON; a report
 * change is sent as it came. The boolean result tells the caller whether the event was taken here.
 */
#include "daemon/cluster_bridge/peer_news.hpp"

#include "protocol/peer_message/changes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;
namespace sm = server_message;

// `get` yields null for an event of another kind, so the tests fall through until one matches and
// its branch returns.
bool hand_on_peer_news(const cluster::NodeEvent& event, PeerNewsChannels& channels) {
  if (const auto* t = event.get<pm::PeerTaskUpserted>()) {
    channels.remote_task.send(to_value(ServerMessage::make(sm::TaskUpdated{t->task})));
    return true;
  }
  if (const auto* t = event.get<pm::PeerTaskRemoved>()) {
    channels.remote_task.send(to_value(ServerMessage::make(sm::TaskDeleted{t->task_id})));
    return true;
  }
  if (const auto* r = event.get<pm::PeerTaskRunUpdated>()) {
    channels.remote_task.send(to_value(ServerMessage::make(sm::TaskRunUpdated{r->run})));
    return true;
  }
  if (const auto* r = event.get<pm::PeerReportChanged>()) {
    channels.remote_report.send(r->change);
    return true;
  }
  if (const auto* idle = event.get<pm::PeerAgentIdle>()) {
    channels.remote_agent_idle.send(to_value(ServerMessage::make(sm::AgentIdle{.session_id = idle->session_id,
                                                                                .agent_id = idle->agent_id,
                                                                                .session_name = idle->session_name,
                                                                                .working_dir = idle->working_dir,
                                                                                .detail = idle->detail,
                                                                                .title = idle->title})));
    return true;
  }
  // Nothing was sent for this event, so it is still the caller's to handle.
  return false;
}

}  // namespace wendro::daemon::cluster_bridge
