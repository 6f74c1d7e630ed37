// An SSH connection's road against a real daemon and a real OpenSSH server on loopback: saved
// with its private key sealed, opened as a terminal session after the probe, typed into through
// the session road, deleted with its key file; no reply and no log line carries the key.

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/local_sshd.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::kToken;

using daemon::process_test::slurp;

// A JSON string literal of the text (quotes, backslashes and control characters escaped).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += c;
  }
  return out + "\"";
}

class SshSessionRoad : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root to start";
    if (!fs::exists(test_support::kSshdProgram)) GTEST_SKIP() << "openssh-server is not installed";
    key_ = root_ / "id_test";
    test_support::ssh_keygen({"-q", "-t", "ed25519", "-N", "", "-f", key_.string()});
    std::ofstream(root_ / "authorized_keys") << slurp(key_.string() + ".pub");
    // A plain interactive shell on the server: the account's own start-up files are not under test.
    sshd_ = std::make_unique<test_support::LocalSshd>(root_, "sshd", root_ / "authorized_keys", false, "/bin/sh -i");
    ASSERT_TRUE(sshd_->ready());
    std::ofstream(root_ / "known_hosts") << "[127.0.0.1]:" << sshd_->port() << " " << sshd_->host_public_key();
    // The fixture's configuration with the key that seals SSH secrets.
    std::ofstream(config_, std::ios::app) << "ssh_secret_key = \"ssh-secret-key-of-the-road-test\"\n";
  }

  std::unique_ptr<testing::WsClient> authenticated() {
    auto c = std::make_unique<testing::WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"ssh road"})");
    auto result = c->next_of_type("auth_result");
    EXPECT_TRUE(result && result->find(R"("success":true)") != std::string::npos) << result.value_or("nothing");
    return c;
  }

  fs::path key_;
  std::unique_ptr<test_support::LocalSshd> sshd_;
};

TEST_F(SshSessionRoad, SaveConnectTypeDelete) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening: ")) << slurp(stderr_of(0));
  auto client = authenticated();

  const std::string id = "3d9a7c1e-5b2f-4a8e-9c6d-1e2f3a4b5c6d";
  const std::string private_key = slurp(key_);
  ASSERT_NE(private_key.find("PRIVATE KEY"), std::string::npos);
  const std::string user = ::getpwuid(::geteuid())->pw_name;
  client->send_text(fmt::format(
      R"({{"type":"save_ssh_connection","connection":{{"id":"{}","node_id":null,"name":"road","host":"127.0.0.1",)"
      R"("port":{},"username":"{}","remote_dir":null,"auth":{{"method":"key_stored","key_set":true,"passphrase_set":false}},)"
      R"("extra_args":["-o","UserKnownHostsFile=/dev/null","-o","GlobalKnownHostsFile={}","-o","StrictHostKeyChecking=yes"],)"
      R"("created_at":"2026-12-28T00:00:00.000000000Z","updated_at":"2026-12-28T00:00:00.000000000Z"}},"private_key":{}}})",
      id, sshd_->port(), user, (root_ / "known_hosts").string(), json_string(private_key)));
  auto saved = client->next_of_type("ssh_connection_saved");
  ASSERT_TRUE(saved);

  client->send_text(R"({"type":"connect_ssh","id":")" + id + R"("})");
  auto connected = client->next_of_type("ssh_connected", 60s);
  ASSERT_TRUE(connected);
  std::smatch session;
  ASSERT_TRUE(std::regex_search(*connected, session, std::regex(R"re("session_id":"([0-9a-f-]{36})")re"))) << *connected;
  const fs::path stored_key = data_dir() / "ssh-keys" / id;
  EXPECT_TRUE(fs::exists(stored_key));
  // The session is an ssh terminal with the login's arguments, tagged with its connection.
  client->send_text(R"({"type":"list_sessions"})");
  auto listed = client->next_of_type("session_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("kind":{"type":"shell","command":"ssh","args":[)"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("ssh-connection:" + id), std::string::npos) << *listed;

  // Typed into the session, the remote shell answers; the quotes keep the echo of the typed
  // line from matching. A line typed while the login is still starting may be dropped by the
  // remote shell as it sets up its terminal, so the test waits for root's prompt first (a
  // custom prompt only costs the wait) and types once more if the answer does not come.
  const std::string url = "ws://127.0.0.1:" + std::to_string(port_) + "/ws";
  (void)run({kProbe.string(), "--url", url, "--token", kToken, "attach", session[1].str(), "--until", "# "}, 30s);
  const std::vector<std::string> probe = {kProbe.string(), "--url", url, "--token", kToken, "attach+claim",
                                          session[1].str(), "--type", "echo hel\"\"lo-over-ssh\\n", "--until",
                                          "hello-over-ssh"};
  auto typed = run(probe, 60s);
  if (typed.status != 0) typed = run(probe, 60s);
  EXPECT_EQ(typed.status, 0) << typed.output;

  client->send_text(R"({"type":"delete_ssh_connection","id":")" + id + R"("})");
  ASSERT_TRUE(client->next_of_type("ssh_connection_deleted"));
  EXPECT_FALSE(fs::exists(stored_key));

  // The key's body never reached a reply or the log.
  const std::string body_line = private_key.substr(private_key.find('\n') + 1, 40);
  EXPECT_EQ(saved->find(body_line), std::string::npos);
  EXPECT_EQ(connected->find(body_line), std::string::npos);
  EXPECT_EQ(slurp(stderr_of(0)).find(body_line), std::string::npos);
}

}  // namespace
}  // namespace wendro::integration
