#pragma once
// `tag_session`: replaces a session's tags on this node. The session manager stores them
// (a store failure only warns) and tells the other clients.

#include <vector>

#include "daemon/session/session_manager.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// One `session_tags_updated`, or one `error` "failed to set tags: <reason>".
std::vector<ServerMessage> tag_session(SessionManager& sessions, const client_message::TagSession& request);

}  // namespace wendro::daemon::session_control
