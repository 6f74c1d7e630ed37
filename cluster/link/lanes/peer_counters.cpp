/*
 * Tallies peer traffic for the whole process and turns the tallies into files. The counting calls
 * bump relaxed atomics in one static table indexed by message kind, while replication lags go into
 * a separate list under a mutex. A snapshot turns the non-zero cells into maps keyed by tag, and
 * the file writer passes it through the JSON formatter. With counting compiled out, the table and
 * the list stay empty.
 */
#include "cluster/link/lanes/peer_counters.hpp"

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "cluster/state/state_records.hpp"

namespace wendro::cluster::bench_counters {
namespace {

// Each entry of kinds.def expands to its tag, so a kind's tag sits at its line's position. The
// enum values must follow the same order, since snapshot() casts the index straight back to a
// kind.
constexpr std::string_view kTags[] = {
#define WENDRO_KIND(Name, tag, shape) tag,
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
};
constexpr std::size_t kKinds = std::size(kTags);

#ifdef WENDRO_BENCH_COUNTERS
constexpr bool kEnabled = true;
#else
// A constant tested by `if constexpr`, rather than an #ifdef in each function, keeps the disabled
// bodies checked by the compiler.
constexpr bool kEnabled = false;
#endif

// Relaxed counts: each stands alone, and a snapshot is read after the traffic it covers.
struct Table {
  std::array<std::atomic<std::uint64_t>, kKinds> queued{}, dropped{}, frames{};
  std::atomic<std::uint64_t> pings = 0, pongs = 0, bytes = 0;
};
// A function-local static is built on first use and that step is thread-safe, so counting may
// start from any thread.
Table& table() {
  static Table t;
  return t;
}

struct Lags {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int64_t>> taken;
};
Lags& lags() {
  static Lags l;
  return l;
}

// Writes `text` to `file` through a temporary file and a rename.
Result<void> replace_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return failf("cannot make {}: {}", file.parent_path().string(), ec.message());
  auto part = file;
  part += ".part";
  {
    // This block closes the stream before the rename below.
    std::ofstream out(part, std::ios::trunc);
    out << text;
    // Stream errors stick, so this one test also catches a failed open or a short write.
    if (!out.flush()) return failf("cannot write {}", part.string());
  }
  std::filesystem::rename(part, file, ec);
  if (ec) return failf("cannot replace {}: {}", file.string(), ec.message());
  return {};
}

void add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }
std::uint64_t get(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }
// The result indexes fixed arrays without a bounds check: a kind must be below kKinds.
std::size_t slot(PeerMessageKind kind) { return static_cast<std::size_t>(kind); }

// Appends one named object: {a:1, b:2} under "frames" gives "frames":{"a":1,"b":2}, and an empty
// map gives "frames":{}.
void write_map(std::string& out, std::string_view name, const std::map<std::string, std::uint64_t>& values) {
  out += fmt::format("\"{}\":{{", name);
  bool first = true;
  for (const auto& [tag, n] : values) {
    out += fmt::format("{}\"{}\":{}", first ? "" : ",", tag, n);  // tags are plain identifiers
    first = false;
  }
  out += "}";
}

}  // namespace

bool enabled() { return kEnabled; }

void count_queued(PeerMessageKind kind) {
  if constexpr (kEnabled) add(table().queued[slot(kind)]);
}
void count_dropped(PeerMessageKind kind) {
  if constexpr (kEnabled) add(table().dropped[slot(kind)]);
}
void count_frame(PeerMessageKind kind, std::size_t bytes) {
  if constexpr (kEnabled) {
    add(table().frames[slot(kind)]);
    add(table().bytes, bytes);
  }
}
void count_ping(std::size_t bytes) {
  if constexpr (kEnabled) {
    add(table().pings);
    add(table().bytes, bytes);
  }
}
void count_pong(std::size_t bytes) {
  if constexpr (kEnabled) {
    add(table().pongs);
    add(table().bytes, bytes);
  }
}

void count_replicated(std::string_view key, std::int64_t lag_us) {
  if constexpr (kEnabled) {
    auto& l = lags();
    std::lock_guard lock(l.mutex);
    // Once the list is full, later lags are discarded, so the earliest ones are kept.
    if (l.taken.size() < kMaxLags) l.taken.emplace_back(std::string(key), lag_us);
  }
}

std::vector<std::pair<std::string, std::int64_t>> replicated_lags() {
  auto& l = lags();
  std::lock_guard lock(l.mutex);
  return l.taken;
}

// The counters are cleared one by one, not as a single step, so a count made meanwhile can land on
// either side of its cell's reset.
void reset() {
  {
    auto& l = lags();
    std::lock_guard lock(l.mutex);
    l.taken.clear();
  }
  auto& t = table();
  for (std::size_t i = 0; i < kKinds; ++i) {
    t.queued[i] = 0;
    t.dropped[i] = 0;
    t.frames[i] = 0;
  }
  t.pings = 0;
  t.pongs = 0;
  t.bytes = 0;
}

Counts snapshot() {
  Counts c;
  const auto& t = table();
  for (std::size_t i = 0; i < kKinds; ++i) {
    const std::string tag(kTags[i]);
    if (auto n = get(t.queued[i])) {
      c.messages[tag] = n;
      // Mutations are counted per queued message, not per frame, so a message split into three
      // frames adds one here.
      if (is_state_mutation(static_cast<PeerMessageKind>(i))) c.state_mutations += n;
    }
    if (auto n = get(t.dropped[i])) c.dropped[tag] = n;
    if (auto n = get(t.frames[i])) {
      c.frames[tag] = n;
      c.frames_total += n;
    }
  }
  if (auto n = get(t.pings)) c.frames["ping"] = n;
  if (auto n = get(t.pongs)) c.frames["pong"] = n;
  // With three message frames, two pings and one pong, the total is 6.
  c.frames_total += get(t.pings) + get(t.pongs);
  c.bytes_total = get(t.bytes);
  return c;
}

std::string to_json(const Counts& counts) {
  std::string out = "{";
  write_map(out, "messages", counts.messages);
  out += ",";
  write_map(out, "dropped", counts.dropped);
  out += ",";
  write_map(out, "frames", counts.frames);
  out += fmt::format(",\"frames_total\":{},\"bytes_total\":{},\"state_mutations\":{}}}\n", counts.frames_total,
                     counts.bytes_total, counts.state_mutations);
  return out;
}

Result<bool> write_peer_counters(const std::filesystem::path& file) {
  if (!kEnabled) return false;
  // The lags are handled before the counts are looked at, so replication_lag.txt can be written
  // even when this returns false.
  const auto taken = replicated_lags();
  if (!taken.empty()) {
    std::string text;
    for (const auto& [key, lag] : taken) text += fmt::format("{} {}\n", key, lag);
    if (auto written = replace_file(file.parent_path() / "replication_lag.txt", text); !written)
      return std::unexpected(written.error());
  }
  const auto counts = snapshot();
  if (counts.frames_total == 0 && counts.messages.empty()) return false;
  if (auto written = replace_file(file, to_json(counts)); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace wendro::cluster::bench_counters
