// One request and its reply on a held connection: which messages end the wait, how a refusal
// reads, the limit that ends a wait the daemon never answers, and the close after the reply.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/clock.hpp"
#include "util/net/transports.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::client::mcp {
namespace {

namespace sm = server_message;
using testing::ScriptedDaemon;

TEST(ToolRoundtrip, WhatEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDaemon&)> answer;
    std::string error;  // "" when the report list is the answer
  } cases[] = {
      {"the reply after an unrelated push", [](ScriptedDaemon& d) { d.push(sm::TeamDeleted{}); d.push(sm::ReportList{}); }, ""},
      {"error", [](ScriptedDaemon& d) { d.push(sm::Error{"no such report"}); }, "no such report"},
      {"knowledge error", [](ScriptedDaemon& d) { d.push(sm::KnowledgeError{"vault is locked"}); }, "vault is locked"},
      {"unsupported", [](ScriptedDaemon& d) { d.push(sm::UnsupportedRequest{"list_reports", "unknown kind"}); }, "error: unknown kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<ScriptedDaemon>();
    owned->on_request = [&](const ClientMessage&, ScriptedDaemon& d) { c.answer(d); };
    DaemonConnection connection{std::move(owned)};
    auto reply = testing::run(tool_roundtrip(connection, ClientMessage::make(client_message::ListReports{}),
                                             [](const ServerMessage& m) { return m.get<sm::ReportList>() != nullptr; }));
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error().to_string();
      EXPECT_TRUE(reply->get<sm::ReportList>());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().to_string(), c.error);
    }
  }
}

// A daemon that takes the request and never answers (its link stays open for half a minute).
class SilentDaemon : public ScriptedDaemon {
 public:
  boost::asio::awaitable<chunked::WsPoll> receive() override {
    auto executor = co_await boost::asio::this_coro::executor;
    Timer timer(executor, std::chrono::seconds(30));
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return chunked::WsEnd{};
  }
};

TEST(ToolRoundtrip, ADaemonThatNeverAnswersEndsTheCallAtItsLimit) {
  DaemonConnection connection{std::make_unique<SilentDaemon>()};
  const auto started = std::chrono::steady_clock::now();
  auto reply = testing::run(tool_roundtrip(connection, ClientMessage::make(client_message::ListReports{}),
                                           [](const ServerMessage& m) { return m.get<sm::ReportList>() != nullptr; },
                                           std::chrono::milliseconds(200)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "the Wendro daemon did not answer within 0.2 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // A request that waits on the daemon itself gets its own wait and a minute more.
  EXPECT_EQ(reply_limit_for(std::nullopt), kToolReplyLimit);
  EXPECT_EQ(reply_limit_for(60'000), kToolReplyLimit);
  EXPECT_EQ(reply_limit_for(3'600'000), std::chrono::milliseconds(3'660'000));
}

// The same limit over a daemon's WebSocket: the daemon takes the upgrade and the request and
// never answers; the wait ends at its limit, not with the half-minute the daemon holds on.
TEST(ToolRoundtrip, ADaemonThatNeverAnswersOverItsSocketEndsTheCallAtItsLimit) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::optional<Result<ServerMessage>> reply;
  std::chrono::steady_clock::duration waited{};
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    net::WebSocket ws(net::tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(net::ByteStream::Clock::now() + std::chrono::seconds(30));
    if (co_await ws.accept_from_stream()) co_return;
    for (;;) {  // reads the request and whatever follows, answers nothing
      auto [ec, message] = co_await ws.read();
      if (ec) co_return;
    }
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto ws = co_await client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(5));
    EXPECT_TRUE(ws) << ws.error().to_string();
    if (!ws) co_return;
    DaemonConnection connection{client_auth::ConnectedNode(std::move(*ws))};
    auto request = ClientMessage::make(client_message::ListReports{});
    DaemonConnection::Accepts accepts = [](const ServerMessage& m) { return m.get<sm::ReportList>() != nullptr; };
    const auto started = std::chrono::steady_clock::now();
    reply = co_await tool_roundtrip(connection, std::move(request), std::move(accepts), std::chrono::milliseconds(200));
    waited = std::chrono::steady_clock::now() - started;
  }, asio::detached);
  io.run();
  ASSERT_TRUE(reply);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error().to_string(), "the Wendro daemon did not answer within 0.2 s");
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// A tool call's connection, its reply in, is closed without waiting for the daemon's close in
// answer: the next call is not held up by that round trip. The daemon here reads the close
// frame and answers nothing; the client's side must still end at once, with a close of 1000.
TEST(ToolRoundtrip, TheCloseAfterTheReplyDoesNotWaitForTheDaemonsClose) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::string frame;
  bool client_ended = false;
  std::chrono::steady_clock::duration closing{};
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    net::WebSocket ws(net::tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(net::ByteStream::Clock::now() + std::chrono::seconds(5));
    if (co_await ws.accept_from_stream()) co_return;
    frame.resize(8);
    auto& raw = ws.stream();
    auto [ec, n] = co_await asio::async_read(raw, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    frame.resize(n);
    if (ec) co_return;
    // No close goes back: the client's end of the connection comes all the same.
    char more = 0;
    auto [end, extra] = co_await raw.async_read_some(asio::buffer(&more, 1), asio::as_tuple(asio::use_awaitable));
    client_ended = end == asio::error::eof && extra == 0;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto ws = co_await client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(5));
    EXPECT_TRUE(ws) << ws.error().to_string();
    if (!ws) co_return;
    DaemonConnection connection{client_auth::ConnectedNode(std::move(*ws))};
    const auto started = std::chrono::steady_clock::now();
    co_await close_after_answer(std::move(connection));
    closing = std::chrono::steady_clock::now() - started;
  }, asio::detached);
  io.run();
  EXPECT_LT(closing, std::chrono::seconds(2));
  EXPECT_TRUE(client_ended) << "the client waited for a close that never came";
  ASSERT_EQ(frame.size(), 8u);
  // A masked close frame whose code, unmasked, is 1000.
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x88);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x82);
  const unsigned code = ((static_cast<unsigned char>(frame[6]) ^ static_cast<unsigned char>(frame[2])) << 8) |
                        (static_cast<unsigned char>(frame[7]) ^ static_cast<unsigned char>(frame[3]));
  EXPECT_EQ(code, 1000u);
}


