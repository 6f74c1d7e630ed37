/*
 * Runs QUIC connections over one UDP path and, where set, relay paths, and hands them out through
 * the transport interface. Each path has a receive loop that takes datagrams in batches and passes
 * them by connection id to a live connection, or queues a dialler's first datagram for the
 * application to accept. One timer loop drives the connections' timers. Code that changes a
 * connection does so under the core's mutex and then calls service, which sends what is due,
 * refreshes the routes and wakes the waiting coroutines. A connection stays open while its hold
 * lives; the hold's destructor closes it, lingering if bytes are unacknowledged.
 */
#include "tunnel/transport/quic_endpoint.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "tunnel/transport/quic_endpoint_core.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::tunnel {
namespace asio = boost::asio;
using namespace quic_detail;

namespace quic_detail {

// Counts from the steady clock's own epoch, so steady_time can turn a connection's timer value
// back into a time point of the same clock.
QuicConnection::Nanos steady_nanos() {
  return static_cast<QuicConnection::Nanos>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::chrono::steady_clock::time_point steady_time(QuicConnection::Nanos nanos) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos));
}

// Needs the mutex held. The connection must be in the set before service runs, because service
// finds the shared pointer it stores in the routes there. The link back to the endpoint is weak,
// so the two do not keep each other alive.
void EndpointCore::adopt(const std::shared_ptr<ConnectionCore>& connection) {
  connection->endpoint = weak_from_this();
  connections.insert(connection);
  service(*connection);
}

// Needs the mutex held, and a caller with its own shared pointer: retiring the connection drops
// the set's and the routes' references, yet the connection is still used below.
void EndpointCore::service(ConnectionCore& connection) {
  if (connection.retired) return;
  auto& quic = *connection.quic;
  if (auto datagrams = quic.take_datagrams(steady_nanos())) {
    connection.path->send_all(connection.remote, *datagrams);
  } else if (auto more = quic.take_datagrams(steady_nanos())) {
    // A failure while writing closed the connection; its close goes out now.
    connection.path->send_all(connection.remote, *more);
  }
  // Streams the remote opened are sorted by kind: id 1 goes to new_bidi, id 3 (binary 11) to
  // new_uni.
  for (auto stream : quic.take_new_streams()) {
    // Bit 0x2 of a stream id marks a unidirectional stream.
    ((stream & 0x2) ? connection.new_uni : connection.new_bidi).push_back(stream);
  }
  // Routes are rebuilt from nothing each time, so ids the connection gave up stop leading to it.
  // With A and B routed and B and C now local, A goes and C is added.
  for (auto& id : connection.routes) routes.erase(id);
  connection.routes.clear();
  // Checked after the sending above, so a closing datagram goes out before the connection leaves
  // the set. Its routes are gone by now and are not put back.
  if (quic.closed()) {
    connection.retired = true;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->get() == &connection) {
        connections.erase(it);
        break;
      }
    }
  } else {
    connection.routes = quic.local_ids();
    for (auto& id : connection.routes) {
      // Only a reference is at hand, while the routes hold shared pointers, so the owning one is
      // looked up in the set.
      for (auto& held : connections) {
        if (held.get() == &connection) routes[id] = held;
      }
    }
  }
  // Waiters read the state again after this: the handshake and linger loops through the first
  // signal, the timer loop through the second, since the next deadline may have moved.
  connection.changed.notify();
  timers_changed.notify();
}

// Needs the mutex held. A second call does nothing, so the destructor, an explicit close and a
// failed receive may each come here.
void EndpointCore::shut_down() {
  if (closed) return;
  closed = true;
  // A copy, because service erases retired connections from the set during the loop.
  auto open = connections;
  for (auto& connection : open) {
    connection->quic->close(0, "endpoint closed");
    service(*connection);
  }
  incoming.clear();
  // The paths close only after the connections were serviced, so that their closing datagrams
  // still have a path to leave by.
  path->close();
  if (relay) relay->close();
  for (auto& [url, other] : other_relays) other->close();
  incoming_changed.notify();
  timers_changed.notify();
}

namespace {

// Bytes still on their way when the last handle went are delivered first, for a bounded time.
constexpr auto kLinger = std::chrono::seconds(5);

// Owns both the endpoint and the connection, as the hold that started it is gone. If the last
// bytes are acknowledged after one second, it closes then; if they never are, it closes after
// five.
asio::awaitable<void> linger_and_close(std::shared_ptr<EndpointCore> endpoint,
                                       std::shared_ptr<ConnectionCore> connection) {
  auto deadline = std::chrono::steady_clock::now() + kLinger;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Taken before the state is read, so a change between the check and the wait is not missed.
    auto listener = connection->changed.listen(executor);
    {
      std::lock_guard lock(endpoint->mutex);
      auto& quic = *connection->quic;
      if (quic.closed()) co_return;
      if (quic.unacknowledged() == 0 || std::chrono::steady_clock::now() >= deadline) {
        quic.close(0, "");
        endpoint->service(*connection);
        co_return;
      }
    }
    // Waits with the mutex released, since the receive loop needs it to process the very
    // acknowledgements awaited here.
    co_await listener.wait(deadline);
  }
}

}  // namespace

