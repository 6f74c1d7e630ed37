#pragma once
// Ending a session on this node and removing what the session layer keeps of it: the record
// (taken out of the map first, so lookups stop finding it before its processes end), its
// terminal child, its persistence worker and its stored row.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

// Never fails. The id leaves the map, the live-owned set and the side tables; an open back end is
// closed; a held terminal's holder is asked to end its child (2 seconds of grace); a local
// terminal's process tree is killed; an adopted process only when its start time matches. The
// row is deleted even when no record was in the map (on the blocking pool, not waited for; a
// failure is logged), the removal is announced, and a found record completes with code 137.
boost::asio::awaitable<void> kill_local_session(SessionManager& sessions, Uuid id, boost::asio::thread_pool& blocking,
                                                db::DatabaseHandle db);

// A session this node was asked for as its owner and does not have leaves the cluster: its
// record is removed from the replicated state with a removal mark and every peer is told. The
// mark carries a fresh generation of this node, so a stale copy of the record that a peer still
// relays cannot bring the session back. Does nothing on a standalone node.
void retract_session(SessionManager& sessions, const Uuid& id);

}  // namespace wendro::daemon::session
