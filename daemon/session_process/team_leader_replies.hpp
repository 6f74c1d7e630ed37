#pragma once
// A team leader's replies: the result lines its agent prints are stored as team messages (from
// the leader, to every member) and echoed into the leader's output as a `team_message` status
// line, which reaches the clients that follow the session. Status lines are never read, so the
// watcher never reacts to its own echoes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session_process {

// The reply a chunk carries: the "summary" of a successful "wendro_result" line or the "result"
// of a "result" line, untrimmed; none for status lines, other JSON, other types and replies that
// are blank.
std::optional<std::string> leader_reply_text(std::string_view chunk);

// Stores the reply (when there is a store; a failure only warns) and echoes it into the leader's
// output while the leader session is still there.
void record_leader_reply(SessionManager& sessions, const Uuid& leader, const Uuid& team, std::string reply,
                         const db::DatabaseHandle& db);

// Reads the leader's output until its channel closes, waiting for each send on the strand it
// runs on; lost chunks are skipped.
boost::asio::awaitable<void> watch_team_leader_replies(SessionManager& sessions, Uuid leader, Uuid team,
                                                       const std::shared_ptr<Broadcast<session::OutputChunk>::Receiver>& output,
                                                       db::DatabaseHandle db);

}  // namespace wendro::daemon::session_process
