// Gossip of a local write across five in-process nodes linked in a full mesh on 127.0.0.1:
// the time until every other node has applied it (p50 and p99), and how many replication
// messages one write costs across the cluster.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/changes.hpp"

namespace {

using namespace wendro;
using namespace wendro::cluster;
namespace asio = boost::asio;

constexpr int kNodes = 5;

struct Mesh {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  struct Node {
    Uuid id = Uuid::v4();
    identity::IdentityKeyPair key = *identity::generate_identity();
    std::shared_ptr<PeerTransport> transport;
    std::shared_ptr<ClusterState> state;
    std::shared_ptr<Replicator> replicator;
    std::uint16_t port = 0;
  };
  std::vector<std::unique_ptr<Node>> nodes;
  std::atomic<std::uint64_t> replication_messages = 0;
  std::mutex mutex;
  std::condition_variable applied_cv;
  std::uint64_t applied = 0;

  Mesh() {
    for (int i = 0; i < kNodes; ++i) {
      auto n = std::make_unique<Node>();
      n->state = std::make_shared<ClusterState>(n->id);
      PeerTransportEvents events;
      Node* raw = n.get();
      events.message = [this, raw](const Uuid& peer, PeerMessage m) {
        const bool team = m.kind == PeerMessageKind::TeamUpserted;
        if (is_state_mutation(m.kind)) ++replication_messages;
        raw->replicator->handle_peer_message(peer, m);
        if (team) {
          std::lock_guard lock(mutex);
          ++applied;
          applied_cv.notify_all();
        }
      };
      n->transport = *PeerTransport::create(io.get_executor(), {n->id, n->key, Uuid::v4(), {}}, events);
      n->replicator = Replicator::create(n->state, n->transport);
      n->port = *n->transport->start_peer_server({asio::ip::make_address("127.0.0.1"), 0});
      nodes.push_back(std::move(n));
    }
    for (auto& a : nodes)
      for (auto& b : nodes)
        if (a != b) a->transport->record_membership(b->id, b->key.public_key(), true);
    for (int t = 0; t < 2; ++t) threads.emplace_back([this] { io.run(); });
    for (int i = 0; i < kNodes; ++i)
      for (int j = i + 1; j < kNodes; ++j)
        (void)asio::co_spawn(io, nodes[i]->transport->dial_peer(fmt::format("127.0.0.1:{}", nodes[j]->port)),
                             asio::use_future)
            .get();
    while (true) {
      bool all = true;
      for (auto& n : nodes) all = all && n->transport->linked_peers().size() == kNodes - 1;
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the link-up exchanges end
  }
  ~Mesh() {
    for (auto& n : nodes) n->transport->stop();
    work.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& t : threads) t.join();
  }
};

void BM_GossipFanOut(benchmark::State& state) {
  Mesh mesh;
  std::vector<double> latencies_us;
  const auto before = mesh.replication_messages.load();
  int n = 0;
  for (auto _ : state) {
    Team t;
    t.id = Uuid::v4();
    t.name = fmt::format("team {}", n++);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t target;
    {
      std::lock_guard lock(mesh.mutex);
      target = mesh.applied + (kNodes - 1);
    }
    asio::co_spawn(mesh.io, mesh.nodes[0]->replicator->apply_local_mutation(PeerMessage::make(peer_message::TeamUpserted{t})),
                   asio::use_future)
        .get();
    std::unique_lock lock(mesh.mutex);
    mesh.applied_cv.wait(lock, [&] { return mesh.applied >= target; });
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["messages_per_write"] =
      static_cast<double>(mesh.replication_messages.load() - before) / static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_GossipFanOut)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
