// A client request served on another node against the same request served here: two
// in-process cluster nodes linked on 127.0.0.1, the owner serving forwarded requests with its
// forwarded-request service (the same handler table, collection and delivery the daemon
// uses). Round-trip p50/p99 at concurrency 1 and 64, for the forward and for the local call;
// the difference is what forwarding costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/forwarded_request.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/files/projects.hpp"

namespace {

using namespace wendro;
namespace asio = boost::asio;
namespace server = wendro::daemon::server;

// Both benchmarks send this same text, and its type must match the handler registered in
// owner_slot.
constexpr std::string_view kRequest = R"({"type":"list_projects"})";

// The handler answers with an empty project list and does no other work, so the times show the
// path around a handler rather than the handler itself.
std::shared_ptr<server::ForwardedSlot> owner_slot() {
  auto table = std::make_shared<server::HandlerTable>();
  table->add(ClientMessageKind::ListProjects, [](server::RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return server::send_to_client(ctx.out, ServerMessage::make(server_message::ProjectList{}));
  });
  auto slot = std::make_shared<server::ForwardedSlot>();
  slot->fill({.handlers = table, .daemon_version = "bench"});
  return slot;
}

struct Pair {
  asio::io_context io;
  // Keeps io.run() from returning while no work is queued, which would end the threads between
  // rounds.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<cluster::ClusterNode> a, b;
  std::shared_ptr<server::ForwardedSlot> slot = owner_slot();

  static std::shared_ptr<cluster::ClusterNode> node(asio::io_context& io, const identity::IdentityKeyPair& key, Uuid id) {
    return *cluster::ClusterNode::create(io.get_executor(), {id, key, Uuid::v4(), {}});
  }

  // The owner's bridge, cut down to the forwarded requests.
  static asio::awaitable<void> serve(std::shared_ptr<cluster::ClusterNode> node, std::shared_ptr<server::ForwardedSlot> slot) {
    auto executor = co_await asio::this_coro::executor;
    // Takes events until the channel yields nothing more. Other kinds are read and dropped so that
    // they do not pile up in front of the requests.
    while (auto e = co_await node->events().receive()) {
      if (e->kind != cluster::NodeEventKind::ForwardedRequest || !e->peer) continue;
      // Spawned rather than awaited, so that one slow answer does not hold back the rest of a
      // round of 64.
      asio::co_spawn(executor,
                     daemon::cluster_bridge::serve_forwarded_request(node, slot, *e->peer,
                                                                     *e->get<peer_message::ForwardedRequest>()),
                     asio::detached);
    }
  }

  // The order matters: the listener must exist before its port can be dialled, and both nodes
  // record the other's public key before the link is attempted. Coroutines spawned on io before
  // the threads start merely queue.
  Pair() {
    const auto ka = *identity::generate_identity(), kb = *identity::generate_identity();
    const Uuid ia = Uuid::v4(), ib = Uuid::v4();
    a = node(io, ka, ia);
    b = node(io, kb, ib);
    // Port 0 lets the system pick a free one; the port returned is the one dialled below.
    const auto port = *b->transport().start_peer_server({asio::ip::make_address("127.0.0.1"), 0});
    a->transport().record_membership(ib, kb.public_key(), true);
    b->transport().record_membership(ia, ka.public_key(), true);
    a->start();
    b->start();
    asio::co_spawn(io, serve(b, slot), asio::detached);
    // Node a's events are read and discarded. The node is passed as a parameter, not captured, so
    // the coroutine's own frame keeps it alive after the lambda is gone.
    asio::co_spawn(io, [](std::shared_ptr<cluster::ClusterNode> n) -> asio::awaitable<void> {
      while (co_await n->events().receive()) {
      }
    }(a), asio::detached);
    // The threads must run before the next statement, because its get() blocks this thread until
    // one of them completes the dial.
    for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io.run(); });
    (void)asio::co_spawn(io, a->transport().dial_peer(fmt::format("127.0.0.1:{}", port)), asio::use_future).get();
    while (!a->transport().has_link(ib) || !b->transport().has_link(ia)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the link-up exchanges end
  }
  // The nodes stop first and get a short time to wind down on the running threads; then io is
  // stopped and the threads joined. Destroying a thread that is still joinable would terminate the
  // process.
  ~Pair() {
    a->stop();
    b->stop();
    work.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// One round: `concurrency` requests at once; each one's time from start to its answer.
template <class Call>
void run_rounds(benchmark::State& state, Pair& pair, Call call) {
  const int concurrency = static_cast<int>(state.range(0));
  std::vector<double> latencies_us;
  for (auto _ : state) {
    const auto round_start = std::chrono::steady_clock::now();
    std::vector<std::future<double>> done;
    for (int i = 0; i < concurrency; ++i)
      done.push_back(asio::co_spawn(pair.io, [&pair, call]() -> asio::awaitable<double> {
        // The clock starts when the coroutine first runs, so waiting for a free thread before that
        // counts in the round's time but not in this latency.
        const auto start = std::chrono::steady_clock::now();
        co_await call(pair);
        co_return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      }, asio::use_future));
    // The whole round is awaited before the next begins. get() also rethrows what a call threw, so
    // a failed forward ends the benchmark instead of adding a sample.
    for (auto& f : done) latencies_us.push_back(f.get());
    // An iteration is a whole round: at concurrency 64 the reported time covers 64 requests, not
    // one.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count());
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  // Takes the sample at the rounded-down rank: with 2,000 samples, 0.99 * 1999 is 1979.01, hence
  // index 1979.
  const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Built on first use and kept until the process exits, so both benchmarks run over one established
// link and its set-up falls outside the timed rounds.
Pair& shared_pair() {
  static Pair pair;
  return pair;
}

void BM_Forwarded(benchmark::State& state) {
  run_rounds(state, shared_pair(), [](Pair& p) -> asio::awaitable<void> {
    auto text = std::string(kRequest);
    // The request string is moved in, so a fresh copy is made per call; BM_Local makes the same
    // copy, which keeps the two comparable.
    auto answer = co_await p.a->forward_to_peer(p.b->node_id(), std::move(text), std::chrono::seconds(30));
    if (!answer) throw std::runtime_error(answer.error().to_string());
  });
}

void BM_Local(benchmark::State& state) {
  run_rounds(state, shared_pair(), [](Pair& p) -> asio::awaitable<void> {
    auto text = std::string(kRequest);
    // Calls the service directly on the owner's slot, naming node a as the requester, so the
    // handler work matches the forwarded case without the link.
    auto replies = co_await server::handle_forwarded_request(*p.slot, p.a->node_id(), std::move(text));
    benchmark::DoNotOptimize(replies);
  });
}

// The count is fixed at 2,000 rounds, which gives 2,000 latencies at concurrency 1 and 128,000 at
// 64. Manual time is needed for the round times set in run_rounds to be used.
BENCHMARK(BM_Local)->Arg(1)->Arg(64)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Forwarded)->Arg(1)->Arg(64)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
