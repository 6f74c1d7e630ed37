#pragma once
// An attached context file that another node holds, read there: the holder serves the
// `read_agent_context_file` it is sent (naming itself) from its own disk.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// The file's text. Errors: "target node is remote but this daemon is standalone" (`cluster`
// null), the forwarding failures, the holder's own error text, "the owning node served a
// snapshot instead of the file", "unexpected reply from the owning node".
boost::asio::awaitable<Result<std::string>> fetch_context_file_from_node(PeerForwarder* cluster, std::string path,
                                                                         Uuid agent_id, Uuid node);

}  // namespace wendro::daemon::server
