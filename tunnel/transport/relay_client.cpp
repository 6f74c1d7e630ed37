#include "tunnel/transport/relay_client.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <netinet/in.h>

#include "tunnel/transport/relay_protocol.hpp"
#include "util/async/change_signal.hpp"
#include "util/crypto/ed25519.hpp"
#include "util/net/transports.hpp"
#include "util/net/websocket/websocket.hpp"
#include "util/tls/config.hpp"

namespace wendro::tunnel {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kQueueLimit = 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLastRetry = std::chrono::seconds(30);

using AddressKey = std::array<std::uint8_t, 18>;  // the synthetic address and port

struct RelayTarget {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
  std::shared_ptr<const tls::ClientConfig> tls_config;  // an https relay's certificate check
};

struct State {
  asio::any_io_executor executor;
  identity::IdentityKeyPair key;
  RelayTarget target;

  std::mutex mutex;
  async::ChangeSignal changed;
  bool closed = false;
  std::uint64_t session = 0;  // bumped when a relay connection ends: its writer stops
  std::shared_ptr<net::WebSocket> ws;
  std::deque<std::vector<std::uint8_t>> outgoing;  // id + datagram, for the relay
  std::deque<Datagram> incoming;
  std::map<AddressKey, crypto::Key32> ids;

  State(asio::any_io_executor executor, identity::IdentityKeyPair key, RelayTarget target)
      : executor(std::move(executor)), key(std::move(key)), target(std::move(target)) {}

  PathAddress address_of(const crypto::Key32& id) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_addr.s6_addr[0] = 0xfd;
    std::memcpy(in.sin6_addr.s6_addr + 1, id.data(), 15);
    in.sin6_port = htons(static_cast<std::uint16_t>(id[15] << 8 | id[16]));
    AddressKey k{};
    std::memcpy(k.data(), in.sin6_addr.s6_addr, 16);
    std::memcpy(k.data() + 16, &in.sin6_port, 2);
    ids[k] = id;
    return PathAddress::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }

  std::optional<crypto::Key32> id_of(const PathAddress& address) {
    if (address.storage.ss_family != AF_INET6) return std::nullopt;
    auto& in = reinterpret_cast<const sockaddr_in6&>(address.storage);
    AddressKey k{};
    std::memcpy(k.data(), in.sin6_addr.s6_addr, 16);
    std::memcpy(k.data() + 16, &in.sin6_port, 2);
    auto found = ids.find(k);
    if (found == ids.end()) return std::nullopt;
    return found->second;
  }
};

template <class Ready>
asio::awaitable<void> wait_until(State& state, Ready ready,
                                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto listener = state.changed.listen(executor);
    {
      std::lock_guard lock(state.mutex);
      if (ready()) co_return;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return;
    co_await listener.wait(deadline);
  }
}

asio::awaitable<void> write_loop(std::shared_ptr<State> state, std::shared_ptr<net::WebSocket> ws, std::uint64_t session) {
  for (;;) {
    co_await wait_until(*state, [&] { return state->closed || state->session != session || !state->outgoing.empty(); });
    std::vector<std::uint8_t> message;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed || state->session != session) co_return;
      message = std::move(state->outgoing.front());
      state->outgoing.pop_front();
    }
    std::string_view bytes(reinterpret_cast<const char*>(message.data()), message.size());
    if (co_await ws->write_binary(bytes)) {
      ws->stream().close();  // the reader ends too, and with it the session
      co_return;
    }
  }
}

// One connection to the relay, from connect to its end.
asio::awaitable<Result<void>> relay_session(std::shared_ptr<State> state) {
  auto& target = state->target;
  auto [ec, stream] = co_await net::connect_tcp(target.host, target.port,
                                                std::chrono::steady_clock::now() + kConnectTimeout);
  if (ec) co_return failf("failed to reach the relay: {}", ec.message());
  if (target.tls_config) {
    auto [tec, secured] = co_await net::start_tls_client(std::move(stream), target.tls_config);
    if (tec) co_return failf("the relay's TLS handshake failed: {}", tec.message());
    stream = std::move(secured);
  }
  auto ws = std::make_shared<net::WebSocket>(std::move(stream));
  std::string host = target.host + ":" + std::to_string(target.port);
  std::string path(kRelayTarget);
  if (auto hec = co_await ws->handshake(host, path)) co_return failf("relay upgrade failed: {}", hec.message());
  auto [rec, challenge] = co_await ws->read();
  if (rec || challenge.data.size() != kRelayChallengeSize) co_return fail("the relay sent no challenge");
  std::string signed_text(kRelaySignatureContext);
  signed_text += challenge.data;
  auto signature = crypto::ed25519_sign(
      state->key.seed(), crypto::ByteView(reinterpret_cast<const std::uint8_t*>(signed_text.data()), signed_text.size()));
  if (!signature) co_return std::unexpected(signature.error());
  std::string proof(reinterpret_cast<const char*>(state->key.public_key().data()), kRelayIdSize);
  proof.append(reinterpret_cast<const char*>(signature->data()), signature->size());
  if (auto wec = co_await ws->write_binary(proof)) co_return failf("relay write failed: {}", wec.message());
  ws->stream().expires_at(std::nullopt);

  std::uint64_t session = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) co_return Result<void>{};
    state->ws = ws;
    session = state->session;
  }
  asio::co_spawn(state->executor, write_loop(state, ws, session), asio::detached);
  Result<void> ended;
  for (;;) {
    auto [error, message] = co_await ws->read();
    if (error) {
      ended = failf("the relay connection ended: {}", error.message());
      break;
    }
    if (message.data.size() <= kRelayIdSize) continue;
    crypto::Key32 from{};
    std::memcpy(from.data(), message.data.data(), kRelayIdSize);
    std::lock_guard lock(state->mutex);
    if (state->incoming.size() >= kQueueLimit) continue;
    auto address = state->address_of(from);
    auto* payload = reinterpret_cast<const std::uint8_t*>(message.data.data()) + kRelayIdSize;
    state->incoming.push_back({address, std::vector<std::uint8_t>(payload, payload + message.data.size() - kRelayIdSize)});
    state->changed.notify();
  }
  std::lock_guard lock(state->mutex);
  state->ws.reset();
  ++state->session;
  state->changed.notify();
  co_return ended;
}

