#pragma once
// The answer of an HTTP route that refuses or fails a call: {"error": message} as JSON, with
// the chosen status.

#include <string>

#include "daemon/server/http/message.hpp"

namespace wendro::daemon::server {

Response json_error_reply(const Request& request, unsigned status, std::string message);

}  // namespace wendro::daemon::server
