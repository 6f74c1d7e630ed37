#pragma once
// What a client's requests need of the cluster for a session that runs on another node: its
// output, streamed by the owner, and a way to type into it. The cluster side implements it
// next to `SessionCluster`; a standalone daemon (or a cluster without it) has none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

// One subscription to a remote session's output, read in order.
class RemoteOutputStream {
 public:
  struct Frame {
    // Chunk: output (plain or in-band); Resync: chunks were lost after `seq`, the client must
    // ask again; Ended: the subscription is over.
    enum class Kind { chunk, resync, ended } kind = Kind::ended;
    std::uint64_t seq = 0;
    std::string data;
  };
  virtual ~RemoteOutputStream() = default;
  virtual boost::asio::awaitable<Frame> next() = 0;
  // Ends the subscription (the owner is told); a waiting `next` sees the end. Idempotent.
  virtual void close() = 0;
};

class RemoteSessionIo {
 public:
  virtual ~RemoteSessionIo() = default;
  // Asks `owner` to stream the session, replaying after `from_seq` when given.
  virtual boost::asio::awaitable<Result<std::shared_ptr<RemoteOutputStream>>> subscribe_output(
      Uuid session_id, Uuid owner, std::optional<std::uint64_t> from_seq) = 0;
  // Sends terminal input straight to the owner, for the connection that typed it.
  virtual boost::asio::awaitable<Result<void>> send_pty_input(Uuid owner, Uuid session_id, std::string data,
                                                              std::string connection_id) = 0;
};

// The manager's cluster as remote session I/O; none when standalone.
inline std::shared_ptr<RemoteSessionIo> remote_session_io(const SessionManager& sessions) {
  return std::dynamic_pointer_cast<RemoteSessionIo>(sessions.cluster());
}

// The node that runs a session when that is another node than this one.
inline std::optional<Uuid> remote_owner(const SessionManager& sessions, const Uuid& session_id) {
  auto cluster = sessions.cluster();
  if (!cluster) return std::nullopt;
  auto known = cluster->session_record(session_id);
  if (!known || !known->owner || *known->owner == cluster->local_node_id()) return std::nullopt;
  return known->owner;
}

// A session made a moment ago on another node may not have its owner recorded here yet: at
// most five lookups of the record, 100 ms apart, ending early once an owner is known. The
// caller reads the owner itself afterwards; standalone it returns at once.
boost::asio::awaitable<void> wait_for_recorded_owner(const SessionManager& sessions, const Uuid& session_id);

}  // namespace wendro::daemon::session
