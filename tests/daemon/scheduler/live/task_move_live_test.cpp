// A task moved between two real daemons joined into one cluster on loopback: `move_task` sent to
// the owner carries the task to the other node, which then owns and lists it; after the owner
// is killed and started again, the same move asked again finishes from the journals both nodes
// kept, without a second copy.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

std::string tasks_of(WsClient& client) {
  client.send_text(R"({"type":"list_tasks"})");
  auto listed = client.next_of_type("task_list");
  return listed ? *listed : std::string();
}

TEST_F(ClusterDaemons, MoveTaskCarriesATaskToTheOtherNodeAndRepeatsAfterACrash) {
  write_cluster(2);
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_for_log(i + 1, "cluster mode enabled")) << slurp(stderr_of(i + 1));
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "a linked peer"))
        << slurp(stderr_of(i + 1));
  }
  auto owner = client_of(0);
  owner->send_text(R"({"type":"create_task","name":"hourly","working_dir":")" + root_.string() +
                   R"(","executor":{"kind":"shell","command_line":"true"},"schedule":{"type":"interval","seconds":3600}})");
  auto created = owner->next_of_type("task_created");
  ASSERT_TRUE(created);
  const std::string task = json::parse(*created)->find("task")->find("id")->as_string();

  const std::string op = Uuid::v4().to_string();
  const std::string move = R"({"type":"move_task","operation_id":")" + op + R"(","task_id":")" + task +
                           R"(","source_node_id":")" + nodes_[0]->id.to_string() + R"(","target_node_id":")" +
                           nodes_[1]->id.to_string() + R"(","destination_working_dir":")" + root_.string() + R"("})";
  owner->send_text(move);
  auto moved = owner->next_of_type("task_moved", 60s);
  ASSERT_TRUE(moved) << slurp(stderr_of(1));
  EXPECT_EQ(json::parse(*moved)->find("task")->find("node_id")->as_string(), nodes_[1]->id.to_string());

  auto target = client_of(1);
  target->send_text(R"({"type":"get_task","task_id":")" + task + R"("})");
  auto there = target->next_of_type("task_list");
  ASSERT_TRUE(there);
  const auto doc = json::parse(*there);
  ASSERT_EQ(doc->find("tasks")->as_array().size(), 1u) << *there;
  EXPECT_EQ(doc->find("tasks")->as_array()[0].find("node_id")->as_string(), nodes_[1]->id.to_string());
  EXPECT_EQ(doc->find("tasks")->as_array()[0].find("status")->as_string(), "pending");

  // The owner dies and comes back; the same move asked again answers from the journals.
  owner.reset();
  ::kill(pids[0], SIGKILL);
  ASSERT_NE(wait_exit(pids[0]), -1);
  pids[0] = start(3, nodes_[0]->config());
  ASSERT_TRUE(wait_for_log(3, "cluster mode enabled")) << slurp(stderr_of(3));
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "1"; }, 60s, "the link again"))
      << slurp(stderr_of(3));
  auto again = client_of(0);
  again->send_text(move);
  auto repeated = again->next_of_type("task_moved", 60s);
  ASSERT_TRUE(repeated) << slurp(stderr_of(3));
  EXPECT_EQ(json::parse(*repeated)->find("task")->find("id")->as_string(), task);
  // One task in the cluster's list, owned by the target.
  const auto listed = json::parse(tasks_of(*again));
  ASSERT_TRUE(listed);
  std::size_t copies = 0;
  for (const auto& t : listed->find("tasks")->as_array())
    if (t.find("id")->as_string() == task) {
      ++copies;
      EXPECT_EQ(t.find("node_id")->as_string(), nodes_[1]->id.to_string());
    }
  EXPECT_EQ(copies, 1u) << json::to_compact(*listed);
}

}  // namespace
}  // namespace wendro::daemon::process_test
