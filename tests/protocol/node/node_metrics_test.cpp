// Node metrics: which keys must be present and the array forms.

#include "protocol/node/node_metrics.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Pairs JSON texts with the error that reading them as a node record must give, an empty string
// meaning that the text is read.
TEST(NodeMetrics, PresencesAndArrayForms) {
  const std::string sample =
      R"({"at":"2024-01-02T03:04:05Z","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":3,"swap_total":4,)"
      R"("net_rx_bps":5,"net_tx_bps":6,"disk_used":7,"disk_total":8,"logical_cpu_count":9})";
  // A null `cpu_pct` is a type error, not the same as an absent one.
  expect_reads<NodeMetricsSample>({
      {sample, ""},
      {R"({"at":"2024-01-02T03:04:05Z","cpu_pct":null})", "invalid type: null, expected f32"},
      {R"({"at":"2024-01-02T03:04:05Z"})", "missing field `cpu_pct`"},
  });
  // The null passes as first element; the array is refused for lacking the second.
  expect_reads<NodeActivity>({
      {R"({"busy_turns":1})", ""},
      {R"([null])", "invalid length 1, expected struct NodeActivity with 2 elements"},
      {R"({"last_user_active_at":1})", "missing field `busy_turns`"},
  });
  expect_reads<NodeStorageInfo>({{R"({"data_dir":"/d"})", "missing field `used_bytes`"}});
}

}  // namespace
}  // namespace wendro::protocoltest
