#pragma once
// What this process sent to its peers, by message kind: the cluster benchmarks' figures of
// messages and frames per write (bench/cluster_*). The counting is compiled in only by the
// build option WENDRO_BENCH_COUNTERS (on in benchmark builds, off in release packages); without
// it every call here does nothing and no file is written. /metrics never shows these counts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/peer_message/kind.hpp"
#include "util/error.hpp"

namespace wendro::cluster::bench_counters {

// Whether this build counts.
bool enabled();

// A message taken onto a link's lane (a broadcast counts once per link).
void count_queued(PeerMessageKind kind);
// A Lossy message dropped because its lane was full.
void count_dropped(PeerMessageKind kind);
// One frame of a message taken by a link's writer, and its size.
void count_frame(PeerMessageKind kind, std::size_t bytes);
// The links' own frames, below the message layer.
void count_ping(std::size_t bytes);
void count_pong(std::size_t bytes);

// A replicated change applied by this node, `lag` after its writer stamped it: the replication
// latency of one write on one node. `key` names the write the same way on every node (its
// record's id). Kept up to kMaxLags changes; benchmark builds only.
inline constexpr std::size_t kMaxLags = 1'000'000;
void count_replicated(std::string_view key, std::int64_t lag_us);
// The lags so far, in the order they were taken: (key, microseconds).
std::vector<std::pair<std::string, std::int64_t>> replicated_lags();

// Every count back to zero (a benchmark starts its window).
void reset();

struct Counts {
  std::map<std::string, std::uint64_t> messages;  // by wire tag, only kinds that were sent
  std::map<std::string, std::uint64_t> dropped;
  std::map<std::string, std::uint64_t> frames;    // by wire tag, and "ping" and "pong"
  std::uint64_t frames_total = 0;
  std::uint64_t bytes_total = 0;
  // Messages of the kinds that replicate a change of state.
  std::uint64_t state_mutations = 0;
};
Counts snapshot();

// {"messages":{...},"dropped":{...},"frames":{...},"frames_total":N,"bytes_total":N,
//  "state_mutations":N}
std::string to_json(const Counts& counts);

// Writes the counts to `file` (its folder made, the file replaced whole) when this build
// counts and anything was sent; otherwise nothing. True when a file was written. The lags of
// the changes this node applied go beside it, in "replication_lag.txt" ("KEY LAG_US" a line),
// when there were any.
Result<bool> write_peer_counters(const std::filesystem::path& file);

}  // namespace wendro::cluster::bench_counters
