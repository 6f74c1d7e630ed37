/*
 * Declares the JSON forms of a node's load samples, their summary, its storage and its activity.
 * The summary nests a full sample as its current reading, so a field added to the sample appears
 * there too.
 */
#include "protocol/node/node_metrics.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The basic readings are required; load, runnable tasks, pressure and workload figures may be
// missing.
REC_RECORD(NodeMetricsSample, F(at).req(), F(cpu_pct).req(), F(mem_used).req(), F(mem_total).req(),
           F(swap_used).req(), F(swap_total).req(), F(net_rx_bps).req(), F(net_tx_bps).req(), F(disk_used).req(),
           F(disk_total).req(), F(logical_cpu_count).req(), F(load_one).opt_or_none(),
           F(runnable_tasks).opt_or_none(), F(cpu_pressure_pct).opt_or_none(), F(memory_pressure_pct).opt_or_none(),
           F(io_pressure_pct).opt_or_none(), F(wendro_workload_cpu_pct).opt_or_none(),
           F(wendro_workload_mem_used).opt_or_none())

REC_RECORD(NodeMetricsSummary, F(current).req(), F(avg_cpu_pct).req(), F(avg_mem_pct).req(),
           F(avg_swap_pct).req(), F(avg_net_rx_bps).req(), F(avg_net_tx_bps).req(), F(sample_count).req())

REC_RECORD(NodeStorageInfo, F(data_dir).req(), F(used_bytes).req())

REC_RECORD(NodeActivity, F(last_user_active_at).opt_or_none(), F(busy_turns).req())

}  // namespace wendro
