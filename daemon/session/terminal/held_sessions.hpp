#pragma once
// Re-attaching the terminal sessions whose children survived a daemon restart inside their
// holders: each recorded holder is reached again, its output replayed from the offset the store
// already holds, and a live session rebuilt around the link, so output continues with no gap.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

// How long a recorded holder has to answer before it is ended.
inline constexpr auto kReattachLimit = std::chrono::seconds(3);

// The re-attached session's id; none in every other case (each is logged): no stored session
// (the holder is ended), no answer in time (ended), the attach failed (left alone). Without a
// database nothing is persisted, but the session is still re-attached.
boost::asio::awaitable<std::optional<std::string>> reattach_held_terminal(
    SessionManager& sessions, db::PtyHolderRecord row, std::optional<db::SessionRow> stored,
    boost::asio::thread_pool& blocking, db::DatabaseHandle db);

}  // namespace wendro::daemon::session
