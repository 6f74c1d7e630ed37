// A QUIC connection as the application holds it, and its streams' halves. Every step takes the
// endpoint's mutex, changes the connection, has the endpoint send what it owes, and lets go
// before any wait.

#include <algorithm>
#include <cstring>

#include <boost/asio/this_coro.hpp>

#include "tunnel/transport/quic_endpoint_core.hpp"

namespace wendro::tunnel::quic_detail {
namespace asio = boost::asio;

namespace {

// Bytes a writer may have in flight on one stream before it waits for acknowledgements.
constexpr std::size_t kSendWindow = 1024 * 1024;

std::string closed_text(const QuicConnection& quic) {
  auto& closed = quic.closed();
  if (!closed || closed->reason.empty()) return "the connection is closed";
  return "the connection is closed: " + closed->reason;
}

class QuicRecvStream final : public RecvStream {
 public:
  QuicRecvStream(std::shared_ptr<ConnectionHold> hold, std::int64_t stream) : hold_(std::move(hold)), stream_(stream) {}
  ~QuicRecvStream() override {
    std::lock_guard lock(hold_->endpoint->mutex);
    hold_->connection->quic->release_inbound(stream_);
    hold_->endpoint->service(*hold_->connection);  // a stop request goes out
  }

  asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    if (into.empty()) co_return 0;
    auto executor = co_await asio::this_coro::executor;
    while (at_ == buffer_.size()) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        auto& quic = *hold_->connection->quic;
        auto bytes = quic.take_inbound(stream_);
        if (!bytes.empty()) {
          buffer_ = std::move(bytes);
          at_ = 0;
          hold_->endpoint->service(*hold_->connection);  // the credit given back goes out
          break;
        }
        auto* inbound = quic.inbound(stream_);
        if (inbound && inbound->reset) co_return stream_error(StreamError::Kind::transport, "the stream was reset");
        if (inbound && inbound->finished) co_return 0;
        if (quic.closed()) co_return stream_error(StreamError::Kind::transport, closed_text(quic));
      }
      co_await listener.wait();
    }
    auto n = std::min(into.size(), buffer_.size() - at_);
    std::memcpy(into.data(), buffer_.data() + at_, n);
    at_ += n;
    co_return n;
  }

 private:
  std::shared_ptr<ConnectionHold> hold_;
  std::int64_t stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
};

class QuicSendStream final : public SendStream {
 public:
  QuicSendStream(std::shared_ptr<ConnectionHold> hold, std::int64_t stream) : hold_(std::move(hold)), stream_(stream) {}

  asio::awaitable<StreamResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) co_return 0;
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        auto& quic = *hold_->connection->quic;
        if (quic.closed()) co_return stream_error(StreamError::Kind::transport, closed_text(quic));
        if (finished_) co_return stream_error(StreamError::Kind::invalid_input, "the stream's send half is finished");
        auto in_flight = quic.unacknowledged(stream_);
        if (in_flight < kSendWindow) {
          auto n = std::min(bytes.size(), kSendWindow - in_flight);
          if (auto sent = quic.send(stream_, bytes.first(n)); !sent) {
            co_return stream_error(StreamError::Kind::transport, sent.error().to_string());
          }
          hold_->endpoint->service(*hold_->connection);
          co_return n;
        }
      }
      co_await listener.wait();
    }
  }

  asio::awaitable<StreamResult<void>> finish() override {
    std::lock_guard lock(hold_->endpoint->mutex);
    auto& quic = *hold_->connection->quic;
    if (finished_) co_return stream_error(StreamError::Kind::invalid_input, "the stream's send half is finished");
    if (quic.closed()) co_return stream_error(StreamError::Kind::transport, closed_text(quic));
    finished_ = true;
    if (auto sent = quic.send(stream_, {}, true); !sent) {
      co_return stream_error(StreamError::Kind::transport, sent.error().to_string());
    }
    hold_->endpoint->service(*hold_->connection);
    co_return StreamResult<void>{};
  }

 private:
  std::shared_ptr<ConnectionHold> hold_;
  std::int64_t stream_;
  bool finished_ = false;
};

