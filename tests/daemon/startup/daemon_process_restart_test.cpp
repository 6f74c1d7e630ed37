// A daemon asked to restart (here by restoring a configuration version) comes back as the same
// node: the new process has this one's arguments, so it reads the same --config, listens on
// the same port and keeps the same data.

#include <csignal>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

class DaemonRestart : public DaemonProcess {
 protected:
  void TearDown() override {
    // The restarted daemon is nobody's child: it is found by its configuration's path.
    for (pid_t pid : test_support::processes_naming(config_.string())) ::kill(pid, SIGKILL);
    DaemonProcess::TearDown();
  }
};

TEST_F(DaemonRestart, ARestoreRestartsTheSameNode) {
  const pid_t first = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto versions = history::list_config_versions_for(config_);
  ASSERT_FALSE(versions.empty()) << "the first start keeps the written configuration as a version";

  WsClient client(port_);
  ASSERT_TRUE(client.connected());
  client.send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"restart test"})");
  ASSERT_TRUE(client.next_of_type("auth_result"));
  client.send_text(R"({"type":"restore_change","id":")" + versions.front().meta.id + R"("})");
  auto restored = client.next_of_type("change_restored");
  ASSERT_TRUE(restored);
  ASSERT_NE(restored->find(R"("restart_required":true)"), std::string::npos) << *restored;

  EXPECT_GE(wait_exit(first, 60s), 0) << "the old process ends once it has started the new one";
  std::vector<pid_t> now;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        now = test_support::processes_naming(config_.string());
        auto health = request(port_, http::verb::get, "/health");
        return !now.empty() && health && health->status == 200;
      },
      60s, "the restarted daemon answering on the same port with the same --config"))
      << slurp(stderr_of(0));
  EXPECT_EQ(std::count(now.begin(), now.end(), first), 0);
}

}  // namespace
}  // namespace wendro::daemon::process_test
