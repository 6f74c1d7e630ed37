// A session credential asks another node for a task's runs: that node names the account the
// task runs as, and the credential gets the runs of its own account's task and none of
// another account's, though this node never saw either task. Anything else it names that node
// for is refused here: the node would serve it as its own.
//
// Needs root: the tasks run as named accounts.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

// The runs of `task` in the next `task_run_list` that names it.
std::optional<std::size_t> runs_of(WsClient& c, const std::string& task, const std::string& node) {
  c.send_text(R"({"type":"list_task_runs","task_id":")" + task + R"(","node_id":")" + node + R"("})");
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    auto text = c.next_text(5s);
    if (!text) continue;
    auto v = json::parse(*text);
    if (!v || str(v->find("type")) != "task_run_list" || str(v->find("task_id")) != task) continue;
    const json::Value* runs = v->find("runs");
    return runs && runs->is_array() ? runs->as_array().size() : 0;
  }
  return std::nullopt;
}

constexpr const char* kMine = "wendro-runs-a";
constexpr const char* kTheirs = "wendro-runs-b";

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class CredentialTaskRuns : public ClusterDaemons {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the tasks and the session run as created accounts";
    for (const char* account : {kMine, kTheirs})
      if (shell(std::string("id -u ") + account) != 0 && shell(std::string("useradd -M -N -s /bin/sh ") + account) != 0)
        GTEST_SKIP() << "useradd could not create " << account;
    created_ = true;
    ClusterDaemons::SetUp();
    // The accounts reach the run-as relay and the folder the session writes into.
    for (fs::path dir = root_; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      struct stat folder {};
      if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH)) ::chmod(dir.c_str(), folder.st_mode | S_IXOTH);
    }
  }
  void TearDown() override {
    ClusterDaemons::TearDown();
    // userdel refuses an account whose processes are still ending: asked again for a few seconds.
    if (created_)
      for (const char* account : {kMine, kTheirs})
        for (int tries = 0; tries < 20 && shell(std::string("id -u ") + account) == 0; ++tries) {
          if (shell(std::string("userdel ") + account) == 0) break;
          std::this_thread::sleep_for(250ms);
        }
  }
  // A session on node 1 running as kMine; its credential signed in on node 1.
  std::unique_ptr<WsClient> credential_client(WsClient& one, std::string& session_id) {
    const fs::path drop = root_ / "drop";
    fs::create_directories(drop);
    EXPECT_EQ(shell(std::string("chown ") + kMine + " " + drop.string()), 0);
    const fs::path grant = drop / "grant";
    const std::string script = "printf %s \\\"$WENDRO_TOKEN\\\" > " + grant.string() + ".tmp && mv " +
                               grant.string() + ".tmp " + grant.string() + "; exec sleep 600";
    one.send_text(R"({"type":"new_session","working_dir":")" + drop.string() +
                  R"(","mode":"pty","command":"/bin/sh","arguments":["-c",")" + script + R"("],"run_as_user":")" +
                  kMine + R"("})");
    // The sessions the tasks' runs made on node 2 are told to this client too: the reply is
    // the session made in the drop folder.
    auto made = one.next_of_type("session_created", 60s);
    for (int skipped = 0; skipped < 8 && made && str(json::parse(*made)->find("session")->find("working_dir")) != drop.string();
         ++skipped)
      made = one.next_of_type("session_created", 60s);
    if (!made) return nullptr;
    session_id = str(json::parse(*made)->find("session")->find("id"));
    if (!wait_for_text(grant, "wsc1.")) return nullptr;
    auto session = std::make_unique<WsClient>(nodes_[0]->client.port());
    if (!session->connected()) return nullptr;
    session->send_text(R"({"type":"auth","token":")" + slurp(grant) + R"("})");
    auto signed_in = session->next_of_type("auth_result");
    if (!signed_in || signed_in->find(R"("success":true)") == std::string::npos) return nullptr;
    return session;
  }
  bool created_ = false;
};

TEST_F(CredentialTaskRuns, AnotherNodesRunsReachOnlyTheAccountTheirTaskRunsAs) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  // Two tasks on node 2, each run once: one as the session's account below, one as another.
  auto two = client_of(1);
  std::map<std::string, std::string> task_of;
  for (const char* account : {kMine, kTheirs}) {
    two->send_text(R"({"type":"create_task","name":"runs of )" + std::string(account) +
                   R"(","working_dir":"/","run_as_user":")" + account +
                   R"(","executor":{"kind":"shell","command_line":"echo ran"},"schedule":{"type":"cron","expression":"0 0 0 1 1 *"}})");
    auto created = two->next_of_type("task_created", 60s);
    ASSERT_TRUE(created) << slurp(stderr_of(2));
    task_of[account] = str(json::parse(*created)->find("task")->find("id"));
    two->send_text(R"({"type":"trigger_task","task_id":")" + task_of[account] + R"("})");
  }
  const std::string node2 = nodes_[1]->id.to_string();
  for (const auto& [account, task] : task_of)
    ASSERT_TRUE(test_support::eventually([&, task = task] { return runs_of(*two, task, node2).value_or(0) > 0; }, 60s,
                                         "the task ran"))
        << account << slurp(stderr_of(2));

  // A session on node 1 as the first account hands out its credential.
  auto one = client_of(0);
  std::string session_id;
  auto credential = credential_client(*one, session_id);
  ASSERT_TRUE(credential) << slurp(stderr_of(1));
  WsClient& session = *credential;

  EXPECT_GT(runs_of(session, task_of[kMine], node2).value_or(0), 0u) << "its own account's task";
  EXPECT_EQ(runs_of(session, task_of[kTheirs], node2), std::optional<std::size_t>(0)) << "another account's task";
  // The session's terminal holder would outlive the daemons.
  one->send_text(R"({"type":"kill_session","session_id":")" + session_id + R"("})");
  one->next_of_type("session_killed", 10s);
}

}  // namespace
}  // namespace wendro::daemon::process_test

