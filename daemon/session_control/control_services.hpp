#pragma once
// What the session control requests need of the daemon: the session manager and the blocking
// pool sessions are created on, the audit log, the node's local project table and default
// session account, and the channel that tells every connection a session was killed. Start-up
// fills it once; an empty function means the node has no such thing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/restart_policy.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_control {

struct ControlServices {
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  // Where sessions are created: a loop that lives as long as the session manager, because a
  // held terminal's link stays on the loop it was made on. Empty: the request's own.
  boost::asio::any_io_executor session_loop;
  audit::AuditLog audit;  // disabled: nothing is audited
  // A copy of the project with that id from the node's own table; none when it has none.
  std::function<std::optional<db::ProjectRow>(const Uuid&)> find_project;
  // Marks the project of a session active once input was served for it here; its
  // `project_updated` goes to the sender. Empty, or nothing back: no reply is added.
  std::function<std::optional<ServerMessage>(const Uuid& session_id)> touch_project_activity;
  // The configured `default_session_user`, read when a request needs it.
  std::function<std::optional<std::string>()> default_session_user;
  // An agent placed in (or taken out of) a layout slot: its record goes to every client and,
  // in a cluster, to the peers. Empty: nobody is told.
  std::function<void(const db::AgentInfoRow&)> agent_slot_changed;
  // Publishes the id of a session killed on request to every connection.
  std::function<void(const Uuid&)> session_killed;
  // Publishes a session created on request to every connection.
  std::function<void(const SessionInfo&)> session_created;
  // Where terminal input for a session of another node goes when the direct send to its owner
  // failed: the owner by request forwarding, then the linked peers by probe. No cluster: none.
  server::SessionRouting owner_routing;
  // Asked before `new_session` creates its session, with what it is created from, its tags and
  // its layout slot's restart policy; what it gives is called once the session stands (the
  // supervision of the slot and of a "dev-server" session starts there). Empty: none.
  std::function<std::function<void(const SessionInfo&)>(const session::CreateSessionRequest&,
                                                        const std::vector<std::string>& tags,
                                                        const std::optional<RestartPolicy>& restart)>
      watch_new_session;
};

}  // namespace wendro::daemon::session_control
