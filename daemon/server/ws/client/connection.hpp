#pragma once
// One authenticated client connection's state, shared by the loop of serve_client and the tasks
// it starts; its set-up and clean-up (daemon/server/ws/client/connection.cpp), and those tasks: the request routes
// (daemon/server/ws/client/requests.cpp) and the forwarders and liveness watches (daemon/server/ws/client/watches.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/ws/client/frames.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/ws/client/connection_liveness.hpp"
#include "daemon/server/ws/client/input_runner.hpp"
#include "daemon/server/ws/client/opened_agents.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

// The log every client connection writes to.
const log::Log& client_log();

// A daemon-wide channel a connection listens to: its receiver is taken at set-up, so that every
// event from then on is held in order (a lag included); the wait and the channel's waker are
// made only when the connection's forwarder first looks, so that a connection that closes
// before its forwarders start (a tool's one request) never makes them. Used on the
// connection's loop only.
class HeldBroadcast {
 public:
  explicit HeldBroadcast(std::shared_ptr<Broadcast<Uuid>::Receiver> rx) : rx_(std::move(rx)) {}
  // The wait, made on the first call; none once stopped.
  BroadcastWaiter<Uuid>* waiter() {
    if (stopped_) return nullptr;
    if (!waiter_) waiter_.emplace(std::move(rx_), WaitStop{});
    return &*waiter_;
  }
  // Ends a wait under way, and any later one, whether the wait was made or not.
  void stop() {
    stopped_ = true;
    if (waiter_) waiter_->stop().stop();
  }

 private:
  std::shared_ptr<Broadcast<Uuid>::Receiver> rx_;
  std::optional<BroadcastWaiter<Uuid>> waiter_;
  bool stopped_ = false;
};

// One authenticated connection's state, held by the loop and the tasks it starts.
struct ClientConnection {
  ClientConnection(std::shared_ptr<const ClientSessionServices> s, std::shared_ptr<net::WebSocket> w, ClientPeer p,
                   std::string id, HandshakeOutcome h, boost::asio::any_io_executor ex);

  std::shared_ptr<const ClientSessionServices> services;
  std::shared_ptr<net::WebSocket> ws;
  ClientPeer peer;
  std::string connection_id;
  HandshakeOutcome handshake;
  std::string client;
  std::optional<std::string> version;
  ConnectionLiveness liveness;  // the last pong, for the stale, claims and zombie rules
  std::shared_ptr<void> stall_clock_reading;  // kept while the connection reads the stall clock
  std::shared_ptr<WriterChannel> writer_items;
  std::shared_ptr<WriterDoor> writer_door;  // what the loop's own replies take to the writer
  ClientOutbound outbound;
  std::shared_ptr<ReplyChannel> replies;
  std::shared_ptr<AsyncQueue<ResyncNotice>> resync;
  std::shared_ptr<AsyncQueue<InputItem>> io_queue;  // the input runner's: requests and ended claims
  std::shared_ptr<AsyncQueue<ClientMessage>> stream_queue;
  std::shared_ptr<AsyncQueue<QueuedRequest>> runner_queue;
  bool stale = false;
  bool ended = false;
  wendro::Timer claims_timer;
  wendro::Timer zombie_timer;
  wendro::Timer tick_timer;
  Instant claims_deadline;
  Instant zombie_deadline;
  // Terminal input requests queued to the input task and handled by it; each handled one
  // wakes the loop when it waits for the input to catch up.
  std::uint64_t input_queued = 0, input_handled = 0;
  wendro::Timer input_caught_up;
  // The client has closed; the input it sent before is still being served. Its own timer: the
  // loop's wait for input above re-arms the other.
  bool draining_input = false, input_runner_ended = false;
  wendro::Timer input_drained;
  chunked::ChunkAssembler chunks;
  std::shared_ptr<std::size_t> own_tasks = std::make_shared<std::size_t>(0);
  std::optional<ServeContext> serve;
  std::optional<HeldBroadcast> killed_sessions;
  // A factory share connection: the ids of shares that changed or stopped, and its registration
  // under its share while it runs.
  std::optional<HeldBroadcast> share_changes;
  std::shared_ptr<void> share_registration;
  // One subscription per arm this identity is sent, beside the arm's rules.
  std::vector<std::pair<std::shared_ptr<ArmSubscription>, const ArmRules*>> arms;
  std::shared_ptr<OpenedAgents> opened_agents = std::make_shared<OpenedAgents>();
  // Started on first need (daemon/server/ws/client/session.cpp): a connection that asks one
  // thing and closes, as a tool call does, never pays for tasks it would not use.
  bool input_runner_started = false, stream_task_started = false, watching = false;

