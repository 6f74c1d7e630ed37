// A task's fail-over between two real daemons joined into one cluster on loopback: the owner
// runs a one-shot task that names the other node as its standby, the standby keeps a copy of
// it, the owner is killed, and about 120 s later the standby owns the task (epoch 1) without
// running it a second time.

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

// The stored standby copies of a node: each copy's task record as text.
std::vector<std::string> stored_copies(const fs::path& file) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT task FROM task_replicas WHERE deleted = 0", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        if (const auto* t = sqlite3_column_text(st, 0)) out.emplace_back(reinterpret_cast<const char*>(t));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST_F(ClusterDaemons, AStandbyTakesOverTheTaskOfAKilledOwnerWithoutRunningItAgain) {
  write_cluster(2);
  for (const auto& node : nodes_)
    std::ofstream(node->config(), std::ios::app) << "[cluster_features.overrides]\n\"tasks.failover\" = true\n";
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_for_log(i + 1, "cluster mode enabled")) << slurp(stderr_of(i + 1));
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "a linked peer"))
        << slurp(stderr_of(i + 1));
  }

  const fs::path ran = root_ / "ran.txt";
  auto owner = client_of(0);
  owner->send_text(R"({"type":"create_task","name":"nightly","working_dir":")" + root_.string() +
                   R"(","executor":{"kind":"shell","command_line":"echo ran >> )" + ran.string() +
                   R"("},"schedule":{"type":"one_shot"},"failover_nodes":[")" + nodes_[1]->id.to_string() + R"("]})");
  auto created = owner->next_of_type("task_created");
  ASSERT_TRUE(created);
  const std::string task = json::parse(*created)->find("task")->find("id")->as_string();

  // The run completes on the owner, and the standby's stored copy says so.
  const fs::path standby_store = nodes_[1]->dir / "data" / "data.sqlite3";
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto copies = stored_copies(standby_store);
        return copies.size() == 1 && copies[0].find("\"status\":\"completed\"") != std::string::npos;
      },
      60s, "the standby's copy of the completed task"))
      << slurp(stderr_of(2));
  EXPECT_EQ(lines_of(ran), 1u);

  ::kill(pids[0], SIGKILL);
  ASSERT_NE(wait_exit(pids[0]), -1);
  ASSERT_TRUE(wait_for_log(2, "took over a failover task from an unreachable owner", 240s)) << slurp(stderr_of(2));
  const auto log = slurp(stderr_of(2));
  EXPECT_NE(log.find("epoch=1"), std::string::npos) << log;

  auto standby = client_of(1);
  standby->send_text(R"({"type":"get_task","task_id":")" + task + R"("})");
  auto listed = standby->next_of_type("task_list");
  ASSERT_TRUE(listed);
  auto doc = json::parse(*listed);
  const auto& tasks = doc->find("tasks")->as_array();
  ASSERT_EQ(tasks.size(), 1u) << *listed;
  EXPECT_EQ(tasks[0].find("owner_epoch")->as_unsigned(), 1u);
  EXPECT_EQ(tasks[0].find("node_id")->as_string(), nodes_[1]->id.to_string());
  EXPECT_EQ(tasks[0].find("status")->as_string(), "completed");
  // A scheduler pass or two on the new owner: the finished one-shot does not run again.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(lines_of(ran), 1u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