// Closes at once when nothing is unacknowledged or the endpoint is closed; otherwise a task takes
// over, because a destructor cannot wait. It takes the mutex itself, so the last reference has to
// go outside a locked section.
ConnectionHold::~ConnectionHold() {
  {
    std::lock_guard lock(endpoint->mutex);
    if (connection->quic->closed()) return;
    if (connection->quic->unacknowledged() == 0 || endpoint->closed) {
      connection->quic->close(0, "");
      endpoint->service(*connection);
      return;
    }
  }
  // Spawned without the lock: the task may start at once on this thread.
  asio::co_spawn(endpoint->executor, linger_and_close(endpoint, connection), asio::detached);
}

}  // namespace quic_detail

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// First datagrams beyond this many are dropped without an answer; a dialler that sends again may
// find room later.
constexpr std::size_t kMaxPendingIncoming = 64;
// Joined relays stay in the map, so with four of them a fifth distinct URL fails while the known
// four go on working.
constexpr std::size_t kMaxOtherRelays = 4;

std::string id_text(const crypto::Key32& id) { return crypto::hex32(id); }

// Waits until a connection's handshake ends either way, or its time runs out.
asio::awaitable<Result<std::shared_ptr<Connection>>> await_handshake(std::shared_ptr<ConnectionHold> hold) {
  // Set once, so the wake-ups that traffic causes do not extend the time allowed.
  auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto listener = hold->connection->changed.listen(executor);
    {
      std::lock_guard lock(hold->endpoint->mutex);
      auto& quic = *hold->connection->quic;
      // Looked at before the established check, so a connection that finished its handshake and
      // closed at once is reported as a failure.
      if (auto& closed = quic.closed()) {
        std::string reason = closed->reason.empty() ? "the connection was closed" : closed->reason;
        co_return failf("QUIC handshake failed: {}", reason);
      }
      if (quic.established()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        quic.close(0, "timeout");
        hold->endpoint->service(*hold->connection);
        co_return fail("QUIC handshake failed: timed out");
      }
    }
    co_await listener.wait(deadline);
  }
  // The hold moves into the handle and keeps the connection open from here on. On the failure
  // returns it is dropped instead.
  co_return make_connection_handle(std::move(hold));
}

// A client's first datagram, kept until the application accepts or refuses it.
class QuicIncoming final : public Incoming {
 public:
  QuicIncoming(std::shared_ptr<EndpointCore> endpoint, PendingIncoming pending)
      : endpoint_(std::move(endpoint)), pending_(std::move(pending)) {}
  // Dropping an incoming connection undecided refuses it, so the dialler need not wait for its own
  // timeout.
  ~QuicIncoming() override {
    if (!taken_) refuse();
  }

  asio::awaitable<Result<std::shared_ptr<Connection>>> accept() override {
    // The members are used only in this step; the wait that follows works on the hold alone.
    auto hold = start(std::nullopt);
    if (!hold) co_return std::unexpected(hold.error());
    co_return co_await await_handshake(std::move(*hold));
  }

  void refuse() override {
    if (taken_) return;
    (void)start("refused");
  }

 private:
  // The server side of the connection; with `refusal` it is closed before any answer goes out,
  // so the handshake never completes and the dialler hears the close.
  Result<std::shared_ptr<ConnectionHold>> start(std::optional<std::string> refusal) {
    // Set before anything can fail, so a failed accept is not followed by a refusal from the
    // destructor.
    taken_ = true;
    std::lock_guard lock(endpoint_->mutex);
    if (endpoint_->closed) return fail("the endpoint is closed");
    // The dialler's first datagram sent again before the first copy was accepted: that
    // connection answers it.
    if (endpoint_->routes.contains(pending_.id)) return fail("the connection was accepted already");
    auto& initial = pending_.initial;
    QuicPath path{pending_.path->local_address(), initial.from};
    auto quic = QuicConnection::accept(endpoint_->key, endpoint_->alpns, initial.bytes, path, steady_nanos());
    if (!quic) return std::unexpected(quic.error());
    if (refusal) (*quic)->close(0, *refusal);
    auto connection = std::make_shared<ConnectionCore>();
    // Answers leave by the path the first datagram came in on, UDP or relay.
    connection->path = pending_.path;
    connection->quic = std::move(*quic);
    connection->remote = initial.from;
    endpoint_->adopt(connection);
    // The refusing caller discards this hold after the lock here is released, which matters
    // because the hold's destructor takes the same mutex.
    return std::make_shared<ConnectionHold>(endpoint_, connection);
  }

