// The alerts a node answers for the whole cluster: every node's, in time order.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/server/dispatch/forward/cluster_lists.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {

// Only the last byte differs, so ids are distinct, repeatable between runs and easy to tell apart
// in failure output.
Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// Sets just the fields listed here; the rest of the task keeps its defaults.
Task task(std::uint8_t task_id, std::string name, std::uint64_t epoch, std::optional<Uuid> node,
          std::vector<Uuid> failover = {}) {
  Task t;
  t.id = id(task_id);
  t.name = std::move(name);
  t.owner_epoch = epoch;
  t.node_id = node;
  t.failover_nodes = std::move(failover);
  return t;
}



// Two linked peers: one answers its task list, the other fails.
struct TwoPeers : PeerForwarder {
  // Stands in for the link to the other nodes. It answers without suspending, so the merge needs
  // no timers or sockets to finish.
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string request,
                                                              std::chrono::seconds timeout) override {
    EXPECT_EQ(timeout, kPeerListTimeout);
    // Peer 102 fails for every request, which shows that one silent node costs only its own alerts
    // and not the whole answer.
    if (to == id(102)) co_return fail("forwarded request to peer timed out after 30s");
    // The reply is picked by looking for the request's type name in its JSON text; any other
    // request gets the one-task list below.
    if (request.find("get_notifications") != std::string::npos) {
      // The alerts are deliberately newest first, and the clock (99) and client count (2) differ
      // from the local ones, so the merged result shows which side each value came from.
      server_message::Notifications theirs{{alert(15, "theirs at 15", to.to_string()), alert(5, "theirs at 5", to.to_string())}, 99, 2};
      // A peer's answer is a JSON array of messages, even when it holds a single one.
      co_return "[" + to_json(ServerMessage::make(std::move(theirs))) + "]";
    }
    co_return "[" + to_json(ServerMessage::make(server_message::TaskList{{task(7, "theirs", 1, to)}})) + "]";
  }
  // This id is what the merge must write into local alerts, which start out without a node.
  std::optional<Uuid> local_node() const override { return id(1); }
  std::vector<Uuid> linked_peers() const override { return {id(101), id(102)}; }

  static NotificationRecord alert(std::int64_t at, std::string title, std::optional<std::string> node) {
    NotificationRecord r;
    r.created_at_ms = at;
    r.title = std::move(title);
    r.node_id = std::move(node);
    return r;
  }
};

// Merges this node's alerts with those of two peers, one of which fails, and checks the order, the
// node labels, the cursor, the client total and the logged failure.
TEST(ClusterNotifications, EveryNodesAlertsInTimeOrderWithTheirNodeAndClients) {
  log::Capture capture;
  boost::asio::io_context io;
  server_message::Notifications mine{{TwoPeers::alert(10, "mine at 10", std::nullopt), TwoPeers::alert(15, "mine at 15", std::nullopt)},
                                      42, 1};
  ServerMessage merged;
  // The lambda captures locals by reference, which holds because io.run() below finishes the
  // coroutine before any of them goes out of scope.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    auto shared_arg = std::make_shared<TwoPeers>();
    auto message = ServerMessage::make(std::move(mine));
    merged = co_await add_peer_notifications(std::move(shared_arg), std::move(message), 0);
  }, boost::asio::detached);
  io.run();
  const auto* n = merged.get<server_message::Notifications>();
  ASSERT_TRUE(n);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& item : n->items) seen.emplace_back(item.title, item.node_id.value_or("none"));
  const std::string me = id(1).to_string(), peer = id(101).to_string();
  // Local alerts at 10 and 15 and the peer's at 15 and 5 come out as 5, 10, 15, 15. On the tie at
  // 15 the local alert stands first.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"theirs at 5", peer}, {"mine at 10", me}, {"mine at 15", me}, {"theirs at 15", peer}}));
  EXPECT_EQ(n->now_ms, 42);  // this node's clock is the next cursor
  // 1 client here plus 2 on the peer that answered; the failed peer adds nothing.
  EXPECT_EQ(n->active_clients, 3u);
  EXPECT_NE(capture.text().find("peer did not answer GetNotifications"), std::string::npos) << capture.text();
}


}  // namespace
}  // namespace wendro::daemon::server
