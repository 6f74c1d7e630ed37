// The lists a node answers for the whole cluster: the task list, one entry per task with the
// copy that owns it winning, and the alerts of every node.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/server/cluster_lists.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {

Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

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

std::vector<std::string> names(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.name.value_or("?"));
  return out;
}

TEST(ClusterTaskList, TheCopyThatOwnsEachTaskIsKeptInFirstSeenOrder) {
  const Uuid n1 = id(101), n2 = id(102);
  struct Case {
    const char* what;
    std::vector<Task> records;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a greater epoch wins", {task(1, "local", 3, n1), task(1, "standby", 4, n2)}, {"standby"}},
      {"a smaller epoch loses", {task(1, "local", 4, n1), task(1, "standby", 3, n2)}, {"local"}},
      {"the same node keeps the first", {task(1, "first", 2, n1), task(1, "second", 2, n1)}, {"first"}},
      {"no node on both keeps the first", {task(1, "first", 2, std::nullopt), task(1, "second", 2, std::nullopt)}, {"first"}},
      {"the earlier fail-over place wins",
       {task(1, "second in its list", 2, n1, {n2, n1}), task(1, "first in its list", 2, n2, {n2, n1})},
       {"first in its list"}},
      {"a node outside its list comes last", {task(1, "outside", 2, n1, {n2}), task(1, "listed", 2, n2, {n2})}, {"listed"}},
      {"equal places: the smaller node", {task(1, "larger", 2, n2), task(1, "smaller", 2, n1)}, {"smaller"}},
      {"equal places: no node is smallest", {task(1, "node", 2, n1), task(1, "none", 2, std::nullopt)}, {"none"}},
      {"order of first appearance",
       {task(2, "b", 1, n1), task(1, "a", 1, n1), task(2, "b newer", 2, n2), task(3, "c", 1, n1)},
       {"b newer", "a", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(merge_cluster_tasks(c.records)), c.kept) << c.what;
}

// Two linked peers: one answers its task list, the other fails.
struct TwoPeers : PeerForwarder {
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string request,
                                                              std::chrono::seconds timeout) override {
    EXPECT_EQ(timeout, kPeerListTimeout);
    if (to == id(102)) co_return fail("forwarded request to peer timed out after 30s");
    if (request.find("get_notifications") != std::string::npos) {
      server_message::Notifications theirs{{alert(15, "theirs at 15", to.to_string()), alert(5, "theirs at 5", to.to_string())}, 99, 2};
      co_return "[" + to_json(ServerMessage::make(std::move(theirs))) + "]";
    }
    co_return "[" + to_json(ServerMessage::make(server_message::TaskList{{task(7, "theirs", 1, to)}})) + "]";
  }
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

TEST(ClusterNotifications, EveryNodesAlertsInTimeOrderWithTheirNodeAndClients) {
  log::Capture capture;
  boost::asio::io_context io;
  server_message::Notifications mine{{TwoPeers::alert(10, "mine at 10", std::nullopt), TwoPeers::alert(15, "mine at 15", std::nullopt)},
                                      42, 1};
  ServerMessage merged;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    merged = co_await add_peer_notifications(std::make_shared<TwoPeers>(), ServerMessage::make(std::move(mine)), 0);
  }, boost::asio::detached);
  io.run();
  const auto* n = merged.get<server_message::Notifications>();
  ASSERT_TRUE(n);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& item : n->items) seen.emplace_back(item.title, item.node_id.value_or("none"));
  const std::string me = id(1).to_string(), peer = id(101).to_string();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"theirs at 5", peer}, {"mine at 10", me}, {"mine at 15", me}, {"theirs at 15", peer}}));
  EXPECT_EQ(n->now_ms, 42);  // this node's clock is the next cursor
  EXPECT_EQ(n->active_clients, 3u);
  EXPECT_NE(capture.text().find("peer did not answer GetNotifications"), std::string::npos) << capture.text();
}

TEST(ClusterTaskList, APeerThatDoesNotAnswerIsLoggedAndLeftOut) {
  log::Capture capture;
  boost::asio::io_context io;
  std::vector<Task> tasks;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    tasks = co_await collect_peer_tasks(std::make_shared<TwoPeers>());
  }, boost::asio::detached);
  io.run();
  EXPECT_EQ(names(tasks), std::vector<std::string>{"theirs"});
  EXPECT_NE(capture.text().find("peer did not answer ListTasks"), std::string::npos) << capture.text();
  tasks = {task(1, "x", 1, id(1))};
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { tasks = co_await collect_peer_tasks(nullptr); },
                        boost::asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(tasks.empty());
}

}  // namespace
}  // namespace wendro::daemon::server
