// The TLS stream's data: bulk both ways at once, close_notify, truncation.

#include "util/tls/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using testing::socket_pair;
using testing::StreamTest;
using testing::spawn;

// With as_tuple a failed operation hands its error code back as the first tuple element instead of
// throwing, so a coroutine can store it, or ignore it and go on.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Both ends write a large stream and read the other's at the same time; neither may stall
// behind its own writer.
TEST_F(StreamTest, SimultaneousBulkTransferBothWays) {
  // Pins the key the server will show. The call has to come before the Stream named client is
  // declared, because that name then hides this helper.
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  const std::size_t size = 8 * 1024 * 1024;
  // Each direction has its own fill letter, so bytes delivered to the wrong side show up. The
  // upper-case last byte marks the end: a shifted stream would not have it in the final position.
  std::string to_server(size, 'c'), to_client(size, 's');
  to_server[size - 1] = 'C';
  to_client[size - 1] = 'S';
  std::string at_server(size, 0), at_client(size, 0);
  // Three slots a side, in the order handshake, write, read: the server takes 0 to 2 and the
  // client 3 to 5. A default error_code means success, so a step that never ran looks fine here,
  // and the string comparisons at the end have to catch it.
  error_code errors[6];
  auto run_side = [&](Stream& stream, std::string& out, std::string& in, error_code* ec) -> net::awaitable<void> {
    std::tie(ec[0]) = co_await stream.async_handshake(use_tuple);
    if (ec[0]) co_return;
    auto writer = [&]() -> net::awaitable<void> {
      auto [e, n] = co_await net::async_write(stream, net::buffer(out), use_tuple);
      ec[1] = e;
    };
    // Spawned, not awaited, so that the read below starts while the write is still under way. If
    // both sides finished writing 8 MiB before reading, each could wait on full socket buffers
    // that nobody empties.
    net::co_spawn(io, writer(), net::detached);
    // async_read completes without an error only once the whole buffer is filled, so success here
    // means all 8 MiB came in.
    auto [e, n] = co_await net::async_read(stream, net::buffer(in), use_tuple);
    ec[2] = e;
  };
  spawn(io, run_side(server, to_client, at_server, errors));
  spawn(io, run_side(client, to_server, at_client, errors + 3));
  io.run();
  for (auto& ec : errors) EXPECT_FALSE(ec) << ec.message();
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(at_server == to_server);
  EXPECT_TRUE(at_client == to_client);
}

// One write of many pieces, short ones (gathered into shared records) between long ones (sent
// from the caller's bytes): every byte arrives, in order.
TEST_F(StreamTest, PiecesOfEverySizeArriveInOrder) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  // A TLS record carries at most 16384 bytes of plaintext: 16383 and 16384 sit at that limit, and
  // 20000 needs more than one record. The total is 59885 bytes.
  const std::size_t sizes[] = {1, 5, 3000, 7, 2047, 2048, 20000, 16383, 1, 16384, 9};
  std::vector<std::string> pieces;
  std::vector<net::const_buffer> buffers;
  std::string sent;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string piece;
    // The start letter moves on by 7 for each piece: piece 0 is "a", piece 1 is "hijkl", piece 2
    // starts at 'o'. Neighbours swapped or dropped therefore change the text.
    for (std::size_t j = 0; j < sizes[i]; ++j) piece.push_back(static_cast<char>('a' + (i * 7 + j) % 26));
    sent += piece;
    pieces.push_back(std::move(piece));
  }
  // Buffers are taken only after the vector has stopped growing. A reallocation moves the strings,
  // and a short string may keep its bytes inside the object, so an earlier pointer could dangle.
  for (const auto& p : pieces) buffers.emplace_back(net::buffer(p));
  std::string received(sent.size(), 0);
  error_code errors[4];
  // Named: a coroutine lambda must outlive its frame.
  auto read_all = [&]() -> net::awaitable<void> {
    std::tie(errors[0]) = co_await server.async_handshake(use_tuple);
    auto [e, n] = co_await net::async_read(server, net::buffer(received), use_tuple);
    errors[1] = e;
  };
  auto write_all = [&]() -> net::awaitable<void> {
    std::tie(errors[2]) = co_await client.async_handshake(use_tuple);
    auto [e, n] = co_await net::async_write(client, buffers, use_tuple);
    errors[3] = e;
  };
  spawn(io, read_all());
  spawn(io, write_all());
  io.run();
  for (auto& ec : errors) EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(received == sent);
}

