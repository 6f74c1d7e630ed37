// Node administration against the real daemon over its WebSocket: the registry of node
// commands and a command started as a session, the local addresses, and a relayed restart that
// brings the same node back in a new process.

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

class NodeAdminLive : public DaemonProcess {
 protected:
  void TearDown() override {
    // A restarted daemon is nobody's child: it is found by its configuration's path.
    for (pid_t pid : test_support::processes_naming(config_.string())) ::kill(pid, SIGKILL);
    DaemonProcess::TearDown();
  }
  std::unique_ptr<WsClient> connect() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"node admin test"})");
    EXPECT_TRUE(c->next_of_type("auth_result"));
    return c;
  }
};

TEST_F(NodeAdminLive, NodeCommandsAndAddresses) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = connect();
  const std::string node = Uuid::v4().to_string();

  c->send_text(R"({"type":"update_node_commands","node_id":")" + node + R"(","commands":[]})");
  auto ack = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(ack);
  EXPECT_NE(ack->find("Node commands updated."), std::string::npos) << *ack;
  c->send_text(R"({"type":"get_cluster_config"})");
  auto config = c->next_of_type("cluster_config");
  ASSERT_TRUE(config);
  EXPECT_NE(config->find(R"("name":"bash")"), std::string::npos) << "the detected shells: " << *config;

  c->send_text(R"({"type":"run_node_command","node_id":"not-a-uuid","command_name":"bash"})");
  auto refused = c->next_of_type("node_command_error");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("invalid node_id: expected a UUID"), std::string::npos) << *refused;
  c->send_text(R"({"type":"run_node_command","node_id":")" + node + R"(","command_name":"bash"})");
  auto started = c->next_of_type("node_command_started");
  ASSERT_TRUE(started) << slurp(stderr_of(0));
  EXPECT_NE(started->find(R"("name":"bash")"), std::string::npos) << *started;

  c->send_text(R"({"type":"get_local_addresses"})");
  auto addresses = c->next_of_type("local_addresses");
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->find("\"127."), std::string::npos) << *addresses;
}

TEST_F(NodeAdminLive, SharedSettingsAndTheNodesOwnLog) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = connect();

  c->send_text(R"({"type":"save_member","member":{"account_id":"acc","display_name":"Ann","os_users":{"*":["ann"]},"default_os_user":"bob"}})");
  auto refused = c->next_of_type("error");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("the default OS user bob is not one of the member's OS users"), std::string::npos) << *refused;
  c->send_text(R"({"type":"save_member","member":{"account_id":" acc ","display_name":"","os_users":{"*":["ann"]}}})");
  auto members = c->next_of_type("members");
  ASSERT_TRUE(members);
  EXPECT_NE(members->find(R"("account_id":"acc","display_name":"acc")"), std::string::npos) << *members;
  EXPECT_NE(slurp(config_).find("acc"), std::string::npos) << "the policy is in config.toml";

  c->send_text(R"({"type":"patch_cluster_preferences","set":{"wendro-theme":"dark"},"unset":[]})");
  auto prefs = c->next_of_type("cluster_preferences");
  ASSERT_TRUE(prefs);
  EXPECT_NE(prefs->find(R"("wendro-theme":"dark")"), std::string::npos) << *prefs;
  c->send_text(R"({"type":"get_cluster_preferences"})");
  prefs = c->next_of_type("cluster_preferences");
  ASSERT_TRUE(prefs);
  EXPECT_NE(prefs->find(R"("wendro-theme":"dark")"), std::string::npos) << *prefs;

  // The node's own id stands in its configuration from its first start.
  c->send_text(R"({"type":"get_node_controllers"})");
  auto controllers = c->next_of_type("node_controllers");
  ASSERT_TRUE(controllers);
  EXPECT_NE(controllers->find(R"("controllers":null)"), std::string::npos) << *controllers;
  c->send_text(R"({"type":"set_node_controllers","controllers":[]})");
  controllers = c->next_of_type("node_controllers");
  ASSERT_TRUE(controllers);
  EXPECT_NE(controllers->find(R"("controllers":[])"), std::string::npos) << *controllers;
  c->send_text(R"({"type":"set_node_controllers","node_id":")" + Uuid::v4().to_string() + R"(","controllers":[]})");
  auto remote = c->next_of_type("error");
  ASSERT_TRUE(remote);
  EXPECT_NE(remote->find("target node is remote but this daemon is standalone"), std::string::npos) << *remote;

  c->send_text(R"({"type":"get_daemon_log","lines":5})");
  auto log = c->next_of_type("daemon_log");
  ASSERT_TRUE(log) << slurp(stderr_of(0));
  EXPECT_NE(log->find("member saved"), std::string::npos) << *log;
}

TEST_F(NodeAdminLive, FsListWithoutAPathListsTheStartFolder) {
  const fs::path start_dir = root_ / "start";
  fs::create_directories(start_dir / "inside");
  std::ofstream(config_, std::ios::app) << "default_working_dir = \"" << start_dir.string() << "\"\n";
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = connect();
  for (const std::string request : {R"({"type":"fs_list"})", R"({"type":"fs_list","path":""})", R"({"type":"fs_list","path":"."})"}) {
    c->send_text(request);
    auto listed = c->next_of_type("fs_list_result");
    ASSERT_TRUE(listed) << request << "\n" << slurp(stderr_of(0));
    EXPECT_NE(listed->find(R"("path":")" + start_dir.string() + "\""), std::string::npos) << request << " " << *listed;
    EXPECT_NE(listed->find(R"("name":"inside")"), std::string::npos) << *listed;
  }
  // "~/x" is under the sessions' home, which the start folder also is when set.
  c->send_text(R"({"type":"fs_list","path":"~/inside"})");
  auto under_home = c->next_of_type("fs_list_result");
  ASSERT_TRUE(under_home);
  EXPECT_NE(under_home->find(R"("path":")" + (start_dir / "inside").string() + "\""), std::string::npos) << *under_home;
}

TEST_F(NodeAdminLive, ARelayedRestartBringsTheSameNodeBack) {
  const pid_t first = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto c = connect();
  const std::string node = Uuid::v4().to_string();
  c->send_text(R"({"type":"update_node_commands","node_id":")" + node +
               R"(","commands":[{"name":"login","program":"/bin/sh","args":["-l"],"enabled":false}]})");
  ASSERT_TRUE(c->next_of_type("cluster_action_ack"));

  c->send_text(R"({"type":"relay_daemon_restart","target_node_id":")" + node + R"("})");
  auto restart = c->next_of_type("daemon_restart_ack");
  ASSERT_TRUE(restart);
  EXPECT_NE(restart->find(R"("ok":true,"message":"restarting")"), std::string::npos) << *restart;
  EXPECT_GE(wait_exit(first, 60s), 0) << "the old process ends once it has started the new one";
  std::vector<pid_t> now;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        now = test_support::processes_naming(config_.string());
        auto health = request(port_, http::verb::get, "/health");
        return !now.empty() && health && health->status == 200;
      },
      60s, "the restarted daemon answering on the same port"))
      << slurp(stderr_of(0));
  EXPECT_EQ(std::count(now.begin(), now.end(), first), 0);
  // The registry edit was saved: the new process has it.
  auto again = connect();
  again->send_text(R"({"type":"get_cluster_config"})");
  auto config = again->next_of_type("cluster_config");
  ASSERT_TRUE(config);
  EXPECT_NE(config->find(R"("name":"login")"), std::string::npos) << *config;
}

}  // namespace
}  // namespace wendro::daemon::process_test