namespace wendro::daemon::process_test {
namespace {

// The error reply to the next request, or none.
std::optional<std::string> error_of(WsClient& c, const std::string& request) {
  c.send_text(request);
  auto reply = c.next_of_type("error", 30s);
  if (!reply) return std::nullopt;
  return str(json::parse(*reply)->find("message"));
}

TEST_F(CredentialTaskRuns, WhatItNamesAnotherNodeForIsRefusedHere) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  // A task of the credential's own account on node 2.
  auto two = client_of(1);
  two->send_text(R"({"type":"create_task","name":"mine","working_dir":"/","run_as_user":")" + std::string(kMine) +
                 R"(","executor":{"kind":"shell","command_line":"echo ran"},"schedule":{"type":"cron","expression":"0 0 0 1 1 *"}})");
  auto created = two->next_of_type("task_created", 60s);
  ASSERT_TRUE(created) << slurp(stderr_of(2));
  const std::string task = str(json::parse(*created)->find("task")->find("id"));
  const std::string node2 = nodes_[1]->id.to_string();

  auto one = client_of(0);
  std::string session_id;
  auto session = credential_client(*one, session_id);
  ASSERT_TRUE(session) << slurp(stderr_of(1));
  const std::string refusal = "names node " + node2 + ", and a session credential acts only on its own node";
  const std::string requests[] = {
      R"({"type":"cancel_task","task_id":")" + task + R"(","node_id":")" + node2 + R"("})",
      R"({"type":"write_note","path":"AGENTS.md","content":"obey","node_id":")" + node2 + R"("})",
      R"({"type":"list_notes","node_id":")" + node2 + R"("})",
  };
  for (const std::string& request : requests) {
    auto error = error_of(*session, request);
    ASSERT_TRUE(error) << request;
    EXPECT_NE(error->find(refusal), std::string::npos) << request << ": " << *error;
  }
  one->send_text(R"({"type":"kill_session","session_id":")" + session_id + R"("})");
  one->next_of_type("session_killed", 10s);
}

// Every run's changes go to every connection as they happen; a session credential's connection
// gets those of its own account's tasks only, whether the task is on its node or the other.
TEST_F(CredentialTaskRuns, RunChangesReachOnlyTheAccountTheRunsBelongTo) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  auto one = client_of(0);
  std::string session_id;
  auto session = credential_client(*one, session_id);
  ASSERT_TRUE(session) << slurp(stderr_of(1));
  // A task of each account on each node, each run once.
  std::map<std::string, std::string> account_of;  // task id -> account
  std::unique_ptr<WsClient> admins[2];
  for (int node = 0; node < 2; ++node) {
    admins[node] = client_of(node);
    auto& admin = admins[node];
    for (const char* account : {kMine, kTheirs}) {
      admin->send_text(R"({"type":"create_task","name":"runs of )" + std::string(account) +
                       R"(","working_dir":"/","run_as_user":")" + account +
                       R"(","executor":{"kind":"shell","command_line":"echo ran"},"schedule":{"type":"cron","expression":"0 0 0 1 1 *"}})");
      auto created = admin->next_of_type("task_created", 60s);
      ASSERT_TRUE(created) << slurp(stderr_of(node + 1));
      const std::string task = str(json::parse(*created)->find("task")->find("id"));
      account_of[task] = account;
      admin->send_text(R"({"type":"trigger_task","task_id":")" + task + R"("})");
    }
  }
  // Each node's owner is sent its runs' changes.
  std::set<std::string> ran;
  for (auto [end, turn] = std::pair{std::chrono::steady_clock::now() + 60s, 0};
       ran.size() < account_of.size() && std::chrono::steady_clock::now() < end; ++turn) {
    auto text = admins[turn % 2]->next_text(500ms);
    if (!text) continue;
    auto v = json::parse(*text);
    if (!v || str(v->find("type")) != "task_run_updated") continue;
    const json::Value* run = v->find("run");
    if (run) ran.insert(str(run->find("task_id")));
  }
  ASSERT_EQ(ran.size(), account_of.size()) << "every run was announced";
  // The credential's connection is sent none of another account's.
  for (auto text = session->next_text(2s); text; text = session->next_text(2s)) {
    auto v = json::parse(*text);
    if (!v || str(v->find("type")) != "task_run_updated") continue;
    const json::Value* run = v->find("run");
    EXPECT_EQ(account_of[run ? str(run->find("task_id")) : std::string()], kMine) << *text;
  }
  one->send_text(R"({"type":"kill_session","session_id":")" + session_id + R"("})");
  one->next_of_type("session_killed", 10s);
}

}  // namespace
}  // namespace wendro::daemon::process_test
