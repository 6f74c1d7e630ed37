// Requests sent to one node of a real cluster are answered by the node that owns what they
// name: a session's history, a node's folder, a kill, a node's SSH records, imports and project
// repositories; a client bound to one session reaches no other node with a request its
// credential does not allow; a stopped owner is reported.

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

class ClusterForwarding : public ClusterDaemons {
 protected:
  // The first reply of `type` to a request sent on a fresh client of node i.
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type) {
    auto c = client_of(i);
    if (!c->connected()) return std::nullopt;
    c->send_text(request);
    return c->next_of_type(type);
  }

  std::string history_request(const std::string& session) {
    return R"({"type":"get_session_history","session_id":")" + session + R"(","request_id":")" + Uuid::v4().to_string() +
           R"("})";
  }

  std::string fs_list(const std::string& path, const Uuid& node) {
    return R"({"type":"fs_list","path":")" + path + R"(","node_id":")" + node.to_string() + R"("})";
  }
};

TEST_F(ClusterForwarding, RequestsReachTheOwningNode) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));

  // A session on node 2 that prints a marker, and one on node 1 that keeps its own credential.
  const std::string owned = open_session(1, "owned-by-2", "echo marker-of-node-2; sleep 600");
  const fs::path token_file = root_ / "session-token";
  const std::string bound =
      open_session(0, "bound", "printf %s \\\"$WENDRO_TOKEN\\\" > " + token_file.string() + "; sleep 600");
  for (int i = 0; i < 3; ++i)
    for (const auto& id : {owned, bound})
      ASSERT_TRUE(test_support::eventually([&] { return lists(i, id); }, 30s, "listed everywhere")) << "node " << i + 1;

  // Node 2's history of its own session, asked of node 1.
  std::optional<std::string> history;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        history = ask(0, history_request(owned), "session_history");
        return history && history->find("marker-of-node-2") != std::string::npos;
      },
      20s, "node 2's output in the history node 1 answers"))
      << history.value_or("no history") << "\n" << slurp(stderr_of(1));
  EXPECT_TRUE(wait_for_log(1, "forward_to_session_owner: forwarding to remote owner"));
  EXPECT_NE(slurp(stderr_of(1)).find(R"(msg_type="get_session_history")"), std::string::npos);
  EXPECT_TRUE(wait_for_log(2, "server: dispatch_forwarded: handling forwarded message"));

  // A folder of node 2, listed through node 1: the listing names node 2.
  const fs::path folder = root_ / "n2" / "listed";
  fs::create_directories(folder / "inside");
  auto listing = ask(0, fs_list(folder.string(), nodes_[1]->id), "fs_list_result");
  ASSERT_TRUE(listing) << slurp(stderr_of(1));
  EXPECT_NE(listing->find(nodes_[1]->id.to_string()), std::string::npos) << *listing;
  EXPECT_NE(listing->find("inside"), std::string::npos) << *listing;

  // A client bound to node 1's session asks node 1 for requests about node 2's session: node 1
  // refuses them itself, and node 2 never serves them.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(token_file) && fs::file_size(token_file) > 0; }, 20s,
                                       "the session wrote its credential"));
  const std::string token = slurp(token_file);
  const auto served_before = count_in_log(1, "dispatch_forwarded: handling forwarded message");
  for (const std::string& request :
       {R"({"type":"kill_session","session_id":")" + owned + R"("})", history_request(owned)}) {
    auto c = std::make_unique<WsClient>(nodes_[0]->client.port());
    ASSERT_TRUE(c->connected());
    c->send_text(R"({"type":"auth","token":")" + token + R"(","client_name":"bound session"})");
    ASSERT_TRUE(c->next_of_type("auth_result"));
    c->send_text(request);
    auto refused = c->next_of_type("error");
    ASSERT_TRUE(refused) << request;
    EXPECT_NE(refused->find("session credential"), std::string::npos) << *refused;
  }
  EXPECT_EQ(count_in_log(1, "dispatch_forwarded: handling forwarded message"), served_before);
  EXPECT_TRUE(lists(1, owned));

  // A task of node 2 is in the task list node 1 answers, beside node 1's own.
  for (int i : {0, 1}) {
    auto made = ask(i, R"({"type":"create_task","name":"task of node )" + std::to_string(i + 1) + R"(","working_dir":")" +
                           root_.string() + R"(","executor":{"kind":"shell","command_line":"true"},)"
                           R"("schedule":{"type":"cron","expression":"0 0 0 1 1 *"}})",
                    "task_created");
    ASSERT_TRUE(made) << slurp(stderr_of(i + 1));
  }
  auto tasks = ask(0, R"({"type":"list_tasks"})", "task_list");
  ASSERT_TRUE(tasks);
  EXPECT_NE(tasks->find("task of node 1"), std::string::npos) << *tasks;
  EXPECT_NE(tasks->find("task of node 2"), std::string::npos) << *tasks;
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="ListTasks)"));
  // A task made through node 1 for node 2 is node 2's: node 2 holds it and answers for it,
  // node 1 holds nothing of it; a `node_id` that is no node id is refused.
  const std::string for_node_2 = R"({"type":"create_task","name":"made for node 2","working_dir":")" + root_.string() +
                                 R"(","executor":{"kind":"shell","command_line":"true"},)"
                                 R"("schedule":{"type":"cron","expression":"0 0 0 1 1 *"},"node_id":")" +
                                 nodes_[1]->id.to_string() + R"("})";
  auto made_there = ask(0, for_node_2, "task_created");
  ASSERT_TRUE(made_there) << slurp(stderr_of(1));
  auto made_doc = json::parse(*made_there);
  const json::Value* made_task = made_doc ? made_doc->find("task") : nullptr;
  const json::Value* made_id = made_task ? made_task->find("id") : nullptr;
  ASSERT_TRUE(made_id && made_id->is_string()) << *made_there;
  const auto get_task = [&](const std::string& node) {
    return R"({"type":"get_task","task_id":")" + made_id->as_string() + R"(")" +
           (node.empty() ? std::string() : R"(,"node_id":")" + node + R"(")") + "}";
  };
  auto held_by_2 = ask(1, get_task(""), "task_list");
  ASSERT_TRUE(held_by_2);
  EXPECT_NE(held_by_2->find("made for node 2"), std::string::npos) << *held_by_2;
  auto held_by_1 = ask(0, get_task(""), "task_list");
  ASSERT_TRUE(held_by_1);
  EXPECT_EQ(held_by_1->find("made for node 2"), std::string::npos) << *held_by_1;
  auto through_1 = ask(0, get_task(nodes_[1]->id.to_string()), "task_list");
  ASSERT_TRUE(through_1);
  EXPECT_NE(through_1->find("made for node 2"), std::string::npos) << *through_1;
  auto invalid = ask(0, get_task("not-a-node"), "error");
  ASSERT_TRUE(invalid);
  EXPECT_NE(invalid->find("invalid node_id: expected a UUID"), std::string::npos) << *invalid;
  // Another node's command is started there: node 2 looks it up and answers.
  const std::string command_on_2 = R"({"type":"run_node_command","node_id":")" + nodes_[1]->id.to_string() +
                                   R"(","command_name":"no-such-command"})";
  auto command = ask(0, command_on_2, "node_command_error");
  ASSERT_TRUE(command) << slurp(stderr_of(1));
  EXPECT_NE(command->find("command 'no-such-command' not found on this node"), std::string::npos) << *command;
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="RunNodeCommand)")) << slurp(stderr_of(2));
  // Alerts are gathered the same way.
  ASSERT_TRUE(ask(0, R"({"type":"get_notifications","since_ms":0})", "notifications"));
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="GetNotifications)"));

  // Node 3 kills node 2's session: it ends on node 2, and no node lists it any more.
  auto killed = ask(2, R"({"type":"kill_session","session_id":")" + owned + R"("})", "session_killed");
  ASSERT_TRUE(killed) << slurp(stderr_of(3));
  EXPECT_NE(slurp(stderr_of(3)).find(R"(msg_type="kill_session")"), std::string::npos) << slurp(stderr_of(3));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return !lists(i, owned); }, 30s, "the killed session gone")) << "node " << i + 1;

  // Node 2 stopped: node 1 says it cannot reach it.
  ::kill(pids[1], SIGTERM);
  ASSERT_EQ(wait_exit(pids[1]), 0) << slurp(stderr_of(2));
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "1"; }, 30s,
                                       "node 2 gone"));
  auto refused = ask(0, fs_list(folder.string(), nodes_[1]->id), "fs_error");
  ASSERT_TRUE(refused) << slurp(stderr_of(1));
  EXPECT_NE(refused->find("failed to reach peer node: peer not connected: "), std::string::npos) << *refused;
  auto command_unreachable = ask(0, command_on_2, "node_command_error");
  ASSERT_TRUE(command_unreachable);
  EXPECT_NE(command_unreachable->find("failed to reach peer node"), std::string::npos) << *command_unreachable;
  // A task for the stopped node is not made here in its place.
  auto unreachable = ask(0, for_node_2, "error");
  ASSERT_TRUE(unreachable) << slurp(stderr_of(1));
  EXPECT_NE(unreachable->find("failed to reach target node"), std::string::npos) << *unreachable;
  auto still_none = ask(0, R"({"type":"list_tasks"})", "task_list");
  ASSERT_TRUE(still_none);
  EXPECT_EQ(still_none->find("made for node 2"), std::string::npos) << *still_none;
}

