#include "daemon/factory_share/reach.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/factory_share/records.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/tunnel/dialer.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/clock.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kDirectTimeout{8};
constexpr std::chrono::seconds kTunnelLimit{24};

using Attempt = Result<std::shared_ptr<client_auth::ConnectedNode>>;
using Attempts = daemon::server::AsyncQueue<Attempt>;

asio::awaitable<void> direct_attempt(std::shared_ptr<Attempts> out, std::string written, std::string host, std::uint16_t port,
                                     identity::NodeIdentity pin) {
  client_auth::ConnectTarget target;
  target.host = std::move(host);
  target.port = port;
  target.pin = pin;
  target.timeout = kDirectTimeout;
  auto opened = co_await client_auth::open_node_socket(std::move(target));
  if (!opened) {
    (void)out->try_push(failf("{}: {}", written, opened.error().error.to_string()));
    co_return;
  }
  (void)out->try_push(std::make_shared<client_auth::ConnectedNode>(std::move(*opened)));
}

// The tunnel dial, after its head start unless the race is already over by then. The tunnel's
// handshake proves the remote holds the endpoint's key, which is the home's identity.
asio::awaitable<void> tunnel_attempt(std::shared_ptr<Attempts> out, std::shared_ptr<std::atomic<bool>> over,
                                     std::string endpoint_id, std::optional<std::string> relay_url,
                                     std::chrono::seconds head_start, identity::NodeIdentity pin) {
  if (head_start.count() > 0) co_await Clock::real().wait_for(head_start);
  if (over->load()) co_return;
  auto dial = daemon::tunnel::dial_tunnel_client(std::move(endpoint_id), std::move(relay_url));
  auto dialed = co_await within(kTunnelLimit, std::move(dial));
  if (!dialed) {
    (void)out->try_push(fail("tunnel: timed out"));
    co_return;
  }
  if (!*dialed) {
    (void)out->try_push(failf("tunnel: {}", dialed->error().to_string()));
    co_return;
  }
  (void)out->try_push(std::make_shared<client_auth::ConnectedNode>(std::move(**dialed), pin));
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

FactoryShareSide own_share_side(const ShareServices& s, std::string label) {
  FactoryShareSide side;
  side.label = std::move(label);
  side.node_id = s.node.node_id.value_or(Uuid{});
  side.identity = s.node.identity;
  if (s.node.addresses) side.addresses = s.node.addresses();
  if (s.node.tunnel) {
    auto tunnel = s.node.tunnel();
    side.tunnel_endpoint_id = std::move(tunnel.endpoint_id);
    side.relay_url = std::move(tunnel.relay_url);
  }
  return side;
}

asio::awaitable<Result<std::shared_ptr<client_auth::ConnectedNode>>> reach_share_home(FactoryShareSide home) {
  auto key = decode_share_identity(home.identity);
  if (!key) co_return std::unexpected(std::move(key.error()));
  const identity::NodeIdentity pin{*key};
  const auto executor = co_await asio::this_coro::executor;
  auto out = std::make_shared<Attempts>();
  auto over = std::make_shared<std::atomic<bool>>(false);
  std::size_t started = 0;
  std::vector<std::pair<std::string, std::pair<std::string, std::uint16_t>>> direct;
  for (const auto& address : home.addresses)
    if (auto split = split_host_port(address)) direct.emplace_back(address, std::move(*split));
  if (home.tunnel_endpoint_id && !same_ignoring_case(*home.tunnel_endpoint_id, home.identity))
    co_return fail("the share's tunnel endpoint is not its node identity");
  for (auto& [written, hp] : direct) {
    asio::co_spawn(executor, direct_attempt(out, written, hp.first, hp.second, pin), asio::detached);
    ++started;
  }
  if (home.tunnel_endpoint_id) {
    const std::chrono::seconds head_start{started > 0 ? 1 : 0};
    asio::co_spawn(executor, tunnel_attempt(out, over, *home.tunnel_endpoint_id, home.relay_url, head_start, pin),
                   asio::detached);
    ++started;
  }
  if (started == 0) co_return fail("the share names no way to reach its node");
  std::string failures;
  for (std::size_t i = 0; i < started; ++i) {
    auto got = co_await out->pop();
    if (!got) break;
    if (*got) {
      // The attempts still running find nobody waiting; what they open is dropped.
      over->store(true);
      out->close_and_clear();
      co_return std::move(**got);
    }
    if (!failures.empty()) failures += "; ";
    failures += got->error().to_string();
  }
  co_return failf("could not reach the sharing node ({})", failures);
}

}  // namespace wendro::factory_share
