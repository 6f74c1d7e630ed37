#pragma once
// `export_session`: the whole recorded output of a session this node holds as one text file,
// a short header (id, name, creation time, working folder) then every output line. In a cluster
// the request reaches the node that runs the session first (the kind's place is its session):
// a mirror here holds no output.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// The file's text: the header, a "---" line, then the recorded output (resize markers left
// out): a terminal's chunks as they are (a line may run across two), an agent session's JSON
// lines each with its line feed.
std::string export_content(const SessionInfo& info, const std::vector<std::string>& lines);

// The most content one `session_export` carries: with JSON's escapes (six bytes for a control
// character) a part stays under the 64 MiB a client reassembles.
inline constexpr std::size_t kExportPartBytes = 8u << 20;

// The replies that carry `content`: one, or parts of at most `part_bytes` cut between UTF-8
// characters, each but the last with `more` set.
std::vector<ServerMessage> export_replies(const Uuid& session_id, const std::string& filename, std::string content,
                                          std::size_t part_bytes = kExportPartBytes);
// "<name>_<YYYY-MM-DD>.txt": the name ("session" without one) with spaces as "-", then the
// creation date in UTC.
std::string export_filename(const SessionInfo& info);

// The `session_export` parts, or one `error` "session not found: ..." for a session this node does
// not hold. Store reads run on `blocking`; their failures only leave fewer lines.
boost::asio::awaitable<std::vector<ServerMessage>> export_session(SessionManager& sessions,
                                                                  boost::asio::thread_pool& blocking,
                                                                  const Uuid& session_id);

}  // namespace wendro::daemon::session_control