asio::awaitable<void> relay_loop(std::shared_ptr<State> state) {
  auto retry = std::chrono::steady_clock::duration(kFirstRetry);
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    (void)co_await relay_session(state);
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return;
    }
    // A connection that held for a while starts the back-off afresh.
    if (std::chrono::steady_clock::now() - started > kLastRetry) retry = kFirstRetry;
    co_await wait_until(*state, [&] { return state->closed; }, std::chrono::steady_clock::now() + retry);
    retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kLastRetry);
  }
}

class RelayClientPath final : public RelayPath {
 public:
  explicit RelayClientPath(std::shared_ptr<State> state) : state_(std::move(state)) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    local_ = PathAddress::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }
  ~RelayClientPath() override { close(); }

  PathAddress local_address() const override { return local_; }

  PathAddress address_of(const crypto::Key32& id) override {
    std::lock_guard lock(state_->mutex);
    return state_->address_of(id);
  }

  void send(const PathAddress& to, std::span<const std::uint8_t> datagram) override {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || !state_->ws || state_->outgoing.size() >= kQueueLimit) return;
    auto id = state_->id_of(to);
    if (!id) return;
    std::vector<std::uint8_t> message(id->begin(), id->end());
    message.insert(message.end(), datagram.begin(), datagram.end());
    state_->outgoing.push_back(std::move(message));
    state_->changed.notify();
  }

  asio::awaitable<Result<std::vector<Datagram>>> receive() override {
    co_await wait_until(*state_, [&] { return state_->closed || !state_->incoming.empty(); });
    std::lock_guard lock(state_->mutex);
    if (state_->closed) co_return fail("the relay path is closed");
    std::vector<Datagram> out(std::make_move_iterator(state_->incoming.begin()),
                              std::make_move_iterator(state_->incoming.end()));
    state_->incoming.clear();
    co_return out;
  }

  void close() override {
    std::shared_ptr<net::WebSocket> ws;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      ws = state_->ws;
      state_->changed.notify();
    }
    if (ws) ws->stream().close();
  }

 private:
  std::shared_ptr<State> state_;
  PathAddress local_;
};

Result<RelayTarget> parse_relay_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return failf("{}: {}", url, parsed.error().message());
  RelayTarget target;
  auto scheme = parsed->scheme();
  if (scheme == "https" || scheme == "wss") {
    target.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    return failf("{}: a relay URL is http or https", url);
  }
  target.host = parsed->host_address();
  if (target.host.empty()) return failf("{}: the relay URL names no host", url);
  if (target.host.size() > 2 && target.host.front() == '[') target.host = target.host.substr(1, target.host.size() - 2);
  target.port = target.tls ? 443 : 80;
  if (parsed->has_port()) target.port = parsed->port_number();
  return target;
}

}  // namespace

Result<std::unique_ptr<RelayPath>> start_relay_path(const asio::any_io_executor& executor,
                                                    const identity::IdentityKeyPair& key, const std::string& url,
                                                    const std::string& ca_file) {
  auto target = parse_relay_url(url);
  if (!target) return std::unexpected(target.error());
  if (target->tls) {
    auto config = tls::certificate_client_config(target->host, ca_file, {"http/1.1"});
    if (!config) return std::unexpected(std::move(config.error()).context("relay " + url));
    target->tls_config = std::move(*config);
  }
  auto state = std::make_shared<State>(executor, key, std::move(*target));
  asio::co_spawn(executor, relay_loop(state), asio::detached);
  return std::unique_ptr<RelayPath>(std::make_unique<RelayClientPath>(state));
}

}  // namespace wendro::tunnel
