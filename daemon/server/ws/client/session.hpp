#pragma once
// An authenticated client connection, from the end of its handshake to its end: the initial
// pushes, the client's requests routed by kind (in the loop, to the terminal input task, to the
// output-stream task, to a task of their own, or to the request runner), the off-loop replies,
// the liveness timers and revocation, and the clean-up. A session history request starts only
// once the terminal input queued before it has been handled.
//
// What a connection may hold is bounded: the writer's queue (daemon/server/ws/outbound/writer.hpp), the chunk
// reassembly (16 messages of at most 64 MiB), the queued runner requests and the requests
// running in tasks of their own; past a limit the request is refused with an `error`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/broadcast_arms.hpp"
#include "daemon/server/ws/outbound/writer.hpp"
#include "daemon/server/connected_clients.hpp"
#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/dispatch/offloop_runner.hpp"
#include "daemon/server/ws/outbound/budget.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon::server {

// The connections being served, so that a stopping daemon ends each one with its clean-up
// instead of dropping it with the process.
class LiveConnections {
 public:
  using Ender = std::function<void()>;
  std::uint64_t add(Ender end);
  void remove(std::uint64_t id);
  // Asks every connection to end; each does on its own thread.
  void end_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Ender> enders_;
};

struct LivenessTimes {
  std::chrono::milliseconds ping_every{std::chrono::seconds(15)};
  std::chrono::milliseconds stale_after{std::chrono::seconds(45)};
  std::chrono::milliseconds claims_after{std::chrono::seconds(300)};
  std::chrono::milliseconds zombie_after{std::chrono::seconds(600)};
};

// The connection's side of the session output streams, kept by the feature that serves them:
// told when the connection starts and ends, when its client fell behind a session's output
// (the writer dropped the backlog) and when a session was killed. Empty: nothing to tell.
struct ConnectionStreamHooks {
  std::function<void(const std::string& connection_id, const std::optional<std::string>& client_name)> started;
  std::function<void(const std::string& connection_id)> ended;
  // Both stop the session's stream on this connection; `fell_behind` also holds its output
  // back until the client subscribes again or receives the session's history.
  std::function<void(const std::string& connection_id, const Uuid& session_id)> fell_behind;
  std::function<void(const std::string& connection_id, const Uuid& session_id)> killed;
};

// What every authenticated connection shares; start-up fills it once. An empty function
// means the node has no such service (a check that allows everything, no claims to release).
struct ClientSessionServices {
  std::shared_ptr<const DispatchServices> dispatch = std::make_shared<DispatchServices>();
  // The identity's adjustments to a request (a member's run-as user, a share's person).
  std::function<void(const ConnectionIdentity&, ClientMessage&)> adjust;
  // The loop's check by identity and kind, then the whole gate; each allows (none) or refuses.
  RequestGate restricted_check;
  RequestGate authorize;
  // A frame bound for a session credential with its secrets removed; none: withhold it.
  std::function<std::optional<std::string>(std::string_view)> redact_for_session_credential;
  // The filter of a session credential's connection that holds back the sessions and agents of
  // other accounts (its text to send, none to withhold it); made once per connection.
  std::function<std::function<std::optional<std::string>(std::string)>(const SessionCredentialIdentity&)>
      session_credential_scope;
  // A filter every connection gets first, before the identity's own: the factory's withholds a
  // board older than one the connection was already sent. Made once per connection.
  std::function<std::function<std::optional<std::string>(std::string)>()> board_order;
  // Whether a session credential is still live (asked on each liveness tick).
  std::function<bool(const SessionCredentialIdentity&)> credential_live;
  // Whether a team member's connection still matches its certificate and the members policy
  // (asked on each liveness tick); empty: never asked.
  std::function<bool(const MemberIdentity&)> member_live;
  // The `feature_flags` message for admin connections; none when there is nothing to push.
  std::function<std::optional<ServerMessage>()> feature_flags;
  // The session list as `list_sessions` answers it.
  std::function<boost::asio::awaitable<Result<std::vector<ServerMessage>>>()> session_list;
  // Releases the terminal claims this connection holds; how many it released.
  std::function<std::size_t(const std::string& connection_id)> release_claims;
  ConnectionStreamHooks streams;
  // Factory share connections: registered under their share for as long as they run (the
  // returned guard ends the registration), and closed when their share's id comes on
  // `share_changes` (the share was updated or stopped).
  std::function<std::shared_ptr<void>(const FactoryShareIdentity&)> register_share;
  std::optional<Broadcast<Uuid>> share_changes;
  // Sessions killed on request; every connection tells its client.
  std::optional<Broadcast<Uuid>> session_killed;
  // The client applications connected here; admin connections that named their client kind
  // are entered. None: nothing is entered.
  std::shared_ptr<ConnectedClients> connected_clients;
  // The other channels forwarded to the clients they are meant for.
  std::vector<BroadcastArm> arms;
  LivenessTimes liveness;
  // The daemon's count of milliseconds its host was stalled; none: no stall is measured.
  std::shared_ptr<const std::atomic<std::uint64_t>> stall_clock;
  // Called once by each connection, which keeps what it returns while it lives: the stall
  // clock is measured only while some connection reads it. None: nothing to tell.
  std::function<std::shared_ptr<void>()> read_stall_clock;
  std::shared_ptr<LiveConnections> live = std::make_shared<LiveConnections>();
  // The bound on bytes queued over every connection.
  std::shared_ptr<OutboundBudget> outbound_budget = std::make_shared<OutboundBudget>();
  // How long a client given up on has to take its close frame.
  std::chrono::milliseconds give_up_grace = kGiveUpGrace;
  std::size_t max_queued_requests = 256;  // waiting for the request runner
  std::size_t max_own_tasks = 64;         // requests running in tasks of their own
};

struct ClientPeer {
  std::string text;  // "address:port", for log lines
};

inline constexpr std::size_t kMaxChunkedInFlight = 16;
inline constexpr std::size_t kMaxChunkedBytes = 64u << 20;

// Runs the connection after a successful handshake until either side ends it, then cleans up.
boost::asio::awaitable<void> serve_client(std::shared_ptr<const ClientSessionServices> services,
                                          std::shared_ptr<net::WebSocket> ws, ClientPeer peer,
                                          std::string connection_id, HandshakeOutcome handshake);

}  // namespace wendro::daemon::server