TEST_F(StreamTest, ShutdownSendsCloseNotifyBothWays) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  // The shutdown codes start as would_block, so a shutdown that never completes cannot pass for
  // success. server_read needs no such seed, since the test expects an error there.
  error_code client_shutdown = net::error::would_block, server_read, server_shutdown = net::error::would_block;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    co_await net::async_write(client, net::buffer("last words", 10), use_tuple);
    std::tie(client_shutdown) = co_await client.async_shutdown(use_tuple);
  };
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    // Exactly as long as "last words", so the full read uses up the data and the next read can
    // meet only the close_notify.
    char buffer[10];
    co_await net::async_read(server, net::buffer(buffer), use_tuple);
    // The client's close_notify reads as a clean end of stream.
    std::tie(server_read, std::ignore) = co_await server.async_read_some(net::buffer(buffer), use_tuple);
    // Sends the server's own close_notify, which the client's pending shutdown is waiting for.
    std::tie(server_shutdown) = co_await server.async_shutdown(use_tuple);
  };
  spawn(io, client_side());
  spawn(io, server_side());
  io.run();
  EXPECT_FALSE(client_shutdown) << client_shutdown.message();
  EXPECT_EQ(server_read, net::error::eof) << server_read.message();
  EXPECT_FALSE(server_shutdown) << server_shutdown.message();
}

// Several records and the close_notify behind them, all received before the reader asks:
// every byte is read first, and the end is reported after them, not in their place.
TEST_F(StreamTest, CloseNotifyBehindBufferedRecordsComesAfterTheirBytes) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  std::string sent;
  // 3 * 16384 + 100 is 49252 bytes, which takes at least four records.
  for (std::size_t i = 0; i < 3 * 16384 + 100; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  std::string received;
  error_code end;
  net::steady_timer all_sent(io);
  // Never expires by itself, so it serves as a signal: cancel() ends the wait with an error, which
  // use_tuple returns and the server ignores.
  all_sent.expires_at(std::chrono::steady_clock::time_point::max());
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    co_await net::async_write(client, net::buffer(sent), use_tuple);
    // Queues close_notify behind the data, then waits for the server's.
    auto closing = [&]() -> net::awaitable<void> { co_await client.async_shutdown(use_tuple); };
    // Awaiting the shutdown here would deadlock: it waits for the server's close_notify, while the
    // server waits for all_sent.
    net::co_spawn(io, closing(), net::detached);
    // Gives the records and the close_notify time to arrive. It also lets the server reach its
    // wait, since cancel() wakes only waits that are already pending.
    net::steady_timer settle(io, std::chrono::milliseconds(200));
    co_await settle.async_wait(use_tuple);
    all_sent.cancel();
  };
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    co_await all_sent.async_wait(use_tuple);
    // 1 MiB is far more than was sent, so buffer space never limits what a single read may return.
    std::vector<char> buffer(1 << 20);
    while (true) {
      auto [ec, n] = co_await server.async_read_some(net::buffer(buffer), use_tuple);
      // Appended before the error is looked at, so bytes that come together with an error still
      // count.
      received.append(buffer.data(), n);
      if (ec) {
        end = ec;
        break;
      }
    }
    // Answers the client's close_notify, so the spawned shutdown can finish and io.run() can
    // return.
    co_await server.async_shutdown(use_tuple);
  };
  spawn(io, client_side());
  spawn(io, server_side());
  io.run();
  EXPECT_EQ(end, net::error::eof) << end.message();
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST_F(StreamTest, TransportClosedWithoutCloseNotifyIsTruncation) {
  auto tls = client(server_key.public_key());
  auto [client_socket, server_socket] = socket_pair(io);
  Stream server(std::move(server_socket), ServerChoice{raw_server(server_key), nullptr});
  Stream client(std::move(client_socket), tls.config);
  error_code read_ec;
  auto client_side = [&]() -> net::awaitable<void> {
    co_await client.async_handshake(use_tuple);
    // Closes the TCP socket without async_shutdown, so the server sees the connection end with no
    // close_notify before it.
    client.next_layer().close();
  };
  auto server_side = [&]() -> net::awaitable<void> {
    co_await server.async_handshake(use_tuple);
    char buffer[10];
    std::tie(read_ec, std::ignore) = co_await server.async_read_some(net::buffer(buffer), use_tuple);
  };
  spawn(io, client_side());
  spawn(io, server_side());
  io.run();
  // Must differ from the eof of an orderly close, or a reader could not tell a cut-off stream from
  // a complete one.
  EXPECT_EQ(read_ec, error::stream_truncated) << read_ec.message();
}

}  // namespace
}  // namespace wendro::tls
