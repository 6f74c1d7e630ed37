/*
 * Opens outgoing tunnel streams to other nodes and hands them out raw, as a pumped socket or as a
 * WebSocket for peer or client use. All of them go through one endpoint, either given at
 * construction or bound on first use. Client streams are also counted by halves in a process-wide
 * counter, so that a shutdown can wait for them to end. A second process-wide slot lets code
 * without a dialer of its own find the published one.
 */
#include "daemon/tunnel/dialer.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "tunnel/endpoint.hpp"
#include "tunnel/websocket_channel.hpp"
#include "util/async/change_signal.hpp"
#include "util/clock.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::tunnel {
namespace asio = boost::asio;
using log::kv;
using log::Log;

namespace {

// Guards both variables below.
std::mutex published_mutex;
// Weak, so publishing does not keep the dialer alive; its owner decides when it goes.
std::weak_ptr<TunnelDialer> published;
// Stays true after the dialer is gone, so the slot is filled once per process.
bool ever_published = false;

// Strips spaces, tabs and line ends: for "  ab\n" first is 2 and last is 3, so two characters are
// kept. Text of nothing else gives an empty string.
std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The halves of the client streams this node dialed that are still open.
struct OpenClientStreams {
  std::mutex mutex;
  // Each open client stream adds two, one for sending and one for receiving, and they may end at
  // different times.
  std::size_t halves = 0;
  async::ChangeSignal changed;
};

OpenClientStreams& open_client_streams() {
  static OpenClientStreams instance;
  return instance;
}

// Only the sign of `step` counts. The notice goes out after the lock is released, so a woken
// waiter can read the count without blocking on this thread.
void count_half(int step) {
  auto& open = open_client_streams();
  {
    std::lock_guard lock(open.mutex);
    open.halves = step > 0 ? open.halves + 1 : open.halves - 1;
  }
  open.changed.notify();
}

// A half counted from its start to its end (its inner half ended first).
class CountedRecv final : public wendro::tunnel::RecvStream {
 public:
  explicit CountedRecv(std::unique_ptr<wendro::tunnel::RecvStream> inner) : inner_(std::move(inner)) { count_half(1); }
  ~CountedRecv() override {
    // The inner half must go before the count drops; otherwise a waiter could see zero while a
    // stream half still exists.
    inner_.reset();
    count_half(-1);
  }
  asio::awaitable<wendro::tunnel::StreamResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    co_return co_await inner_->read_some(into);
  }

 private:
  std::unique_ptr<wendro::tunnel::RecvStream> inner_;
};

// The sending counterpart, with the same order of reset and count in its destructor.
class CountedSend final : public wendro::tunnel::SendStream {
 public:
  explicit CountedSend(std::unique_ptr<wendro::tunnel::SendStream> inner) : inner_(std::move(inner)) { count_half(1); }
  ~CountedSend() override {
    inner_.reset();
    count_half(-1);
  }
  asio::awaitable<wendro::tunnel::StreamResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_->write_some(bytes);
  }
  asio::awaitable<wendro::tunnel::StreamResult<void>> finish() override { co_return co_await inner_->finish(); }

 private:
  std::unique_ptr<wendro::tunnel::SendStream> inner_;
};

}  // namespace

// Expects an identity or an endpoint; with neither, each attempt to open a stream fails in
// endpoint().
TunnelDialer::TunnelDialer(asio::any_io_executor executor, std::optional<identity::IdentityKeyPair> identity,
                           std::string relay_url, std::shared_ptr<wendro::tunnel::Endpoint> endpoint)
    : executor_(executor),
      identity_(std::move(identity)),
      relay_url_(std::move(relay_url)),
      endpoint_(std::move(endpoint)) {}

// The endpoint is left null, so nothing is bound until the first stream is asked for.
std::shared_ptr<TunnelDialer> TunnelDialer::dial_only(asio::any_io_executor executor,
                                                      identity::IdentityKeyPair identity, std::string relay_url) {
  return std::make_shared<TunnelDialer>(std::move(executor), std::move(identity), std::move(relay_url), nullptr);
}

// Needs no identity, because endpoint() returns the given endpoint before it would look for one.
std::shared_ptr<TunnelDialer> TunnelDialer::with_endpoint(asio::any_io_executor executor,
                                                          std::shared_ptr<wendro::tunnel::Endpoint> endpoint,
                                                          std::string relay_url) {
  return std::make_shared<TunnelDialer>(std::move(executor), std::nullopt, std::move(relay_url), std::move(endpoint));
}

// The lock makes concurrent first calls bind just once. Nothing is awaited while it is held, and
// that must stay so, since a suspended coroutine would keep the mutex. A failed bind stores
// nothing, so the next call tries again.
asio::awaitable<Result<std::shared_ptr<wendro::tunnel::Endpoint>>> TunnelDialer::endpoint() {
  std::lock_guard guard(binding_);
  if (endpoint_) co_return endpoint_;
  if (!identity_) co_return fail("tunnel dialer has neither an endpoint nor an identity");
  std::optional<std::string> relay;
  // An empty setting means no relay, not a relay with an empty address.
  if (!relay_url_.empty()) relay = relay_url_;
  auto bound = wendro::tunnel::bind_tunnel_endpoint(executor_, *identity_, relay, false);
  if (!bound) co_return std::unexpected(std::move(bound.error()).context("failed to bind tunnel dialer endpoint"));
  Log("wendro_daemon::tunnel").info("dial-only tunnel endpoint bound", {kv("relay", relay_url_)});
  endpoint_ = *bound;
  co_return endpoint_;
}

