#pragma once
// The one failure reply of time tracking.

#include <string>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::time_tracking {

// `time_error` with the text; a task search's carries its `request_id`.
ServerMessage time_error_reply(const ClientMessage& request, std::string message);

}  // namespace wendro::daemon::time_tracking