// The close of a connection that sent its sign-in and request together takes its mask from the
// draw made for those frames: the daemon's side must read a masked close of 1000 behind them.
TEST(ToolRoundtrip, TheCloseBehindASignInAndItsRequestReadsAsACloseOf1000) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  int messages = 0;
  std::optional<std::uint16_t> code;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    net::WebSocket ws(net::tcp_byte_stream(std::move(socket)));
    ws.stream().expires_at(net::ByteStream::Clock::now() + std::chrono::seconds(10));
    if (co_await ws.accept_from_stream()) co_return;
    for (;;) {
      auto [ec, message] = co_await ws.read();
      if (ec) break;
      ++messages;
    }
    if (auto reason = ws.close_reason()) code = reason->code;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    DialRequest dial{.host = "127.0.0.1", .port = port, .token = "a-token-of-the-test", .tls = false};
    auto request = ClientMessage::make(client_message::ListReports{});
    auto connection = co_await start_daemon_connection(std::move(dial), std::move(request));
    EXPECT_TRUE(connection) << connection.error().to_string();
    if (!connection) co_return;
    co_await close_after_answer(std::move(*connection));
  }, asio::detached);
  io.run();
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(code, std::optional<std::uint16_t>(1000));
}

// The sign-in and the request leave together in one write of frames the client makes itself:
// the daemon's WebSocket must read them as two whole text messages, in order, whatever the
// request's size (each length form of a frame's header, and a request larger than the socket
// takes at once, whose rest goes out through the stream while the daemon reads).
TEST(ToolRoundtrip, TheSignInAndTheRequestArriveAsTwoWholeMessages) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  for (std::size_t size : {std::size_t{0}, std::size_t{90}, std::size_t{300}, std::size_t{70'000}, std::size_t{6'000'000}}) {
    SCOPED_TRACE(size);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::vector<std::pair<bool, std::string>> received;  // text?, data
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      net::WebSocket ws(net::tcp_byte_stream(std::move(socket)));
      ws.stream().expires_at(net::ByteStream::Clock::now() + std::chrono::seconds(20));
      if (co_await ws.accept_from_stream()) co_return;
      for (int i = 0; i < 2; ++i) {
        auto [ec, message] = co_await ws.read();
        EXPECT_FALSE(ec) << ec.message();
        if (ec) co_return;
        received.emplace_back(message.text, std::move(message.data));
      }
    }, asio::detached);
    bool started = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      DialRequest dial{.host = "127.0.0.1", .port = port, .token = "a-token-of-the-test", .tls = false};
      auto request = ClientMessage::make(client_message::RenameSession{.session_id = Uuid{}, .name = std::string(size, 'n')});
      auto connection = co_await start_daemon_connection(std::move(dial), std::move(request));
      EXPECT_TRUE(connection) << connection.error().to_string();
      started = connection.has_value();
    }, asio::detached);
    io.run();
    ASSERT_TRUE(started);
    ASSERT_EQ(received.size(), 2u);
    auto auth = read_client_message(received[0].second);
    ASSERT_TRUE(auth) << auth.error().to_string();
    const auto* sign_in = auth->get<client_message::Auth>();
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->token, "a-token-of-the-test");
    auto sent = read_client_message(received[1].second);
    ASSERT_TRUE(sent) << sent.error().to_string();
    const auto* rename = sent->get<client_message::RenameSession>();
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->name, std::string(size, 'n'));
    EXPECT_TRUE(received[0].first);
    EXPECT_TRUE(received[1].first);
  }
}

}  // namespace
}  // namespace wendro::client::mcp