asio::awaitable<Result<wendro::tunnel::StreamPair>> TunnelDialer::open_stream(std::string endpoint_id,
                                                                             std::optional<std::string> relay_url,
                                                                             std::string protocol) {
  auto endpoint = co_await this->endpoint();
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto relay = relay_url;
  // The relay given for this call wins over the dialer's own; with neither, the address carries no
  // relay.
  if (!relay && !relay_url_.empty()) relay = relay_url_;
  auto address = tunnel_endpoint_addr(endpoint_id, relay);
  if (!address) co_return std::unexpected(address.error());
  auto connection = co_await (*endpoint)->connect(std::move(*address), std::move(protocol));
  if (!connection) co_return std::unexpected(connection.error());
  auto stream = co_await (*connection)->open_bi();
  if (!stream) co_return std::unexpected(std::move(stream.error()).context("tunnel stream open failed"));
  // The stream's halves keep the connection open; it ends with them.
  co_return std::move(*stream);
}

// The stream is moved into the pump, so from here on its lifetime, and with it the connection's,
// follows the socket.
asio::awaitable<Result<std::unique_ptr<TunnelSocket>>> TunnelDialer::open_tunnel_stream(
    std::string endpoint_id, std::optional<std::string> relay_url, std::string protocol) {
  auto stream = co_await open_stream(std::move(endpoint_id), std::move(relay_url), std::move(protocol));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  co_return wendro::tunnel::pump_tunnel(executor_, std::move(*stream));
}

// Differs from the client variant in the protocol it offers and in not being counted, so the
// shutdown wait ignores peer links.
asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> TunnelDialer::open_peer_stream(
    std::string endpoint_id, std::optional<std::string> relay_url) {
  std::string protocol(wendro::tunnel::kPeerAlpn);
  auto socket = co_await open_tunnel_stream(std::move(endpoint_id), std::move(relay_url), std::move(protocol));
  if (!socket) co_return std::unexpected(socket.error());
  co_return std::make_unique<net::WebSocket>(wendro::tunnel::tunnel_websocket(executor_, std::move(*socket)));
}

asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> TunnelDialer::open_client_stream(
    std::string endpoint_id, std::optional<std::string> relay_url) {
  std::string protocol(wendro::tunnel::kTunnelClientAlpn);
  auto stream = co_await open_stream(std::move(endpoint_id), std::move(relay_url), std::move(protocol));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  // Counted until the pump lets go of both halves: the stop waits for them.
  wendro::tunnel::StreamPair counted{std::make_unique<CountedSend>(std::move(stream->send)),
                                     std::make_unique<CountedRecv>(std::move(stream->recv))};
  // The counting wrappers have to be in place before this call, as the pump takes both halves
  // over.
  auto socket = wendro::tunnel::pump_tunnel(executor_, std::move(counted));
  co_return std::make_unique<net::WebSocket>(wendro::tunnel::tunnel_websocket(executor_, std::move(socket)));
}

// Only the id is trimmed; the relay address is checked as given. Either failing leaves no address
// at all.
Result<EndpointAddr> tunnel_endpoint_addr(std::string_view endpoint_id, const std::optional<std::string>& relay_url) {
  auto id = crypto::parse_hex32(trimmed(endpoint_id));
  if (!id) return failf("invalid tunnel endpoint id: {}", id.error().to_string());
  EndpointAddr address{*id, std::nullopt, {}};
  if (relay_url) {
    if (auto ok = wendro::tunnel::check_tunnel_relay_url(*relay_url); !ok) return std::unexpected(ok.error());
    address.relay_url = *relay_url;
  }
  return address;
}

void publish_tunnel_dialer(std::shared_ptr<TunnelDialer> dialer) {
  std::lock_guard lock(published_mutex);
  // A second call has no effect, even when the first dialer no longer exists.
  if (ever_published) return;
  ever_published = true;
  published = dialer;
}

std::shared_ptr<TunnelDialer> published_tunnel_dialer() {
  std::lock_guard lock(published_mutex);
  // Null if nothing was published or the dialer has been destroyed. Otherwise the caller shares
  // ownership while it uses the result.
  return published.lock();
}

std::size_t open_dialed_client_halves() {
  auto& open = open_client_streams();
  std::lock_guard lock(open.mutex);
  return open.halves;
}

asio::awaitable<void> dialed_client_streams_ended(std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  // Fixed once before the loop, so repeated wake-ups do not stretch the limit.
  const auto deadline = Clock::real().now_steady() + limit;
  auto& open = open_client_streams();
  for (;;) {
    // Listening starts before the count is read: a half that ends between the two then still wakes
    // the wait.
    auto listener = open.changed.listen(executor);
    if (open_dialed_client_halves() == 0) co_return;
    // Reaching the limit returns just like success; a caller that needs to know the difference has
    // to read the count again.
    if (!co_await listener.wait(deadline)) co_return;
  }
}

asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> dial_tunnel_client(std::string endpoint_id,
                                                                           std::optional<std::string> relay_url) {
  // This local share keeps the dialer alive until the stream is open, even if its owner lets go
  // meanwhile.
  auto dialer = published_tunnel_dialer();
  if (!dialer) co_return fail("this node has no tunnel dialer");
  co_return co_await dialer->open_client_stream(std::move(endpoint_id), std::move(relay_url));
}

}  // namespace wendro::daemon::tunnel
