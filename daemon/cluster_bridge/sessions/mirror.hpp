#pragma once
// This node's entries for the sessions of the cluster: a mirror (no local process) of each
// session another node owns, kept in step with the replicated state, and the repairs when the
// state and this node disagree about a session that runs here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/session/snapshot.hpp"

namespace wendro::daemon::session {
class Session;
struct SessionState;
}  // namespace wendro::daemon::session

namespace wendro::daemon::cluster_bridge {

// Whether the session's process runs here: a terminal, a backend, or a live SDK session. A
// replicated record never replaces the output of such a session, nor removes it.
bool runs_here(const session::SessionState& st);
// A mirror of a session another node runs: its record and retained output, no process.
std::shared_ptr<session::Session> mirror_of(const SessionSnapshot& snapshot);

// A replicated session record: a mirror is made or refreshed (clients are told), or, for a
// record naming this node as owner of a session it does not have, the ghost is removed from
// the whole cluster.
boost::asio::awaitable<void> apply_session_snapshot(ClusterBridge& services, SessionSnapshot snapshot);

// The record's change of this node's entries, without the coroutine: a mirror made or
// refreshed and clients told; for a ghost (the record names this node as owner of a session it
// does not have) only the clients are told it ended, and its id returned to be removed.
std::optional<Uuid> refresh_mirror(ClusterBridge& services, SessionSnapshot snapshot);

enum class MirrorRemoval { absent, removed, refused };
// Drops the local mirror of a session; a session that still runs here is refused.
MirrorRemoval remove_replicated_session(SessionManager& sessions, const Uuid& session_id);

// A replicated removal: the mirror goes; a session that runs here is announced again.
void apply_session_removed(ClusterBridge& services, const Uuid& session_id);

// The log target of session replication.
const Log& session_cluster_log();

// Announces a session that runs here at once, then keeps re-asserting this node's live
// sessions once a second for ten seconds.
void reassert_live_sessions(const std::shared_ptr<SessionManager>& sessions, const Uuid& session_id,
                            boost::asio::any_io_executor executor);
// Tells every linked peer which sessions run here (`session_ownership_announce`), the list
// taken for each link as the announcement is queued there: a session whose record this node
// queued on the link before the announcement is always in it, so a peer never counts it as
// missing from its owner's word.
void announce_owned_sessions(cluster::ClusterNode& node, const std::function<std::vector<std::string>()>& live_session_ids);
// Re-announces every live local session that the state lacks or records under another owner.
void reassert_owned_sessions(SessionManager& sessions);
// The burst after a refused removal: ten passes of `reassert_owned_sessions`, one a second;
// ends early when the session manager is gone.
boost::asio::awaitable<void> repeat_session_reassert(std::weak_ptr<SessionManager> sessions);

}  // namespace wendro::daemon::cluster_bridge
