// The membership traffic of a cluster forming: N nodes start together, each with the admissions
// it signed for its pinned peers (stamped a millisecond apart), and every link sends its whole
// set both ways. A node whose set changed sends it to every peer again once nothing more waits
// in its queue. Each node takes either one queued set at a time, or every set queued back to
// back as one batch (what the node loop does): the time all nodes spend merging until nothing
// is queued, and how many merges and announcements it took.
//
// usage: bench_membership_merge_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <vector>

#include "cluster/membership/membership_set.hpp"
#include "util/identity/node_identity.hpp"

namespace {

using namespace wendro;
using namespace wendro::cluster;

struct FormingNode {
  Uuid id = Uuid::v4();
  identity::IdentityKeyPair key = *identity::generate_identity();
  MembershipSet set;
  std::deque<std::vector<MemberRecord>> inbox;
  bool unannounced = false;
};

struct Formation {
  std::vector<FormingNode> nodes;
  std::int64_t now_ms = 1'700'000'000'000;

  explicit Formation(int n) : nodes(static_cast<std::size_t>(n)) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto& self = nodes[i];
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        if (i == j) continue;
        const auto record = membership::sign_member_record(self.key, self.id, nodes[j].id, nodes[j].key.public_key(), true,
                                                           static_cast<std::uint64_t>(now_ms) + i);
        self.set.insert_signed_record(record, {nodes[j].key.public_key(), self.key.public_key()}, now_ms);
      }
    }
    // Every link is up: each side sends its set.
    for (std::size_t i = 0; i < nodes.size(); ++i) send_to_peers(i);
  }

  void send_to_peers(std::size_t from) {
    const auto records = nodes[from].set.sorted_member_records();
    for (std::size_t j = 0; j < nodes.size(); ++j)
      if (j != from) nodes[j].inbox.push_back(records);
  }
};

struct Tally {
  std::size_t merges = 0;
  std::size_t announcements = 0;
};

// One node's turn: a set (or every queued set) merged, then its announcement when due.
void take_turn(Formation& f, std::size_t i, bool batched, Tally& tally) {
  auto& node = f.nodes[i];
  if (node.inbox.empty()) return;
  std::vector<MemberRecord> batch = std::move(node.inbox.front());
  node.inbox.pop_front();
  while (batched && !node.inbox.empty()) {
    auto& next = node.inbox.front();
    batch.insert(batch.end(), next.begin(), next.end());
    node.inbox.pop_front();
  }
  ++tally.merges;
  if (!merge_membership_from_peer(node.set, batch, f.now_ms, node.key.public_key(), nullptr).empty())
    node.unannounced = true;
  if (node.unannounced && node.inbox.empty()) {
    node.unannounced = false;
    ++tally.announcements;
    f.send_to_peers(i);
  }
}

void BM_FormationMembership(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  Tally tally;
  double merge_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Formation f(n);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (bool busy = true; busy;) {
      busy = false;
      for (std::size_t i = 0; i < f.nodes.size(); ++i) {
        busy |= !f.nodes[i].inbox.empty();
        take_turn(f, i, batched, tally);
      }
    }
    merge_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["merges_per_node"] = static_cast<double>(tally.merges) / runs / n;
  state.counters["announces_per_node"] = static_cast<double>(tally.announcements) / runs / n;
  state.counters["ms_per_node"] = merge_seconds * 1000 / runs / n;
  state.SetLabel(batched ? "sets queued back to back merged as one batch" : "one set per merge");
}
BENCHMARK(BM_FormationMembership)
    ->ArgsProduct({{10, 20}, {0, 1}})
    ->ArgNames({"nodes", "batched"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