  std::shared_ptr<EndpointCore> endpoint_;
  PendingIncoming pending_;
  bool taken_ = false;
};

// With the mutex held: one datagram from the path, to its connection (noted in `touched`, to
// be serviced once for the batch) or as a new one.
void deliver(EndpointCore& core, DatagramPath& from, Datagram datagram,
             std::vector<std::shared_ptr<ConnectionCore>>& touched) {
  auto id = QuicConnection::destination_id(datagram.bytes);
  if (!id) return;
  // Known ids come first, so a repeated first datagram whose id is routed reaches its connection
  // and is not queued as a new one.
  if (auto found = core.routes.find(*id); found != core.routes.end()) {
    auto connection = found->second;
    (void)connection->quic->receive(datagram.bytes, steady_nanos());
    // Five datagrams for one connection and one for another leave two entries, hence two service
    // calls for the batch.
    if (std::find(touched.begin(), touched.end(), connection) == touched.end()) touched.push_back(connection);
    return;
  }
  if (!QuicConnection::begins_connection(datagram.bytes)) return;
  for (auto& pending : core.incoming) {
    if (pending.id == *id) return;  // the dialler sent its first datagram again
  }
  if (core.alpns.empty()) {
    // Dial-only: refused at once, before any handshake.
    QuicPath path{from.local_address(), datagram.from};
    // This connection lives only for this block and enters neither the set nor the routes; it
    // exists to produce the closing datagrams.
    if (auto quic = QuicConnection::accept(core.key, {}, datagram.bytes, path, steady_nanos())) {
      (*quic)->close(0, "refused");
      if (auto out = (*quic)->take_datagrams(steady_nanos())) {
        for (auto& d : *out) from.send(datagram.from, d);
      }
    }
    return;
  }
  if (core.incoming.size() >= kMaxPendingIncoming) return;
  // The path is kept as a plain pointer: the core owns it, and shut_down empties this queue.
  core.incoming.push_back(PendingIncoming{&from, std::move(datagram), std::move(*id)});
  core.incoming_changed.notify();
}

// One runs for each path. The shared core keeps the path behind the plain pointer alive, and the
// mutex is taken only after the wait.
asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> core, DatagramPath* path) {
  for (;;) {
    auto datagrams = co_await path->receive();
    std::lock_guard lock(core->mutex);
    if (core->closed) co_return;
    // A failed receive ends the whole endpoint, not only this loop.
    if (!datagrams) {
      core->shut_down();
      co_return;
    }
    std::vector<std::shared_ptr<ConnectionCore>> touched;
    for (auto& datagram : *datagrams) deliver(*core, *path, std::move(datagram), touched);
    for (auto& connection : touched) core->service(*connection);
  }
}

asio::awaitable<void> timer_loop(std::shared_ptr<EndpointCore> core) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto listener = core->timers_changed.listen(executor);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    {
      std::lock_guard lock(core->mutex);
      if (core->closed) co_return;
      auto now = steady_nanos();
      // A copy, as service may erase from the set while the loop runs.
      auto open = core->connections;
      // The largest value stands for no timer; if it remains, the wait has no deadline and ends
      // only on a signal.
      QuicConnection::Nanos next = UINT64_MAX;
      for (auto& connection : open) {
        if (connection->quic->timer_due() <= now) {
          (void)connection->quic->on_timer(now);
          core->service(*connection);
        }
        // With timers due at 5, 12 and 20 and now at 10, the first is run and its new time read;
        // if that is 30, the loop sleeps until 12.
        if (!connection->retired) next = std::min(next, connection->quic->timer_due());
      }
      if (next != UINT64_MAX) deadline = steady_time(next);
    }
    co_await listener.wait(deadline);
  }
}

