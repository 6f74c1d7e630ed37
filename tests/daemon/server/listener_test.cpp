// Binding the client listener and reading its address.
#include "daemon/server/http/client_listener.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "server_fixture.hpp"

namespace wendro::daemon::testing {
namespace {
using namespace std::chrono_literals;

using BindTest = IoTest;

// The held port makes each bind attempt fail, so the helper runs through its retries and returns
// an error naming the address and the retry count. The same helper then runs against a port freed
// midway and against an address this host does not own, which separates a port in use from other
// bind failures.
TEST_F(BindTest, RetriesOnlyWhileThePortIsInUse) {
  tcp::acceptor holder(io_, kLoopback);
  auto taken = holder.local_endpoint();
  auto failed = *spawn(bind_client_listener(io_.get_executor(), taken, {.retries = 2, .delay = 10ms})).get();
  ASSERT_FALSE(failed);
  auto addr = "127.0.0.1:" + std::to_string(taken.port());
  EXPECT_EQ(failed.error().to_string().rfind("failed to bind " + addr + " after 2 retries: ", 0), 0u)
      << failed.error().to_string();
  // The bound is inclusive: with two retries the log must hold warnings numbered 0, 1 and 2.
  for (int attempt = 0; attempt <= 2; ++attempt)
    EXPECT_NE(log().find("port in use after update, retrying in 10ms addr=\"" + addr + "\" attempt=" + std::to_string(attempt)),
              std::string::npos)
        << log();

  // Released while retrying: the next attempt binds.
  log_.str("");
  // Ten retries 50 ms apart leave about half a second for the release below to take effect.
  auto later = spawn(bind_client_listener(io_.get_executor(), taken, {.retries = 10, .delay = 50ms}));
  std::this_thread::sleep_for(20ms);  // the first real bind attempt fails before the port is freed
  // Closing is posted to the acceptor's own executor, because an asio socket object must not be
  // used from two threads at once.
  asio::post(holder.get_executor(), [&] { holder.close(); });
  auto bound = *later.get();
  ASSERT_TRUE(bound) << bound.error().to_string();
  EXPECT_EQ(bound->local_endpoint().port(), taken.port());

  // Not a local address: fails at once, without a retry warning.
  log_.str("");
  auto foreign = *spawn(bind_client_listener(io_.get_executor(), {asio::ip::make_address("203.0.113.7"), 0}, {.retries = 2, .delay = 10ms})).get();
  EXPECT_FALSE(foreign);
  EXPECT_EQ(log().find("port in use"), std::string::npos);
}

// The stop notice ends the wait between attempts at once.
TEST_F(BindTest, TheStopNoticeEndsTheWait) {
  tcp::acceptor holder(io_, kLoopback);
  server::Notice stop;
  const auto began = std::chrono::steady_clock::now();
  // Ten waits of 5 s would last 50 s, so a result within 2 s can only come from the notice. The
  // notice is passed by pointer and has to outlive the coroutine.
  auto waiting = spawn(bind_client_listener(io_.get_executor(), holder.local_endpoint(), {.retries = 10, .delay = 5s, .stop = &stop}));
  std::this_thread::sleep_for(50ms);  // the listener is inside its 5 s wait between real bind attempts
  stop.fire();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  auto stopped = *waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().to_string().find("stopped while waiting to bind"), std::string::npos) << stopped.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

// The listener the daemon binds serves as any other.
TEST_F(BindTest, BoundListenerServes) {
  auto listener = *spawn(bind_client_listener(io_.get_executor(), kLoopback, {})).get();
  ASSERT_TRUE(listener);
  // The port is read before the listener is moved into serve.
  auto port = listener->local_endpoint().port();
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(*listener), router_with({}), handle));
  auto res = fetch(port, "/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  // The 50 s given here is far longer than the 5 s wait below, so serve has to return without
  // using up that period.
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
}

TEST(ListenAddress, BindTexts) {
  const std::pair<std::string, std::string> good[] = {
      {"localhost", "127.0.0.1"}, {"LocalHost", "127.0.0.1"}, {" 0.0.0.0\t", "0.0.0.0"},
      {"::1", "::1"},             {"[::1]", "::1"},           {" [fe80::1] ", "fe80::1"},
  };
  for (const auto& [bind, address] : good) {
    auto parsed = listen_address(bind, 9178);
    ASSERT_TRUE(parsed) << bind << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->address().to_string(), address) << bind;
    EXPECT_EQ(parsed->port(), 9178);
  }
  // Host names other than localhost are refused, as are an unclosed bracket and an empty text. The
  // {:?} format quotes the input, so the empty text appears as a pair of quotes in the message.
  for (std::string bad : {"my host", "example.com", "[127.0.0.1", ""}) {
    auto parsed = listen_address(bad, 3);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().to_string(), fmt::format("invalid bind {:?}: use an IP address or localhost", bad));
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
