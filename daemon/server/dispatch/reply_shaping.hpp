#pragma once
// The last step of a handler that answers with one message: that message, or its failure as
// the one `error` reply clients read.

#include "daemon/server/ws/send_to_client.hpp"

namespace wendro::daemon::server {

inline ServerMessage error_reply_or_value(Result<ServerMessage> outcome) {
  if (outcome) return std::move(*outcome);
  return error_reply(outcome.error().to_string());
}

}  // namespace wendro::daemon::server
