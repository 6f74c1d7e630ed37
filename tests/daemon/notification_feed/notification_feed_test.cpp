// `get_notifications` on a node alone: its own records after the cursor, oldest first and at
// most 500, node ids as stored, the clock as the next cursor and only app clients counted; a
// node without a store answers no items.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/general/notifications.hpp"
#include "daemon/notification_feed/notification_feed.hpp"
#include "protocol/server_message/reports.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::notification_feed {
namespace {

namespace asio = boost::asio;

// Saves records straight into a fresh store and asks local_notifications_reply for those after a
// cursor. SetUp registers three clients, of kind app, of kind cli and without a kind, so that the
// count of active clients has something to leave out. poll() runs one request to its end on a loop
// of its own. The tests change services_ between polls, such as its store or node id, to see how
// the same request then answers.
ConnectedClientInfo client(std::string id, std::optional<ClientKind> kind) {
  return {.connection_id = std::move(id), .kind = std::move(kind), .name = std::nullopt, .peer = "127.0.0.1:1"};
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(store);
    services_.db = *store;
    services_.blocking = &pool_;
    services_.clients = std::make_shared<server::ConnectedClients>();
    // Each call makes a new channel, so the three clients do not share one.
    auto out = [] { return server::ClientOutbound(std::make_shared<server::WriterChannel>()); };
    services_.clients->register_client_route(client("app", ClientKind{ClientKind::App{}}), out());
    services_.clients->register_client_route(client("cli", ClientKind{ClientKind::Cli{}}), out());
    services_.clients->register_client_route(client("unnamed", std::nullopt), out());
  }
  // Without a reply of the expected kind the test is marked as failed and an empty value returned,
  // so the caller's remaining checks can still run.
  server_message::Notifications poll(std::int64_t since) {
    asio::io_context io;
    std::optional<ServerMessage> reply;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { reply = co_await local_notifications_reply(services_, since); },
                   asio::detached);
    // run() returns once the coroutine has finished, so the reply and the captured references are
    // used only while this frame is alive.
    io.run();
    const auto* n = reply ? reply->get<server_message::Notifications>() : nullptr;
    EXPECT_TRUE(n);
    return n ? *n : server_message::Notifications{};
  }
  static NotificationRecord record(std::int64_t at) {
    return {.id = Uuid::v4().to_string(), .created_at_ms = at, .kind = "agent_idle", .title = "t", .body = "b"};
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{1};
  NotificationFeedServices services_;
};

TEST_F(Feed, RecordsAfterTheCursorOldestFirstAndOnlyAppClientsCounted) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Saved out of time order, so the order of the reply cannot come from the order of insertion.
  for (std::int64_t at : {now - 3000, now - 1000, now - 2000}) ASSERT_TRUE(db::save_notification(*services_.db, record(at)));
  // A cursor at now - 2500 leaves out the record at now - 3000 and keeps those at now - 2000 and
  // now - 1000.
  auto reply = poll(now - 2500);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].created_at_ms, now - 2000);
  EXPECT_EQ(reply.items[1].created_at_ms, now - 1000);
  // services_.node_id is not set here, so the record stays without a node id.
  EXPECT_EQ(reply.items[0].node_id, std::nullopt);
  EXPECT_EQ(reply.active_clients, 1u);
  EXPECT_GE(reply.now_ms, now);
  EXPECT_TRUE(poll(now).items.empty());

  // With no store the request still answers, with an empty list and a current clock.
  services_.db = nullptr;
  auto alone = poll(0);
  EXPECT_TRUE(alone.items.empty());
  EXPECT_GE(alone.now_ms, now);
}

// In a cluster a record this node logged without a node id is named after this node; one that
// names a node keeps it.
TEST_F(Feed, AClusterNodeNamesItsOwnRecords) {
  const Uuid self = Uuid::v4();
  services_.node_id = self;
  auto named = record(1000);
  named.node_id = "elsewhere";
  ASSERT_TRUE(db::save_notification(*services_.db, record(2000)));
  // Saved second but created at 1000, before the other record's 2000, so it must come first in the
  // reply.
  ASSERT_TRUE(db::save_notification(*services_.db, named));
  auto reply = poll(0);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].node_id, "elsewhere");
  EXPECT_EQ(reply.items[1].node_id, self.to_string());
}

TEST_F(Feed, TheCursorCutsAFullLog) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(db::save_notification(*services_.db, record(now - 100000 + i)));
  // The records lie 1 ms apart from now - 100000. The cursor is exclusive: offsets 0 to 9 are ten
  // records left out, 500 - 10 = 490 remain, and the first has offset 10.
  auto reply = poll(now - 100000 + 9);
  EXPECT_EQ(reply.items.size(), 490u);
  EXPECT_EQ(reply.items.front().created_at_ms, now - 100000 + 10);
}

}  // namespace
}  // namespace wendro::daemon::notification_feed
