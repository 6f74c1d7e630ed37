// The TLS ByteStream, client and server: our TLS stream over another ByteStream (a TCP stream
// with its deadline), compiled here alone.
#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

#include "util/net/drain_bounds.hpp"
#include "util/net/transports.hpp"
#include "util/tls/stream.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class TlsByteStream final : public ByteStream {
 public:
  // `settings`: a client's configuration, or a server's choice of them.
  template <class Settings>
  TlsByteStream(std::unique_ptr<ByteStream> inner, Settings settings)
      : inner_(std::move(inner)), stream_(*inner_, std::move(settings)) {}
  executor_type get_executor() override { return inner_->get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override { inner_->expires_at(deadline); }
  void close() override { inner_->close(); }
  tls::basic_stream<ByteStream&>& tls() { return stream_; }
  std::optional<TlsPeer> tls_peer() const override { return TlsPeer{stream_.peer_key(), stream_.alpn()}; }

  asio::awaitable<error_code> handshake() {
    auto [ec] = co_await stream_.async_handshake(asio::as_tuple(asio::use_awaitable));
    if (ec) close();
    co_return ec;
  }

 protected:
  void read_some(const MutableBuffers& buffers, IoHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const ConstBuffers& buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override;

 private:
  std::unique_ptr<ByteStream> inner_;
  tls::basic_stream<ByteStream&> stream_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // gone with the stream, for a teardown's cancellation
};

}  // namespace

asio::awaitable<bool> close_tls_after_answer(ByteStream& stream, std::chrono::milliseconds linger, std::size_t most,
                                             std::function<asio::awaitable<void>()> outstanding_read) {
  auto* tls = dynamic_cast<TlsByteStream*>(&stream);
  if (!tls) co_return false;
  // One timer bounds it all: it closes the stream, which ends whatever read is going. It runs
  // on the caller's executor, as the reads' ends do.
  auto finished = std::make_shared<bool>(false);
  const auto ex = co_await asio::this_coro::executor;
  wendro::Timer limit(ex, linger);
  limit.async_wait([finished, tls](error_code wait_ec) {
    if (wait_ec || *finished) return;
    tls->close();
  });
  auto [notify_ec] = co_await tls->tls().async_close_notify(asio::as_tuple(asio::use_awaitable));
  if (!notify_ec && outstanding_read) co_await outstanding_read();
  std::array<char, 16 * 1024> scratch{};
  std::size_t dropped = 0;
  while (!notify_ec && dropped < most) {
    auto [rec, n] = co_await tls->tls().async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    dropped += n;
  }
  *finished = true;
  limit.cancel();
  tls->close();
  co_return true;
}

void TlsByteStream::teardown(beast::role_type role, DoneHandler handler) {
  // A client waits for the server's close_notify, as its closing handshake does.
  if (role == beast::role_type::client) {
    tls::async_teardown(role, stream_, std::move(handler));
    return;
  }
  // A server's teardown drains as a plain socket's does, within the same bounds: a client that
  // keeps sending after a close (a refused sign-in with a large frame behind it) costs at most
  // kTeardownLinger or kDrainBytes, and reads close_notify before the close either way.
  // A cancellation closes the stream, which ends the drain at once with operation_aborted.
  auto cancelled = std::make_shared<bool>(false);
  auto slot = handler.get_cancellation_slot();
  if (slot.is_connected()) {
    slot.assign([this, life = std::weak_ptr<int>(life_), cancelled](asio::cancellation_type) {
      if (life.expired() || *cancelled) return;
      *cancelled = true;
      close();
    });
  }
  // On a strand of the stream's executor, so that the drain's timer and its reads end in turn,
  // as a plain socket's teardown does.
  auto strand = asio::make_strand(get_executor());
  asio::co_spawn(
      strand,
      [](TlsByteStream& self, DoneHandler done, std::shared_ptr<bool> cancelled) -> asio::awaitable<void> {
        co_await close_tls_after_answer(self, kTeardownLinger, kDrainBytes);
        auto done_slot = done.get_cancellation_slot();
        if (done_slot.is_connected()) done_slot.clear();
        const error_code ec = *cancelled ? error_code(asio::error::operation_aborted) : error_code{};
        asio::post(self.get_executor(), [done = std::move(done), ec]() mutable { done(ec); });
      }(*this, std::move(handler), cancelled),
      asio::detached);
}

asio::awaitable<StreamResult> start_tls_client(std::unique_ptr<ByteStream> tcp,
                                               std::shared_ptr<const tls::ClientConfig> config) {
  if (!tcp) co_return StreamResult{asio::error::invalid_argument, nullptr};
  auto stream = std::make_unique<TlsByteStream>(std::move(tcp), std::move(config));
  if (auto ec = co_await stream->handshake()) co_return StreamResult{ec, nullptr};
  co_return StreamResult{error_code{}, std::move(stream)};
}

asio::awaitable<TlsAccepted> start_tls_server(std::unique_ptr<ByteStream> inner, tls::ServerChoice choice) {
  auto stream = std::make_unique<TlsByteStream>(std::move(inner), std::move(choice));
  if (auto ec = co_await stream->handshake()) co_return TlsAccepted{ec, nullptr, false};
  bool certificate = stream->tls().certificate_tls();
  co_return TlsAccepted{error_code{}, std::move(stream), certificate};
}

}  // namespace wendro::net
