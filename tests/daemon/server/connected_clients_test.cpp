// Asking a connected client and waiting for its answer: every way the wait ends.
#include "daemon/server/connected_clients.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/diagnostics.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Plays both sides of a request on one thread: the registry under test asks, and the test answers
// as the client would. Every ask uses the same request id, so an answer can be built before or
// after the request is sent.
class Asking : public ::testing::Test {
 protected:
  // Each client entered here shares channel_, so the tests can see its queued requests or cut it
  // off by closing the channel.
  void enter(const std::string& id) {
    clients_.register_client_route(ConnectedClientInfo{.connection_id = id, .peer = "127.0.0.1:1"}, ClientOutbound(channel_));
  }
  // Runs one ask to its end; `meanwhile` runs once the request is queued for the client.
  Result<ClientMessage> ask(const std::string& id, std::chrono::seconds budget, std::function<void()> meanwhile = {}) {
    const Uuid request_id = request_id_;
    // The coroutine refers to this function's locals and arguments. That is sound because ask()
    // returns only once the future is ready, when the coroutine has finished with them.
    auto done = asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<Result<ClientMessage>> {
          const ServerMessage asked = ServerMessage::make(server_message::AppLogRequest{request_id, std::nullopt});
          co_return co_await clients_.request_log_from_client(id, request_id, asked, budget);
        },
        asio::use_future);
    io_.restart();  // an earlier ask may have run the loop out of work
    // The loop runs in 10 ms slices so that control comes back here while the ask is waiting.
    // Running it until it had no work would leave no moment to give the answer before the budget
    // ran out.
    while (done.wait_for(0s) != std::future_status::ready) {
      io_.run_for(10ms);
      // Nobody takes the request out of the channel, so its size stays above zero. Exchanging the
      // callback for an empty one before calling it makes sure it runs only once.
      if (meanwhile && channel_->size() > 0) std::exchange(meanwhile, {})();
    }
    return done.get();
  }
  // The request id in the payload is the same one ask() registers.
  ClientMessage answer() const {
    return ClientMessage::make(client_message::AppLogResponse{request_id_, {"line"}, std::nullopt});
  }

  asio::io_context io_;
  std::shared_ptr<WriterChannel> channel_ = std::make_shared<WriterChannel>();
  ConnectedClients clients_;
  const Uuid request_id_ = Uuid::v4();
};

TEST_F(Asking, TheAnswerComesBack) {
  enter("app");
  // The answer arrives between two loop slices, while the coroutine is suspended, and must wake it
  // well inside the 5 s budget.
  auto got = ask("app", 5s, [&] { clients_.complete_pending_request(request_id_, answer()); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->get<client_message::AppLogResponse>()->lines, std::vector<std::string>{"line"});
}

TEST_F(Asking, EachFailureHasItsText) {
  // An id without a route fails by itself; no client has been entered yet.
  EXPECT_EQ(ask("nobody", 5s).error().message(), "no connected client with id nobody");
  enter("app");
  // The route exists but no answer is given, so this case really takes the full second, and the
  // text names that budget.
  EXPECT_EQ(ask("app", 1s).error().message(), "client app did not respond within 1s");
  // An answer after the wait ended finds nobody waiting.
  clients_.complete_pending_request(request_id_, answer());
  // The client is still registered, but its closed channel refuses the request, which gives a
  // different text from an unknown id.
  channel_->close();
  EXPECT_EQ(ask("app", 5s).error().message(), "client app disconnected");
}

// Follows the registry through adding, replacing and releasing routes, checking the number of apps
// and the total size along the way.
TEST_F(Asking, RoutesCountAppsAndReleaseOnlyTheirOwnEntry) {
  auto info = [](std::string id, std::optional<ClientKind> kind) {
    return ConnectedClientInfo{.connection_id = std::move(id), .kind = std::move(kind), .peer = "127.0.0.1:1"};
  };
  auto own = [] { return ClientOutbound(std::make_shared<WriterChannel>()); };
  clients_.register_client_route(info("a1", ClientKind{ClientKind::App{}}), own());
  clients_.register_client_route(info("a2", ClientKind{ClientKind::App{}}), own());
  clients_.register_client_route(info("c", ClientKind{ClientKind::Cli{}}), ClientOutbound(channel_));
  EXPECT_EQ(clients_.count_app_clients(), 2u);
  // Registering an id again replaces its entry: a2 turns from an app into a command line client,
  // so the app count drops from 2 to 1 while the total stays at 3.
  clients_.register_client_route(info("a2", ClientKind{ClientKind::Cli{}}), own());  // replaced
  EXPECT_EQ(clients_.count_app_clients(), 1u);
  // Releasing an unknown id must leave a1, a2 and c in place.
  clients_.release_log_route("nobody");
  EXPECT_EQ(clients_.size(), 3u);
  clients_.release_log_route("a1");
  EXPECT_EQ(clients_.count_app_clients(), 0u);
  const ServerMessage note = ServerMessage::make(server_message::AppLogRequest{Uuid::v4(), std::nullopt});
  // The released a1 can no longer be reached, while c, whose channel is still open, takes the same
  // message.
  EXPECT_EQ(clients_.deliver_to_client("a1", note), RouteDelivery::NotFound);
  EXPECT_EQ(clients_.deliver_to_client("c", note), RouteDelivery::Delivered);
}

TEST_F(Asking, ASecondWaiterUnderOneIdClosesTheFirst) {
  auto first = std::make_shared<ConnectedClients::Waiter>(1);
  auto second = std::make_shared<ConnectedClients::Waiter>(1);
  clients_.register_pending_request(request_id_, first);
  clients_.register_pending_request(request_id_, second);
  // The replaced waiter is closed, so whoever waits on it is woken instead of waiting for an
  // answer that would now go to the second one.
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(second->closed());
  // Cancelling tells whether an entry was there: true the first time, which also closes the
  // waiter, and false once it is gone.
  EXPECT_TRUE(clients_.cancel_pending_request(request_id_));
  EXPECT_FALSE(clients_.cancel_pending_request(request_id_));
  EXPECT_TRUE(second->closed());
}

}  // namespace
}  // namespace wendro::daemon::server