class QuicConnectionHandle final : public Connection {
 public:
  explicit QuicConnectionHandle(std::shared_ptr<ConnectionHold> hold) : hold_(std::move(hold)) {
    auto& quic = *hold_->connection->quic;
    remote_ = quic.remote_id().value_or(crypto::Key32{});
    alpn_ = quic.alpn();
  }

  const crypto::Key32& remote_id() const override { return remote_; }
  const std::string& alpn() const override { return alpn_; }

  asio::awaitable<Result<StreamPair>> open_bi() override {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        auto& quic = *hold_->connection->quic;
        if (quic.closed()) co_return fail(closed_text(quic));
        if (auto stream = quic.open_bidi_stream()) co_return pair(*stream);
        // No stream credit left: the peer grants more as its streams end.
      }
      co_await listener.wait();
    }
  }

  asio::awaitable<Result<StreamPair>> accept_bi(std::optional<std::chrono::milliseconds> timeout) override {
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        auto& connection = *hold_->connection;
        if (!connection.new_bidi.empty()) {
          auto stream = connection.new_bidi.front();
          connection.new_bidi.pop_front();
          co_return pair(stream);
        }
        if (connection.quic->closed()) co_return fail(closed_text(*connection.quic));
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return fail("timed out");
      co_await listener.wait(deadline);
    }
  }

  asio::awaitable<Result<std::vector<std::uint8_t>>> accept_uni_read_to_end(std::size_t limit) override {
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::int64_t> stream;
    std::vector<std::uint8_t> out;
    for (;;) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        auto& connection = *hold_->connection;
        auto& quic = *connection.quic;
        if (!stream && !connection.new_uni.empty()) {
          stream = connection.new_uni.front();
          connection.new_uni.pop_front();
        }
        if (stream) {
          auto bytes = quic.take_inbound(*stream);
          // Whatever ends the read lets the stream go.
          auto release = [&] {
            quic.release_inbound(*stream);
            hold_->endpoint->service(connection);
          };
          if (out.size() + bytes.size() > limit) {
            release();
            co_return failf("the stream is longer than {} bytes", limit);
          }
          out.insert(out.end(), bytes.begin(), bytes.end());
          if (!bytes.empty()) hold_->endpoint->service(connection);
          auto* inbound = quic.inbound(*stream);
          if (inbound && inbound->reset) {
            release();
            co_return fail("the stream was reset");
          }
          if (inbound && inbound->finished) {
            release();
            co_return out;
          }
        }
        if (quic.closed()) co_return fail(closed_text(quic));
      }
      co_await listener.wait();
    }
  }

  asio::awaitable<Result<void>> send_uni(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(hold_->endpoint->mutex);
    auto& quic = *hold_->connection->quic;
    if (quic.closed()) co_return fail(closed_text(quic));
    auto stream = quic.open_uni_stream();
    if (!stream) co_return std::unexpected(stream.error());
    if (auto sent = quic.send(*stream, bytes, true); !sent) co_return std::unexpected(sent.error());
    hold_->endpoint->service(*hold_->connection);
    co_return Result<void>{};
  }

  void close(std::uint64_t code, std::string reason) override {
    std::lock_guard lock(hold_->endpoint->mutex);
    hold_->connection->quic->close(code, std::move(reason));
    hold_->endpoint->service(*hold_->connection);
  }

  asio::awaitable<ConnectionClose> closed() override {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto listener = hold_->connection->changed.listen(executor);
      {
        std::lock_guard lock(hold_->endpoint->mutex);
        if (auto& closed = hold_->connection->quic->closed()) {
          co_return ConnectionClose{closed->application, closed->code, closed->reason};
        }
      }
      co_await listener.wait();
    }
  }

 private:
  StreamPair pair(std::int64_t stream) {
    return {std::make_unique<QuicSendStream>(hold_, stream), std::make_unique<QuicRecvStream>(hold_, stream)};
  }

  std::shared_ptr<ConnectionHold> hold_;
  crypto::Key32 remote_{};
  std::string alpn_;
};

}  // namespace

std::shared_ptr<Connection> make_connection_handle(std::shared_ptr<ConnectionHold> hold) {
  return std::make_shared<QuicConnectionHandle>(std::move(hold));
}

}  // namespace wendro::tunnel::quic_detail