// A client of node 1 watching a project of node 2: the changes in node 2's folder reach it
// through the cluster, and nothing more once it unwatches.
TEST_F(ClusterForwarding, AProjectOfAnotherNodeIsWatchedThroughIt) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << slurp(stderr_of(i + 1));
  const fs::path folder = root_ / "watched";
  fs::create_directories(folder);
  auto made = ask(1, R"({"type":"create_project","name":"watched","working_dir":")" + folder.string() + R"("})", "project_created");
  ASSERT_TRUE(made) << slurp(stderr_of(2));
  const std::string project = json::parse(*made)->find("project")->find("id")->as_string();
  ASSERT_TRUE(test_support::eventually([&] { return lists_project(0, project); }, 30s, "node 1 lists node 2's project"));

  auto c = client_of(0);
  c->send_text(R"({"type":"watch_project_files","project_id":")" + project + R"("})");
  auto changed = [&](std::chrono::milliseconds wait) -> std::optional<std::string> {
    for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
      auto text = c->next_text(100ms);
      if (text && text->find(R"("type":"project_files_changed")") != std::string::npos) return text;
    }
    return std::nullopt;
  };
  std::optional<std::string> seen;
  int n = 0;
  ASSERT_TRUE(test_support::eventually([&] {
    std::ofstream(folder / ("f" + std::to_string(n++) + ".txt")) << "x";
    seen = changed(500ms);
    return seen.has_value();
  }, 30s, "a change relayed from node 2")) << slurp(stderr_of(1)) << slurp(stderr_of(2));
  EXPECT_NE(seen->find(project), std::string::npos) << *seen;
  EXPECT_NE(seen->find(".txt"), std::string::npos) << *seen;

  c->send_text(R"({"type":"unwatch_project_files","project_id":")" + project + R"("})");
  changed(1s);  // what was on its way
  std::ofstream(folder / "after-unwatch.txt") << "x";
  EXPECT_FALSE(changed(1500ms));
  EXPECT_EQ(count_in_log(1, "RemoteSubscribeProjectFiles: project not found"), 0u);
}

