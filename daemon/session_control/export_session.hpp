#pragma once
// `export_session`: the whole recorded output of a session this node holds as one text file,
// a short header (id, name, creation time, working folder) then every output line.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// The file's text: the header, a "---" line, then each line (resize markers left out).
std::string export_content(const SessionInfo& info, const std::vector<std::string>& lines);
// "<name>_<YYYY-MM-DD>.txt": the name ("session" without one) with spaces as "-", then the
// creation date in UTC.
std::string export_filename(const SessionInfo& info);

// One `session_export`, or one `error` "session not found: ..." for a session this node does
// not hold. Store reads run on `blocking`; their failures only leave fewer lines.
boost::asio::awaitable<std::vector<ServerMessage>> export_session(SessionManager& sessions,
                                                                  boost::asio::thread_pool& blocking,
                                                                  const Uuid& session_id);

}  // namespace wendro::daemon::session_control
