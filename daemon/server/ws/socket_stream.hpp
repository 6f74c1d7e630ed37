#pragma once
// A client connection's ByteStream: the accepted socket, with a deadline that is only a stored
// time. The server sweeps its connections a few times a second and closes those past their
// deadline (ConnectionSlots::sweep), so that moving the deadline at every step of every request
// costs no timer operation (an armed and cancelled timer is a system call each way).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <boost/asio/ip/tcp.hpp>

#include "util/net/byte_stream.hpp"
#include "util/net/direct_socket.hpp"
#include "util/net/drain_bounds.hpp"

namespace wendro::daemon::server {

// Steady-clock ticks; 0: none.
struct Deadline {
  std::atomic<std::int64_t> at{0};
  static std::int64_t ticks(net::ByteStream::Clock::time_point t) { return t.time_since_epoch().count() | 1; }
};

class SocketStream final : public net::ByteStream, public net::DirectSocket {
 public:
  SocketStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<Deadline> deadline)
      : socket_(std::move(socket)), deadline_(std::move(deadline)) {}
  executor_type get_executor() override { return socket_.get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override {
    deadline_->at.store(deadline ? Deadline::ticks(*deadline) : 0, std::memory_order_relaxed);
  }
  void close() override;
  // Its deadline is only a stored time: every operation may use the socket directly.
  net::TcpSocket* direct_socket() override { return &socket_; }

  // The first byte the client sends, left unread for whoever reads the stream next; none when
  // the client closed first or the stream was closed (the deadline passed).
  boost::asio::awaitable<std::optional<std::uint8_t>> peek_first_byte();
  // Takes an accepted descriptor into this socket, which must not be open: it joins the poll
  // of the socket's own loop only now, on that loop's thread.
  void adopt(const boost::asio::ip::tcp& protocol, int fd, boost::system::error_code& ec) {
    socket_.assign(protocol, fd, ec);
  }
  // Closes after an answer the client may not have read yet. With bytes of the client's still
  // unread (`unread_above`: some are held above this stream), a plain close would make the
  // kernel answer with a reset, which can cost the client the answer (a write of its own still
  // going fails, and an answer not yet sent is dropped): our side is shut down first, and what
  // the client still sends is read and dropped until it closes, `linger` is up or kDrainBytes
  // are dropped. With nothing unread it closes at once.
  boost::asio::awaitable<void> close_after_answer(std::chrono::milliseconds linger, bool unread_above);
  // The most a drain before a close reads: a client sending without pause costs that much work.
  static constexpr std::size_t kDrainBytes = net::kDrainBytes;
  // How long a WebSocket's teardown, or a sign-in refused before its end, drains what the
  // client still sends (a TLS stream's teardown drains as long).
  static constexpr std::chrono::milliseconds kTeardownLinger = net::kTeardownLinger;
  // The remote address and port; none when the socket no longer has one.
  std::optional<boost::asio::ip::tcp::endpoint> remote() const;

 protected:
  void read_some(const net::MutableBuffers& buffers, net::IoHandler handler) override;
  void write_some(const net::ConstBuffers& buffers, net::IoHandler handler) override;
  void teardown(boost::beast::role_type role, net::DoneHandler handler) override;

 private:
  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<Deadline> deadline_;
};

}  // namespace wendro::daemon::server