// SSH records and project imports name their node in a field of their own: one that names
// another node is served there, and a stopped node is reported in the family's own error rather
// than answered from this node's records or folders.
TEST_F(ClusterForwarding, SshAndImportRequestsForAnotherNodeAreServedThere) {
  write_cluster(2);
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << slurp(stderr_of(i + 1));
  const std::string one = nodes_[0]->id.to_string();
  const std::string two = nodes_[1]->id.to_string();
  const auto naming = [](std::string_view type, const std::string& node, std::string_view more = {}) {
    return R"({"type":")" + std::string(type) + R"(","node_id":")" + node + "\"" + std::string(more) + "}";
  };

  // Each list names the node that answered it: the one asked for, not the one asked.
  struct Case {
    std::string_view request, reply, forwarded;
  };
  for (const Case& c : {Case{"list_ssh_connections", "ssh_connections", "ListSshConnections"},
                        Case{"list_ssh_credentials", "ssh_credentials", "ListSshCredentials"},
                        Case{"list_project_import_candidates", "project_import_candidates", "ListProjectImportCandidates"}}) {
    auto there = ask(0, naming(c.request, two), c.reply);
    ASSERT_TRUE(there) << c.request << "\n" << slurp(stderr_of(1));
    EXPECT_NE(there->find(two), std::string::npos) << *there;
    EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message=")" + std::string(c.forwarded)))
        << c.request << "\n" << slurp(stderr_of(2));
    auto here = ask(0, naming(c.request, one), c.reply);
    ASSERT_TRUE(here) << c.request;
    EXPECT_NE(here->find(one), std::string::npos) << *here;
  }

  // A terminal through a connection opens on the node named: node 2 looks the connection up.
  auto connect = ask(0, naming("connect_ssh", two, R"(,"id":")" + Uuid::v4().to_string() + "\""), "ssh_error");
  ASSERT_TRUE(connect) << slurp(stderr_of(1));
  EXPECT_NE(connect->find(two), std::string::npos) << *connect;
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="ConnectSsh)")) << slurp(stderr_of(2));

  // A folder imported through node 1 for node 2 becomes node 2's project.
  const fs::path folder = root_ / "imported-on-2";
  fs::create_directories(folder);
  auto imported = ask(0, naming("import_projects", two, R"(,"paths":[")" + folder.string() + R"("])"), "projects_imported");
  ASSERT_TRUE(imported) << slurp(stderr_of(1)) << slurp(stderr_of(2));
  auto doc = json::parse(*imported);
  const json::Value* created = doc ? doc->find("created") : nullptr;
  ASSERT_TRUE(created && created->is_array() && created->as_array().size() == 1) << *imported;
  const json::Value* node = created->as_array()[0].find("node_id");
  ASSERT_TRUE(node && node->is_string()) << *imported;
  EXPECT_EQ(node->as_string(), two) << *imported;

  // Node 2 stopped: node 1 says so, naming node 2, and serves nothing in its place.
  ::kill(pids[1], SIGTERM);
  ASSERT_EQ(wait_exit(pids[1]), 0) << slurp(stderr_of(2));
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "0"; }, 30s,
                                       "node 2 gone"));
  auto ssh = ask(0, naming("list_ssh_connections", two), "ssh_error");
  ASSERT_TRUE(ssh) << slurp(stderr_of(1));
  EXPECT_NE(ssh->find("failed to reach peer node"), std::string::npos) << *ssh;
  EXPECT_NE(ssh->find(two), std::string::npos) << *ssh;
  const fs::path later = root_ / "imported-later";
  fs::create_directories(later);
  auto refused = ask(0, naming("import_projects", two, R"(,"paths":[")" + later.string() + R"("])"), "project_import_error");
  ASSERT_TRUE(refused) << slurp(stderr_of(1));
  EXPECT_NE(refused->find("failed to reach peer node"), std::string::npos) << *refused;
  EXPECT_NE(refused->find(two), std::string::npos) << *refused;
}

