/*
 * Describes this node for its partner and, on the guest's side, opens a connection to a share's
 * home by racing the ways the home listed. reach_share_home checks the home's description, starts
 * one coroutine per usable address plus a tunnel dial, then reads their results from the race's
 * queue until one connects, all have failed or the stop fires. The attempts share ownership of the
 * race, so losers can unwind after the caller has its answer.
 */
#include "daemon/factory_share/reach.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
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
// Runs from the end of the head start, so after one second of head start a silent tunnel reports
// its failure about 25 seconds into the race.
constexpr std::chrono::seconds kTunnelLimit{24};

using Attempt = Result<std::shared_ptr<client_auth::ConnectedNode>>;

// One race: what its attempts report (none: the stop fired), and the cancellation of each
// attempt. The attempts, their completions and their cancellation all run on the race's strand.
struct Race {
  explicit Race(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  daemon::server::AsyncQueue<std::optional<Attempt>> out;
  std::atomic<bool> over{false};
  struct Running {
    asio::cancellation_signal signal;
    bool done = false;
  };
  // Held by pointer so that growing the vector leaves each signal at its address; the bound slot
  // and the completion handler both point into the entry.
  std::vector<std::unique_ptr<Running>> running;

  template <class Task>
  void start(Task task) {
    running.push_back(std::make_unique<Running>());
    Running* attempt = running.back().get();
    // The completion keeps the race, so the signal outlives the attempt; a finished attempt is
    // never signalled.
    auto completion = [keep = shared(), attempt](std::exception_ptr) { attempt->done = true; };
    asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(attempt->signal.slot(), std::move(completion)));
  }

  // Ends the race: later results are refused and every attempt still running is cancelled.
  void finish() {
    over.store(true);
    out.close_and_clear();
    asio::post(strand, [keep = shared()] {
      for (auto& attempt : keep->running)
        if (!attempt->done) attempt->signal.emit(asio::cancellation_type::terminal);
    });
  }

  std::shared_ptr<Race> shared() { return self.lock(); }
  // Weak, since a strong pointer to itself would keep the race from ever being freed. It must be
  // set before the first start, whose completion handler calls shared().
  std::weak_ptr<Race> self;
};

// Parameters are taken by value because the coroutine can outlive the caller's list of addresses.
// The address as written only labels a failure. Each attempt reports once, and the caller counts
// those reports to know when all have failed.
asio::awaitable<void> direct_attempt(std::shared_ptr<Race> race, std::string written, std::string host, std::uint16_t port,
                                     identity::NodeIdentity pin) {
  client_auth::ConnectTarget target;
  target.host = std::move(host);
  target.port = port;
  target.pin = pin;
  target.timeout = kDirectTimeout;
  auto opened = co_await client_auth::open_node_socket(std::move(target));
  if (!opened) {
    (void)race->out.try_push(Attempt(failf("{}: {}", written, opened.error().error.to_string())));
    co_return;
  }
  (void)race->out.try_push(Attempt(std::make_shared<client_auth::ConnectedNode>(std::move(*opened))));
}

// The tunnel dial, after its head start unless the race is already over by then. The tunnel's
// handshake proves the remote holds the endpoint's key, which is the home's identity.
asio::awaitable<void> tunnel_attempt(std::shared_ptr<Race> race, std::string endpoint_id, std::optional<std::string> relay_url,
                                     std::chrono::seconds head_start, identity::NodeIdentity pin) {
  if (head_start.count() > 0) co_await Clock::real().wait_for(head_start);
  // A direct connection may have won during the head start; no report is needed then, as nobody
  // reads the queue any more.
  if (race->over.load()) co_return;
  auto dial = daemon::tunnel::dial_tunnel_client(std::move(endpoint_id), std::move(relay_url));
  auto dialed = co_await within(kTunnelLimit, std::move(dial));
  // Two layers of failure: an empty outer value means the limit passed, an error inside means the
  // dial itself failed.
  if (!dialed) {
    (void)race->out.try_push(Attempt(fail("tunnel: timed out")));
    co_return;
  }
  if (!*dialed) {
    (void)race->out.try_push(Attempt(failf("tunnel: {}", dialed->error().to_string())));
    co_return;
  }
  (void)race->out.try_push(Attempt(std::make_shared<client_auth::ConnectedNode>(std::move(**dialed), pin)));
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
  // A node without an id is described with a default Uuid; addresses and tunnel details are left
  // out when their callbacks are not set.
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

asio::awaitable<Result<std::shared_ptr<client_auth::ConnectedNode>>> reach_share_home(FactoryShareSide home,
                                                                                 std::shared_ptr<ShareStop> stop) {
  // Null inside a successful result means stopped; callers must test the pointer as well as the
  // Result.
  if (stop && stop->fired()) co_return nullptr;
  auto key = decode_share_identity(home.identity);
  if (!key) co_return std::unexpected(std::move(key.error()));
  const identity::NodeIdentity pin{*key};
  std::vector<std::pair<std::string, std::pair<std::string, std::uint16_t>>> direct;
  for (const auto& address : home.addresses)
    if (auto split = split_host_port(address)) direct.emplace_back(address, std::move(*split));
  // decode_share_identity accepts hex of either case, so "AB" and "ab" must count as the same
  // here. Checked before dialing because tunnel_attempt attaches the pin to the finished tunnel
  // without comparing the two.
  if (home.tunnel_endpoint_id && !same_ignoring_case(*home.tunnel_endpoint_id, home.identity))
    co_return fail("the share's tunnel endpoint is not its node identity");
  if (direct.empty() && !home.tunnel_endpoint_id) co_return fail("the share names no way to reach its node");

  const auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor);
  race->self = race;
  // The stop ends the wait below with none; the race is then dropped like any finished one.
  std::optional<std::uint64_t> hook;
  if (stop) hook = stop->on_fire([weak = std::weak_ptr<Race>(race)] {
    if (auto r = weak.lock()) (void)r->out.try_push(std::nullopt);
  });
  std::size_t started = 0;
  for (auto& [written, hp] : direct) {
    race->start(direct_attempt(race, written, hp.first, hp.second, pin));
    ++started;
  }
  if (home.tunnel_endpoint_id) {
    // Direct paths get one second before the tunnel is tried; with no usable address the tunnel
    // starts at once. The delay is not cut short when every direct attempt fails early.
    const std::chrono::seconds head_start{started > 0 ? 1 : 0};
    race->start(tunnel_attempt(race, *home.tunnel_endpoint_id, home.relay_url, head_start, pin));
    ++started;
  }
  Attempt result = fail("the share names no way to reach its node");
  std::string failures;
  std::size_t failed = 0;
  for (;;) {
    auto got = co_await race->out.pop();
    if (!got || !*got) {
      result = nullptr;
      break;
    }
    if (**got) {
      result = std::move(**got);
      break;
    }
    if (!failures.empty()) failures += "; ";
    failures += (*got)->error().to_string();
    // With two addresses and a tunnel, started is 3: the first two errors are only collected, and
    // the third ends the race with all of them joined by semicolons.
    if (++failed == started) {
      result = failf("could not reach the sharing node ({})", failures);
      break;
    }
  }
  if (hook) stop->forget(*hook);
  race->finish();
  co_return result;
}

}  // namespace wendro::factory_share
