#include "daemon/factory_share/reach.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/factory_share/records.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/clock.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kDirectTimeout{8};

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

// This daemon has no client for tunnel endpoints: the attempt ends after its head start with
// that as its failure, so that a share reached only through a tunnel says why it failed.
asio::awaitable<void> tunnel_attempt(std::shared_ptr<Attempts> out, std::chrono::seconds head_start) {
  if (head_start.count() > 0) co_await Clock::real().wait_for(head_start);
  (void)out->try_push(fail("tunnel: this node cannot dial tunnel endpoints"));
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
  return side;
}

asio::awaitable<Result<std::shared_ptr<client_auth::ConnectedNode>>> reach_share_home(FactoryShareSide home) {
  auto key = decode_share_identity(home.identity);
  if (!key) co_return std::unexpected(std::move(key.error()));
  const identity::NodeIdentity pin{*key};
  const auto executor = co_await asio::this_coro::executor;
  auto out = std::make_shared<Attempts>();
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
    asio::co_spawn(executor, tunnel_attempt(out, head_start), asio::detached);
    ++started;
  }
  if (started == 0) co_return fail("the share names no way to reach its node");
  std::string failures;
  for (std::size_t i = 0; i < started; ++i) {
    auto got = co_await out->pop();
    if (!got) break;
    if (*got) {
      // The attempts still running find nobody waiting; what they open is dropped.
      out->close_and_clear();
      co_return std::move(**got);
    }
    if (!failures.empty()) failures += "; ";
    failures += got->error().to_string();
  }
  co_return failf("could not reach the sharing node ({})", failures);
}

}  // namespace wendro::factory_share