// The repositories of another node's projects are read on that node: node 1 answers for node 2
// with node 2's checkouts alone, and for itself without node 2's projects it knows of.
TEST_F(ClusterForwarding, ProjectReposOfAnotherNodeAreReadThere) {
  write_cluster(2);
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << slurp(stderr_of(i + 1));
  const std::string one = nodes_[0]->id.to_string();
  const std::string two = nodes_[1]->id.to_string();

  // One checkout per node, each made on its node; node 1 learns of node 2's project.
  const auto make_checkout = [&](int i, const std::string& name, const std::string& url) {
    const fs::path folder = root_ / ("checkout-" + name);
    fs::create_directories(folder / ".git");
    std::ofstream(folder / ".git" / "config") << "[remote \"origin\"]\n\turl = " << url << "\n";
    auto made = ask(i, R"({"type":"create_project","name":")" + name + R"(","working_dir":")" + folder.string() + R"("})",
                    "project_created");
    EXPECT_TRUE(made) << slurp(stderr_of(i + 1));
    if (!made) return std::string();
    auto doc = json::parse(*made);
    const json::Value* project = doc ? doc->find("project") : nullptr;
    const json::Value* id = project ? project->find("id") : nullptr;
    return id && id->is_string() ? id->as_string() : std::string();
  };
  const std::string on_one = make_checkout(0, "on-one", "git@github.com:acme/one.git");
  const std::string on_two = make_checkout(1, "on-two", "https://github.com/acme/two.git");
  ASSERT_FALSE(on_one.empty());
  ASSERT_FALSE(on_two.empty());
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto listed = ask(0, R"({"type":"list_projects"})", "project_list");
        return listed && listed->find(on_two) != std::string::npos;
      },
      30s, "node 1 knows node 2's project"));

  const auto repos_of = [](const std::string& node) { return R"({"type":"get_project_repos","node_id":")" + node + "\"}"; };
  auto there = ask(0, repos_of(two), "project_repos");
  ASSERT_TRUE(there) << slurp(stderr_of(1));
  EXPECT_NE(there->find(R"("node_id":")" + two), std::string::npos) << *there;
  EXPECT_NE(there->find(on_two), std::string::npos) << *there;
  EXPECT_NE(there->find("acme/two"), std::string::npos) << *there;
  EXPECT_EQ(there->find(on_one), std::string::npos) << *there;
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="GetProjectRepos)")) << slurp(stderr_of(2));

  auto here = ask(0, repos_of(one), "project_repos");
  ASSERT_TRUE(here);
  EXPECT_NE(here->find(R"("node_id":")" + one), std::string::npos) << *here;
  EXPECT_NE(here->find("acme/one"), std::string::npos) << *here;
  EXPECT_EQ(here->find(on_two), std::string::npos) << *here;

  // Node 2 stopped: the answer is a GitHub error that says so, not node 1's projects.
  ::kill(pids[1], SIGTERM);
  ASSERT_EQ(wait_exit(pids[1]), 0) << slurp(stderr_of(2));
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "0"; }, 30s,
                                       "node 2 gone"));
  auto refused = ask(0, repos_of(two), "github_error");
  ASSERT_TRUE(refused) << slurp(stderr_of(1));
  EXPECT_NE(refused->find("failed to reach"), std::string::npos) << *refused;
}

