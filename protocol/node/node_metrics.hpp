/*
 * Holds a node's readings as plain values that own their data. Figures a node may be unable to
 * give are optionals, which keeps a missing reading apart from a measured zero.
 */
#pragma once
// Host load of a node: one sample, a summary over recent samples, its storage and activity.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct NodeMetricsSample {
  Timestamp at;
  float cpu_pct = 0;
  std::uint64_t mem_used = 0;
  // The totals start at 0, so code that divides used by total must check for zero first.
  std::uint64_t mem_total = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_total = 0;
  double net_rx_bps = 0;
  double net_tx_bps = 0;
  std::uint64_t disk_used = 0;
  std::uint64_t disk_total = 0;
  std::uint32_t logical_cpu_count = 0;
  std::optional<double> load_one;
  std::optional<std::uint32_t> runnable_tasks;
  std::optional<float> cpu_pressure_pct;
  std::optional<float> memory_pressure_pct;
  std::optional<float> io_pressure_pct;
  std::optional<float> wendro_workload_cpu_pct;
  std::optional<std::uint64_t> wendro_workload_mem_used;
};
REC_DECLARE(NodeMetricsSample)

struct NodeMetricsSummary {
  // A whole sample rather than an average, so its optional readings can be missing here as well.
  NodeMetricsSample current;
  float avg_cpu_pct = 0;
  float avg_mem_pct = 0;
  float avg_swap_pct = 0;
  double avg_net_rx_bps = 0;
  double avg_net_tx_bps = 0;
  std::uint32_t sample_count = 0;
};
REC_DECLARE(NodeMetricsSummary)

struct NodeStorageInfo {
  std::string data_dir;
  std::uint64_t used_bytes = 0;
};
REC_DECLARE(NodeStorageInfo)

struct NodeActivity {
  std::optional<std::int64_t> last_user_active_at;
  std::uint32_t busy_turns = 0;
};
REC_DECLARE(NodeActivity)

}  // namespace wendro
