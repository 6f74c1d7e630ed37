#pragma once
// Cluster nodes in one process: each a ClusterNode listening on 127.0.0.1, all run by one
// io_context on a background thread, each with a stub bridge that records the node events
// and, when told to, answers forwarded requests.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/streams.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {

// What the stub bridge of one node saw.
struct BridgeLog {
  std::mutex mutex;
  std::vector<NodeEvent> events;
  // Answer each forwarded request with this payload (none: leave it unanswered).
  std::optional<std::string> answer;

  std::size_t count(NodeEventKind kind) {
    std::lock_guard lock(mutex);
    return std::count_if(events.begin(), events.end(), [&](const NodeEvent& e) { return e.kind == kind; });
  }
  std::optional<NodeEvent> last(NodeEventKind kind) {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->kind == kind) return *it;
    return std::nullopt;
  }
};

struct TestNode {
  Uuid id;
  identity::IdentityKeyPair key;
  std::shared_ptr<ClusterNode> node;
  std::shared_ptr<BridgeLog> bridge = std::make_shared<BridgeLog>();
  std::uint16_t port = 0;
  std::string address() const { return fmt::format("127.0.0.1:{}", port); }
  PeerTransport& transport() { return node->transport(); }
};

class NodeCluster {
 public:
  explicit NodeCluster(Clock* clock = nullptr) : clock_(clock), work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~NodeCluster() {
    for (auto& n : nodes_)
      if (n->node) n->node->stop();
    work_.reset();
    // The links' closing exchanges run over real sockets and end unannounced: they get real
    // time before the loop stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io_.stop();
    thread_.join();
  }

  // A started node; `key` and `instance` let a test bring a node back as a new process.
  TestNode& add(int n, std::optional<identity::IdentityKeyPair> key = std::nullopt) {
    auto pair = key ? *key : *identity::generate_identity();
    auto t = std::make_unique<TestNode>(TestNode{node_uuid(n), pair});
    PeerTransportSettings settings{t->id, pair, Uuid::v4(), NodeMetadata{}};
    ClusterNodeOptions options;
    options.clock = clock_;
    t->node = *ClusterNode::create(io_.get_executor(), std::move(settings), options);
    t->port = *t->node->transport().start_peer_server({boost::asio::ip::make_address("127.0.0.1"), 0});
    t->node->start();
    boost::asio::co_spawn(io_, run_bridge(t->node, t->bridge), boost::asio::detached);
    nodes_.push_back(std::move(t));
    return *nodes_.back();
  }

  static void admit(TestNode& a, TestNode& b) {
    a.transport().record_membership(b.id, b.key.public_key(), true);
    b.transport().record_membership(a.id, a.key.public_key(), true);
  }
  // Admits both ways, dials and waits until both ends hold the link.
  void link(TestNode& a, TestNode& b) {
    admit(a, b);
    ASSERT_TRUE(run(a.transport().dial_peer(b.address())));
    ASSERT_TRUE(eventually([&] { return a.transport().has_link(b.id) && b.transport().has_link(a.id); }));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }
  // Starts a coroutine function object; the object lives as long as the task runs.
  template <class F>
  auto spawn(F f) {
    return boost::asio::co_spawn(io_, std::move(f), boost::asio::use_future);
  }
  boost::asio::io_context& io() { return io_; }

 private:
  static boost::asio::awaitable<void> run_bridge(std::shared_ptr<ClusterNode> node, std::shared_ptr<BridgeLog> log) {
    auto& events = node->events();
    while (auto e = co_await events.receive()) {
      std::optional<std::string> answer;
      {
        std::lock_guard lock(log->mutex);
        log->events.push_back(*e);
        answer = log->answer;
      }
      if (e->kind == NodeEventKind::ForwardedRequest && answer) {
        const auto* request = e->get<peer_message::ForwardedRequest>();
        PeerMessage reply = PeerMessage::make(peer_message::ForwardedResponse{request->request_id, *answer});
        co_await node->transport().send_to_peer(*e->peer, std::move(reply));
      }
    }
  }

  Clock* clock_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::vector<std::unique_ptr<TestNode>> nodes_;
};

// Tells when forwards started after it have their answer timers armed. A forward is
// registered before its request is sent and its timer starts after the send, so a test that
// advanced the clock between the two would push the deadline past its own advance. Other
// timers of the links may end at the same instant: those armed before are counted first.
class ForwardWaits {
 public:
  ForwardWaits(const TestClock& clock, Clock::Duration timeout)
      : clock_(clock), due_(clock.now_steady() + timeout), before_(clock.waiters_due_at(due_)) {}
  bool armed(TestNode& n, std::size_t forwards = 1) const {
    return eventually([&] {
      return n.node->pending_forwards().size() == forwards && clock_.waiters_due_at(due_) >= before_ + forwards;
    });
  }

 private:
  const TestClock& clock_;
  Clock::SteadyTime due_;
  std::size_t before_;
};

inline bool logged(const log::Capture& capture, std::initializer_list<std::string_view> parts) {
  for (const auto& line : capture.messages()) {
    bool all = true;
    for (auto p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}
inline std::size_t times_logged(const log::Capture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : capture.messages()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace wendro::cluster::testing