// A message scheduled for a terminal of another node is kept by that node, which fires it.
TEST_F(ClusterForwarding, AScheduledSendForAnotherNodesTerminalIsKeptThere) {
  write_cluster(2);
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << slurp(stderr_of(i + 1));
  const std::string terminal = open_session(1, "terminal-of-2", "sleep 600");
  ASSERT_TRUE(test_support::eventually([&] { return lists(0, terminal); }, 30s, "node 1 lists node 2's terminal"));
  const std::string target = R"({"kind":"session","session_id":")" + terminal + R"("})";

  auto scheduled = ask(0,
                       R"({"type":"schedule_send","target":)" + target +
                           R"(,"draft":{"text":"later","trigger":{"kind":"at","at":"2099-01-01T00:00:00Z"}}})",
                       "scheduled_sends");
  ASSERT_TRUE(scheduled) << slurp(stderr_of(1));
  EXPECT_NE(scheduled->find("later"), std::string::npos) << *scheduled;
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="ScheduleSend)")) << slurp(stderr_of(2));
  // Node 2 holds it: its own list has it, and node 1's list is node 2's.
  for (int i : {1, 0}) {
    auto listed = ask(i, R"({"type":"list_scheduled_sends","target":)" + target + "}", "scheduled_sends");
    ASSERT_TRUE(listed) << "node " << i + 1;
    EXPECT_NE(listed->find("later"), std::string::npos) << "node " << i + 1 << ": " << *listed;
  }
}