class QuicEndpoint final : public Endpoint {
 public:
  explicit QuicEndpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}
  // The loops share ownership of the core, so letting go of this handle alone would not end them;
  // closing does.
  ~QuicEndpoint() override { close(); }

  const crypto::Key32& id() const override { return core_->key.public_key(); }

  std::vector<std::string> direct_addresses() const override {
    // Read from the bound socket, so a bind port of 0 shows here as the port the system picked.
    return {path_address_text(core_->path->local_address())};
  }

  asio::awaitable<Result<std::shared_ptr<Connection>>> connect(EndpointAddr remote, std::string alpn) override {
    // Declared outside the locked block, since its destructor takes the same mutex.
    std::shared_ptr<ConnectionHold> hold;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->closed) co_return fail("the endpoint is closed");
      // A direct address when one is known, else the relay.
      DatagramPath* via = core_->path.get();
      PathAddress address;
      // Only the first direct address is tried. Without one, a relay URL that differs from this
      // endpoint's own leads to that relay; a missing or equal URL leads to the endpoint's own
      // relay, if it has one.
      if (!remote.direct_addresses.empty()) {
        auto parsed = parse_path_address(remote.direct_addresses.front());
        if (!parsed) co_return std::unexpected(parsed.error());
        address = *parsed;
      } else if (remote.relay_url && (!core_->relay_url || *remote.relay_url != *core_->relay_url)) {
        auto relay = other_relay(*remote.relay_url);
        if (!relay) co_return std::unexpected(relay.error());
        via = *relay;
        address = (*relay)->address_of(remote.id);
      } else if (!core_->relay) {
        co_return failf("no path to endpoint {}: no direct address is known and no relay is set", id_text(remote.id));
      } else {
        via = core_->relay.get();
        address = core_->relay->address_of(remote.id);
      }
      QuicPath path{via->local_address(), address};
      auto quic = QuicConnection::dial(core_->key, remote.id, std::move(alpn), path, steady_nanos());
      if (!quic) co_return std::unexpected(quic.error());
      auto connection = std::make_shared<ConnectionCore>();
      connection->path = via;
      connection->quic = std::move(*quic);
      connection->remote = address;
      // Sends the first handshake datagrams and sets the routes, so the answer finds the
      // connection before the wait below begins.
      core_->adopt(connection);
      hold = std::make_shared<ConnectionHold>(core_, connection);
    }
    co_return co_await await_handshake(std::move(hold));
  }

  asio::awaitable<std::unique_ptr<Incoming>> accept() override {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto listener = core_->incoming_changed.listen(executor);
      {
        std::lock_guard lock(core_->mutex);
        if (core_->closed) co_return nullptr;
        if (!core_->incoming.empty()) {
          auto pending = std::move(core_->incoming.front());
          // Once taken off the queue, a repeat of the same first datagram can be queued again;
          // start turns it away if the first copy was accepted.
          core_->incoming.pop_front();
          co_return std::make_unique<QuicIncoming>(core_, std::move(pending));
        }
      }
      co_await listener.wait();
    }
  }

  void close() override {
    std::lock_guard lock(core_->mutex);
    core_->shut_down();
  }

 private:
  // With the mutex held: the path through a relay this endpoint is not bound with, joined on
  // first use. A remote's relay comes from what a peer advertised, so only a few are joined.
  Result<RelayPath*> other_relay(const std::string& url) {
    if (auto found = core_->other_relays.find(url); found != core_->other_relays.end()) return found->second.get();
    if (core_->other_relays.size() >= kMaxOtherRelays) {
      return failf("relay {} is not joined: this endpoint already uses {} other relays", url, kMaxOtherRelays);
    }
    auto relay = start_relay_path(core_->executor, core_->key, url, core_->relay_ca_file);
    if (!relay) return std::unexpected(std::move(relay.error()).context("invalid tunnel relay URL"));
    // Taken before the owner moves into the map; the move leaves the path object where it is, so
    // the pointer stays good for the receive loop and the caller.
    auto* path = relay->get();
    core_->other_relays.emplace(url, std::move(*relay));
    asio::co_spawn(core_->executor, receive_loop(core_, path), asio::detached);
    return path;
  }

  std::shared_ptr<EndpointCore> core_;
};

}  // namespace

Result<std::shared_ptr<Endpoint>> bind_quic_endpoint(const asio::any_io_executor& executor,
                                                     const identity::IdentityKeyPair& key,
                                                     QuicEndpointOptions options) {
  auto path = bind_udp_path(executor, options.bind_address);
  if (!path) return std::unexpected(path.error());
  // The core is filled in before a loop that uses it is spawned, as a loop may start at once.
  auto core = std::make_shared<EndpointCore>(executor, key);
  core->alpns = std::move(options.alpns);
  core->path = std::move(*path);
  core->relay_ca_file = options.relay_ca_file;
  if (options.relay_url) {
    auto relay = start_relay_path(executor, key, *options.relay_url, options.relay_ca_file);
    // No loop runs yet, so returning here releases the core and the bound socket with it.
    if (!relay) return std::unexpected(relay.error());
    core->relay = std::move(*relay);
    core->relay_url = options.relay_url;
    asio::co_spawn(executor, receive_loop(core, core->relay.get()), asio::detached);
  }
  asio::co_spawn(executor, receive_loop(core, core->path.get()), asio::detached);
  asio::co_spawn(executor, timer_loop(core), asio::detached);
  return std::shared_ptr<Endpoint>(std::make_shared<QuicEndpoint>(core));
}

}  // namespace wendro::tunnel
