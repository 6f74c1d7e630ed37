#pragma once
// Nodes for link tests: a peer transport each, listening on 127.0.0.1, all run by one
// io_context on a background thread; their events are recorded.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/link/peer_transport.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::cluster::testing {

inline Uuid node_uuid(int n) { return *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)); }

struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Uuid, PeerMessage>> messages;
  std::vector<Uuid> connected;
  std::vector<Uuid> disconnected;
  std::vector<PinNotice> pins;
  int all_refused = 0;
  int membership_changes = 0;
  // Called for every message before it is recorded (on the link's executor).
  std::function<void(const Uuid& peer, const PeerMessage& message)> hook;
  // Called for every new link (on the link's executor).
  std::function<void(const Uuid& peer)> on_connected;

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

struct Node {
  Uuid id;
  identity::IdentityKeyPair key;
  std::shared_ptr<Recorded> seen = std::make_shared<Recorded>();
  std::shared_ptr<PeerTransport> transport;
  std::uint16_t port = 0;
  std::string address() const { return fmt::format("127.0.0.1:{}", port); }
};

class Cluster {
 public:
  Cluster() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Cluster() {
    for (auto& n : nodes_) n->transport->stop();
    work_.reset();
    // The links' closing exchanges run over real sockets and end unannounced: they get real
    // time before the loop stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io_.stop();
    thread_.join();
  }

  // A node with its own key (or `key`), listening unless told not to.
  Node& add(Uuid id, std::optional<identity::IdentityKeyPair> key = std::nullopt, bool listen = true,
           Clock* clock = nullptr, std::optional<std::string> tunnel_endpoint = std::nullopt,
           std::optional<std::string> tunnel_relay = std::nullopt) {
    auto pair = key ? *key : *identity::generate_identity();
    auto node = std::make_unique<Node>(Node{id, pair});
    auto seen = node->seen;
    PeerTransportEvents events;
    events.message = [seen](const Uuid& peer, PeerMessage m) {
      if (seen->hook) seen->hook(peer, m);
      note(*seen, [&] { seen->messages.emplace_back(peer, std::move(m)); });
    };
    events.all_peers_refused = [seen] { note(*seen, [&] { ++seen->all_refused; }); };
    events.membership_changed = [seen](const auto&) { note(*seen, [&] { ++seen->membership_changes; }); };
    events.connected = [seen](const Uuid& peer) {
      note(*seen, [&] { seen->connected.push_back(peer); });
      if (seen->on_connected) seen->on_connected(peer);
    };
    events.disconnected = [seen](const Uuid& peer) { note(*seen, [&] { seen->disconnected.push_back(peer); }); };
    events.pinned = [seen](const PinNotice& p) { note(*seen, [&] { seen->pins.push_back(p); }); };
    if (adjust_events) adjust_events(events);
    NodeMetadata metadata;
    metadata.tunnel_endpoint_id = tunnel_endpoint;  // announced in its hellos
    metadata.tunnel_relay_url = std::move(tunnel_relay);
    PeerTransportSettings settings{id, pair, Uuid::v4(), metadata};
    settings.clock = clock;
    settings.own_tunnel_endpoint = std::move(tunnel_endpoint);
    node->transport = *PeerTransport::create(io_.get_executor(), std::move(settings), events);
    if (listen) node->port = *node->transport->start_peer_server({boost::asio::ip::make_address("127.0.0.1"), 0});
    nodes_.push_back(std::move(node));
    return *nodes_.back();
  }

  // Each admits the other (records signed by the admitting node).
  static void admit(Node& a, Node& b) {
    a.transport->record_membership(b.id, b.key.public_key(), true);
    b.transport->record_membership(a.id, a.key.public_key(), true);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }
  Result<Uuid> dial(Node& from, const Node& to) { return run(from.transport->dial_peer(to.address())); }

  boost::asio::io_context& io() { return io_; }
  // Changes the events of the nodes added from now on (before their transport is made).
  std::function<void(PeerTransportEvents&)> adjust_events;
  // Runs `f` on the loop and waits for it.
  template <class F>
  void on_loop(F f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

 private:
  template <class F>
  static void note(Recorded& r, F f) {
    {
      std::lock_guard lock(r.mutex);
      f();
    }
    r.changed.notify_all();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

// Polls `pred` until it holds or the time is up.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return static_cast<bool>(test_support::eventually(pred, limit));
}

}  // namespace wendro::cluster::testing