  const ConnectionIdentity& identity() const { return *handshake.identity; }
  RequestContext request_context() const {
    return {outbound, replies, handshake.identity, connection_id, handshake.client_name};
  }

  // Ends the connection from any of its tasks: the loop's read fails and the clean-up runs.
  void end();

  // Re-arming only moves the deadline: the watcher finds it moved when its timer fires and
  // waits again, so a busy connection does not wake its watchers on every request.
  void rearm_claims();
  void rearm_zombie();
  // Both, from one reading of the clock: what every request from the client does.
  void rearm_deadlines();

  // Closes every queue, timer and subscription the connection's tasks wait on: each task ends
  // as what it waits on closes.
  void close_tasks();

  void reply(ServerMessage m) { (void)send_to_client(outbound, m); }
  // One queued input request was served: wakes whoever waits for the input to catch up.
  void input_served();
};

// Set-up (daemon/server/ws/client/connection.cpp).

// The log line of an authenticated connection's identity.
void log_authenticated(const ClientPeer& peer, const ConnectionIdentity& id);
// Each restricted identity gets its own filter; whatever a filter cannot judge is withheld.
void install_filters(ClientConnection& c, const ClientSessionServices& svc);

// What serve_client set up for one connection: its destructor closes the connection's tasks
// and takes the connection out of every registry, however serve_client ends.
class ConnectionOwner {
 public:
  explicit ConnectionOwner(std::shared_ptr<ClientConnection> c) : c_(std::move(c)) {}
  ConnectionOwner(const ConnectionOwner&) = delete;
  ConnectionOwner& operator=(const ConnectionOwner&) = delete;
  ~ConnectionOwner();

  std::optional<std::uint64_t> live_id;  // in the live connections
  bool registered = false;               // in the connected clients
  bool pushed = false;                   // past the initial pushes: it may hold claims

 private:
  std::shared_ptr<ClientConnection> c_;
};

// Request routes (daemon/server/ws/client/requests.cpp).

// The terminal input task and the output-stream task: each takes its queue in order.
boost::asio::awaitable<void> run_ordered(std::shared_ptr<ClientConnection> c,
                                         std::shared_ptr<AsyncQueue<ClientMessage>> queue, bool input);
// The terminal input runner's hooks.
InputRunnerHooks input_hooks(std::shared_ptr<ClientConnection> c);
// After the client closed: waits, at most `limit`, until the input runner has served every
// input request the client sent.
boost::asio::awaitable<void> finish_queued_input(const std::shared_ptr<ClientConnection>& c, Clock::duration limit);
// The terminal input task and the output-stream task, each started with the first request
// put on its queue; the queue holds what comes before the task runs.
void start_input_runner(const std::shared_ptr<ClientConnection>& c, const boost::asio::any_io_executor& ex);
void start_stream_task(const std::shared_ptr<ClientConnection>& c, const boost::asio::any_io_executor& ex);
// One decoded request from the client, after the gates: routed to the task that serves it, or
// served at once when it needs no wait. What the loop must still await for it (the request is
// left in place for that).
enum class RequestWait {
  none,
  in_loop,      // dispatch_awaited, in the loop
  after_input,  // wait_for_queued_input, then start_own_task
};
RequestWait route_request(const std::shared_ptr<ClientConnection>& c, ClientMessage& request,
                          const boost::asio::any_io_executor& ex);
// Until the terminal input queued so far has been served (or the connection ended).
boost::asio::awaitable<void> wait_for_queued_input(const std::shared_ptr<ClientConnection>& c);
// A request in a task of its own.
void start_own_task(const std::shared_ptr<ClientConnection>& c, ClientMessage request,
                    const boost::asio::any_io_executor& ex);
// A request type this node does not understand: a throttled warning and an `unsupported_request`.
void on_unknown(ClientConnection& c, std::string request_type);

// Forwarders and liveness watches (daemon/server/ws/client/watches.cpp).

boost::asio::awaitable<void> forward_replies(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> forward_resyncs(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> forward_killed_sessions(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> watch_share_changes(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> liveness_tick(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> claims_watch(std::shared_ptr<ClientConnection> c);
boost::asio::awaitable<void> zombie_watch(std::shared_ptr<ClientConnection> c);
// What every frame the client's pings and pongs bring.
void watch_control(const std::shared_ptr<ClientConnection>& c);

}  // namespace wendro::daemon::server
