/*
 * Construction opens the listening socket and then hands a blocking script to one thread, so
 * `port()` is usable at once while the handshake and the frames run in the background. The script
 * stops at the first error, wherever it occurs. Destruction wakes and joins that thread, so a
 * guest that is being read from has to end its connection first, or the join waits for it.
 */
#pragma once
// A home on 127.0.0.1 for the link's tests: on one connection it sends `frames`, then closes it
// or reads (and drops) what the guest sends until the guest goes.

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace wendro::factory_share::testing {

class ScriptedHome {
 public:
  ScriptedHome(std::vector<std::string> frames, bool close_after) {
    // Port 0 lets the system pick a free port. Listening before the thread starts means a guest
    // that dials early waits in the backlog and is not refused.
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this, frames = std::move(frames), close_after] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(s));
      ws.accept(ec);
      for (const auto& f : frames)
        if (!ec) ws.write(boost::asio::buffer(f), ec);
      if (ec) return;
      if (close_after) {
        ws.close(boost::beast::websocket::close_code::normal, ec);
        return;
      }
      boost::beast::flat_buffer buf;
      while (!ec) ws.read(buf, ec);
    });
  }
  // The shutdown wakes an `accept` that no guest ever came for; it fails and the thread returns,
  // which lets the join finish.
  ~ScriptedHome() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  // Built from `io_`, so it has to stay declared after it.
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace wendro::factory_share::testing
