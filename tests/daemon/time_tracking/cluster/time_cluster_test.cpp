// Time tracking on two real daemons: an entry made on one node is stored by the other and told
// to its clients; a connector request asked of one node is served by the node that runs the
// connector, and with that node stopped it answers that it cannot reach it.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::process_test {
namespace {

class TimeCluster : public ClusterDaemons {
 protected:
  void SetUp() override {
    ClusterDaemons::SetUp();
    write_cluster(2);
    for (int i = 0; i < 2; ++i) pids_.push_back(start_node(i));
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "a linked peer"))
          << slurp(stderr_of(i + 1));
  }
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type, std::chrono::milliseconds limit = 30s) {
    auto c = client_of(i);
    c->send_text(request);
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      auto text = c->next_text(limit);
      if (!text) break;
      if (text->starts_with(R"({"type":")" + std::string(type) + "\"") || text->starts_with(R"({"type":"time_error")")) return text;
    }
    return std::nullopt;
  }
  std::vector<pid_t> pids_;
};

TEST_F(TimeCluster, EntriesReplicateAndConnectorRequestsReachTheirNode) {
  auto watcher = client_of(1);
  auto started = ask(0, R"({"type":"start_timer","description":"made on node 1"})", "time_entry_saved");
  ASSERT_TRUE(started && started->find(R"("description":"made on node 1")") != std::string::npos) << started.value_or("none");
  auto told = watcher->next_of_type("time_entry_saved", 30s);
  EXPECT_TRUE(told && told->find("made on node 1") != std::string::npos) << "node 2's client was not told";
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto data = ask(1, R"({"type":"list_time_data","from":"2000-01-01T00:00:00Z","to":"2100-01-01T00:00:00Z"})", "time_data");
        return data && data->find("made on node 1") != std::string::npos;
      },
      30s, "node 2 stores node 1's entry"));

  // A connector of node 2, set up through node 1: its log asked of node 1 is node 2's.
  const std::string node2 = nodes_[1]->id.to_string();
  auto saved = ask(0, R"({"type":"save_time_connector","config":{"plugin_id":"fixture","connector_id":"t","enabled":true,)"
                      R"("node_id":")" + node2 + R"(","updated_at":"2026-01-01T00:00:00Z"}})",
                   "time_connector_saved");
  ASSERT_TRUE(saved && saved->starts_with(R"({"type":"time_connector_saved")")) << saved.value_or("none");
  std::optional<std::string> log;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        log = ask(0, R"({"type":"list_time_sync_log","target":"fixture/t","limit":10})", "time_sync_log");
        return log && log->starts_with(R"({"type":"time_sync_log")");
      },
      30s, "node 2 answers for its connector"))
      << log.value_or("none");
  EXPECT_EQ(*log, R"({"type":"time_sync_log","target":"fixture/t","rows":[]})");
  EXPECT_TRUE(test_support::eventually(
      [&] { return count_in_log(1, R"(handling forwarded message message="ListTimeSyncLog)") >= 1; }, 10s, "node 2 served it"))
      << slurp(stderr_of(2));

  ::kill(pids_[1], SIGKILL);
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "0"; }, 60s, "node 2 gone"));
  auto offline = ask(0, R"({"type":"sync_time_connector","target":"fixture/t"})", "time_sync_run", 60s);
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->starts_with(R"({"type":"time_error","message":"failed to reach node )" + node2 + ": ")) << *offline;
}

}  // namespace
}  // namespace wendro::daemon::process_test