// A message scheduled for an agent pinned to another node is kept by that node; while that node
// is offline the request is refused rather than kept here.
TEST_F(ClusterForwarding, AScheduledSendForAnAgentPinnedElsewhereIsKeptThere) {
  ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  write_cluster(2);
  for (int i = 0; i < 2; ++i)
    std::ofstream(nodes_[i]->config(), std::ios::app)
        << "[agents.claude]\nbin = \"" << std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent" << "\"\n";
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << slurp(stderr_of(i + 1));
  fs::create_directories(root_ / "agent-of-2");
  auto made = ask(0, R"({"type":"create_agent","pinned_node_id":")" + nodes_[1]->id.to_string() +
                         R"(","title":"agent of node 2","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                         (root_ / "agent-of-2").string() + R"(","attachments":[]})",
                  "agent_created");
  ASSERT_TRUE(made) << slurp(stderr_of(2));
  auto made_doc = json::parse(*made);
  const json::Value* record = made_doc ? made_doc->find("agent") : nullptr;
  const json::Value* agent_id = record ? record->find("id") : nullptr;
  ASSERT_TRUE(agent_id && agent_id->is_string()) << *made;
  const std::string agent = agent_id->as_string();
  const std::string target = R"({"kind":"agent","agent_id":")" + agent + R"("})";
  const std::string schedule = R"({"type":"schedule_send","target":)" + target +
                               R"(,"draft":{"text":"for the agent","trigger":{"kind":"at","at":"2099-01-01T00:00:00Z"}}})";
  // Node 1 must know the agent (its replicated copy) before it can route by the pin.
  std::optional<std::string> scheduled;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        scheduled = ask(0, schedule, "scheduled_sends");
        return scheduled && scheduled->find("for the agent") != std::string::npos;
      },
      20s, "node 1 schedules the send"))
      << scheduled.value_or("none") << slurp(stderr_of(1));
  EXPECT_TRUE(wait_for_log(2, R"(handling forwarded message message="ScheduleSend)")) << slurp(stderr_of(2));
  for (int i : {1, 0}) {
    auto listed = ask(i, R"({"type":"list_scheduled_sends","target":)" + target + "}", "scheduled_sends");
    ASSERT_TRUE(listed) << "node " << i + 1;
    EXPECT_NE(listed->find("for the agent"), std::string::npos) << "node " << i + 1 << ": " << *listed;
  }
  // An agent without a pin that node 2 runs: its sends are node 2's too.
  fs::create_directories(root_ / "runs-on-2");
  auto runs = ask(1, R"({"type":"create_agent","title":"runs on node 2","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                         (root_ / "runs-on-2").string() + R"(","attachments":[]})",
                  "agent_created");
  ASSERT_TRUE(runs) << slurp(stderr_of(2));
  auto runs_doc = json::parse(*runs);
  const json::Value* runs_record = runs_doc ? runs_doc->find("agent") : nullptr;
  const json::Value* runs_id = runs_record ? runs_record->find("id") : nullptr;
  ASSERT_TRUE(runs_id && runs_id->is_string()) << *runs;
  const std::string runs_target = R"({"kind":"agent","agent_id":")" + runs_id->as_string() + R"("})";
  const auto forwarded_before = count_in_log(1, R"(handling forwarded message message="ScheduleSend)");
  ASSERT_TRUE(test_support::eventually(
      [&] {
        scheduled = ask(0,
                        R"({"type":"schedule_send","target":)" + runs_target +
                            R"(,"draft":{"text":"for the runner","trigger":{"kind":"at","at":"2099-01-01T00:00:00Z"}}})",
                        "scheduled_sends");
        return scheduled && scheduled->find("for the runner") != std::string::npos;
      },
      20s, "node 1 schedules the send for node 2's agent"))
      << scheduled.value_or("none") << slurp(stderr_of(1));
  EXPECT_GT(count_in_log(1, R"(handling forwarded message message="ScheduleSend)"), forwarded_before) << slurp(stderr_of(2));
  auto kept = ask(1, R"({"type":"list_scheduled_sends","target":)" + runs_target + "}", "scheduled_sends");
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("for the runner"), std::string::npos) << *kept;

  ::kill(pids[1], SIGTERM);
  ASSERT_EQ(wait_exit(pids[1]), 0) << slurp(stderr_of(2));
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "0"; }, 30s,
                                       "node 2 gone"));
  auto refused = ask(0, schedule, "error");
  ASSERT_TRUE(refused) << slurp(stderr_of(1));
  EXPECT_NE(refused->find("the agent is pinned to node " + nodes_[1]->id.to_string() + ", which is offline"),
            std::string::npos)
      << *refused;
}

}  // namespace
}  // namespace wendro::daemon::process_test
