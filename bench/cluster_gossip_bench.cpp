// Gossip at cluster scale, in one process: N nodes linked in a full mesh over TLS on
// 127.0.0.1, each writing RATE teams per second for SECONDS. Per write, the time from the
// local write until the last other node has applied it (p50, p99, max), the replication
// messages it cost, and every peer message that arrived in the run per write (replication,
// anti-entropy, announces and the rest). In builds with the peer counters (WENDRO_BENCH_COUNTERS)
// also every frame sent per write, the links' pings and pongs included, and the bytes each node
// sent per second; -1 without them.
//
// usage: bench_cluster_gossip_bench [--nodes 25] [--rate 4] [--seconds 60]      (CSV out)

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/link/lanes/peer_counters.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/changes.hpp"

namespace {

using namespace wendro;
using namespace wendro::cluster;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

struct Node {
  Uuid id = Uuid::v4();
  identity::IdentityKeyPair key = *identity::generate_identity();
  std::shared_ptr<PeerTransport> transport;
  std::shared_ptr<ClusterState> state;
  std::shared_ptr<Replicator> replicator;
  std::uint16_t port = 0;
};

// One write in flight: when it was made and how many other nodes have applied it.
struct Write {
  Steady::time_point made;
  int applied = 0;
  Steady::time_point last;
};

struct Mesh {
  int count;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Node>> nodes;
  std::atomic<std::uint64_t> replication_messages = 0, all_messages = 0;
  std::mutex mutex;
  std::condition_variable done_cv;
  std::map<std::string, Write> writes;
  std::size_t complete = 0;

  explicit Mesh(int n) : count(n) {
    for (int i = 0; i < n; ++i) {
      auto node = std::make_unique<Node>();
      node->state = std::make_shared<ClusterState>(node->id);
      PeerTransportEvents events;
      Node* raw = node.get();
      events.message = [this, raw](const Uuid& peer, PeerMessage m) {
        ++all_messages;
        if (is_state_mutation(m.kind)) ++replication_messages;
        std::string team;
        if (const auto* up = m.get<peer_message::TeamUpserted>()) team = up->team.id.to_string();
        raw->replicator->handle_peer_message(peer, m);
        if (!team.empty()) applied(team);
      };
      node->transport = *PeerTransport::create(io.get_executor(), {node->id, node->key, Uuid::v4(), {}}, events);
      node->replicator = Replicator::create(node->state, node->transport);
      node->port = *node->transport->start_peer_server({asio::ip::make_address("127.0.0.1"), 0});
      nodes.push_back(std::move(node));
    }
    for (auto& a : nodes)
      for (auto& b : nodes)
        if (a != b) a->transport->record_membership(b->id, b->key.public_key(), true);
    for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io.run(); });
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        (void)asio::co_spawn(io, nodes[i]->transport->dial_peer(fmt::format("127.0.0.1:{}", nodes[j]->port)),
                             asio::use_future)
            .get();
    for (bool all = false; !all; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      all = true;
      for (auto& node : nodes) all = all && node->transport->linked_peers().size() == static_cast<std::size_t>(n - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the link-up exchanges end
    replication_messages = 0;
    all_messages = 0;
    bench_counters::reset();
  }
  ~Mesh() {
    for (auto& node : nodes) node->transport->stop();
    work.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.stop();
    for (auto& t : threads) t.join();
  }

  void applied(const std::string& team) {
    std::lock_guard lock(mutex);
    auto it = writes.find(team);
    if (it == writes.end()) return;
    it->second.last = Steady::now();
    if (++it->second.applied == count - 1) {
      ++complete;
      done_cv.notify_all();
    }
  }
};

int arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int nodes = arg(argc, argv, "--nodes", 25), rate = arg(argc, argv, "--rate", 4), seconds = arg(argc, argv, "--seconds", 60);
  if (nodes < 2 || rate < 1 || seconds < 1) {
    std::fprintf(stderr, "usage: %s [--nodes N>=2] [--rate PER_NODE_PER_S] [--seconds S]\n", argv[0]);
    return 2;
  }
  Mesh mesh(nodes);
  const std::size_t total = static_cast<std::size_t>(nodes) * rate * seconds;
  const auto start = Steady::now();
  const auto gap = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / (nodes * rate)));
  for (std::size_t i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + gap * static_cast<long>(i));
    Team t;
    t.id = Uuid::v4();
    t.name = fmt::format("team {}", i);
    {
      std::lock_guard lock(mesh.mutex);
      mesh.writes[t.id.to_string()] = Write{Steady::now(), 0, {}};
    }
    // Each write from the next node in turn, not waited for: the rate holds however long one takes.
    auto change = PeerMessage::make(peer_message::TeamUpserted{t});
    asio::co_spawn(mesh.io, mesh.nodes[i % nodes]->replicator->apply_local_mutation(std::move(change)), asio::detached);
  }
  {
    std::unique_lock lock(mesh.mutex);
    mesh.done_cv.wait_for(lock, std::chrono::seconds(60), [&] { return mesh.complete == total; });
  }
  std::vector<double> ms;
  {
    std::lock_guard lock(mesh.mutex);
    for (const auto& [id, w] : mesh.writes)
      if (w.applied == nodes - 1) ms.push_back(std::chrono::duration<double, std::milli>(w.last - w.made).count());
  }
  const auto sent = bench_counters::snapshot();
  const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  const bool counted = bench_counters::enabled();
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms.empty() ? -1.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("bench,system,nodes,rate_per_node,seconds,writes,complete,p50_ms,p99_ms,max_ms,replication_per_write,messages_per_write,"
              "frames_per_write,bytes_per_node_per_s\n");
  std::printf("B3-inprocess,wendro,%d,%d,%d,%zu,%zu,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f,%.0f\n", nodes, rate, seconds, total, ms.size(), at(0.5),
              at(0.99), ms.empty() ? -1.0 : ms.back(), static_cast<double>(mesh.replication_messages.load()) / total,
              static_cast<double>(mesh.all_messages.load()) / total,
              counted ? static_cast<double>(sent.frames_total) / total : -1.0,
              counted ? static_cast<double>(sent.bytes_total) / nodes / elapsed : -1.0);
  return ms.size() == total ? 0 : 1;
}
