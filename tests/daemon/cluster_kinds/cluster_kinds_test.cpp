// The kind table's serve column over three real daemons on loopback: a request sent to a node
// that does not hold what it names is served where it belongs and the answer says so; with that
// node stopped the request answers its offline error in time, never a success. A place of the
// table that leaves the node it reaches and has no case here fails the table check.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/kind.hpp"
#include "protocol/client_message/routing.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using K = ClientMessageKind;

// The places this test walks on three daemons.
const std::set<ServeRule> kWalked = {ServeRule::session, ServeRule::handoff,        ServeRule::node,   ServeRule::merged,
                                     ServeRule::project, ServeRule::workspace_node, ServeRule::agent, ServeRule::account};
// Places whose requests leave the node and that this test does not walk yet; each has its own
// cluster test (forges, reports, notes, files, plugins, the session streams, the factory).
const std::set<ServeRule> kWalkedElsewhere = {ServeRule::gitlab,       ServeRule::config_node,
                                              ServeRule::notes_node,   ServeRule::report_node, ServeRule::member_files,
                                              ServeRule::plugin_run,   ServeRule::session_stream, ServeRule::factory};

// Every kind of the table is served here (local), refused, answered by the connection, or has a
// place that one of the two sets above names.
TEST(ClusterKindsTable, EveryKindHasAPlaceThatIsWalked) {
  for (std::size_t i = 0; i <= static_cast<std::size_t>(K::Unknown); ++i) {
    const K kind = static_cast<K>(i);
    const ServeRule place = serve_place(kind);
    if (place == ServeRule::local || place == ServeRule::handshake || place == ServeRule::internal ||
        place == ServeRule::connection)
      continue;
    EXPECT_TRUE(kWalked.contains(place) || kWalkedElsewhere.contains(place)) << ClientMessage::of(kind).tag();
  }
}

class ClusterKinds : public ClusterDaemons {
 protected:
  void start_mesh() {
    write_cluster(3);
    // Node 3 holds an agent folder setting that a defaults change for its shell must keep.
    auto text = slurp(nodes_[2]->config());
    text.insert(text.find("[cluster]"), "agent_workspaces_dir = \"" + workspaces_of_3().string() + "\"\n");
    std::ofstream(nodes_[2]->config()) << text;
    // A GitHub account that node 3 hosts, listed on every node (no token: nothing is polled).
    for (int i = 0; i < 3; ++i)
      std::ofstream(nodes_[i]->config(), std::ios::app)
          << "[github]\nupdated_at = 5\n[[github.accounts]]\nid = \"" << github_account_ << "\"\nname = \"of node 3\"\n"
          << "host_node_id = \"" << id(2) << "\"\n";
    for (int i = 0; i < 3; ++i) pids_.push_back(start_node(i));
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                           "two linked peers"))
          << slurp(stderr_of(i + 1));
  }
  std::string id(int i) const { return nodes_[i]->id.to_string(); }
  fs::path workspaces_of_3() const { return root_ / "n3-workspaces"; }
  // A task for the node `node` names (none: the node asked), never due.
  std::string task_request(const std::string& name, const std::string& node) const {
    return R"({"type":"create_task","name":")" + name + R"(","working_dir":")" + root_.string() +
           R"(","executor":{"kind":"shell","command_line":"true"},"schedule":{"type":"cron","expression":"0 0 0 1 1 *"})" +
           (node.empty() ? std::string() : R"(,"node_id":")" + node + "\"") + "}";
  }
  // The `id` of the record under `field` in a reply.
  static std::string id_in(const std::optional<std::string>& reply, std::string_view field) {
    if (!reply) return {};
    auto doc = json::parse(*reply);
    const json::Value* record = doc ? doc->find(field) : nullptr;
    const json::Value* found = record ? record->find("id") : nullptr;
    return found && found->is_string() ? found->as_string() : std::string();
  }
  // The first reply of one of `types` that node i gives to the request, within the limit.
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type,
                                 std::chrono::milliseconds limit = 30s) {
    auto c = client_of(i);
    c->send_text(request);
    return c->next_of_type(type, limit);
  }
  std::vector<pid_t> pids_;
  const std::string github_account_ = Uuid::v4().to_string();
};

bool has(const std::optional<std::string>& reply, std::string_view text) {
  return reply && reply->find(text) != std::string::npos;
}

TEST_F(ClusterKinds, EachPlaceIsServedWhereItBelongsAndAStoppedNodeAnswersOffline) {
  start_mesh();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(count_in_log(i, "request kind has a cluster place but no route"), 0u) << slurp(stderr_of(i + 1));
  const std::string on_1 = open_session(0, "owned-by-1", "echo export-marker-1; sleep 600");
  const std::string on_3 = open_session(2, "owned-by-3", "sleep 600");
  for (const auto& s : {on_1, on_3})
    ASSERT_TRUE(test_support::eventually([&] { return lists(1, s); }, 30s, "listed on node 2"));

  // project: git on a project of node 3, asked of node 2, runs on node 3 (before node 3's
  // session user changes below: git runs as that user).
  const fs::path repo = root_ / "n3-repo";
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("cd " + repo.string() + " && git init -q && git -c user.email=t@t -c user.name=t commit -q "
                         "--allow-empty -m init").c_str()),
            0);
  auto project_made = ask(2, R"({"type":"create_project","name":"repo of node 3","working_dir":")" + repo.string() + "\"}",
                          "project_created");
  const std::string project = id_in(project_made, "project");
  ASSERT_FALSE(project.empty()) << project_made.value_or("none") << slurp(stderr_of(3));
  ASSERT_TRUE(test_support::eventually([&] { return lists_project(1, project); }, 30s, "node 2 lists node 3's project"));
  const std::string git_status = R"({"type":"git_status","project_id":")" + project + R"("})";
  auto status = ask(1, git_status, "git_status_result");
  EXPECT_TRUE(has(status, project)) << status.value_or("none") << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually(
      [&] { return count_in_log(2, R"(handling forwarded message message="GitStatus)") == 1; }, 10s, "node 3 ran git"))
      << slurp(stderr_of(3));

  // session: a rename sent to node 2 is done by node 1, which owns the session.
  auto renamed = ask(1, R"({"type":"rename_session","session_id":")" + on_1 + R"(","name":"renamed-from-2"})", "session_updated");
  EXPECT_TRUE(has(renamed, "renamed-from-2")) << slurp(stderr_of(2));
  EXPECT_EQ(count_in_log(0, "rename_session: session renamed successfully"), 1u) << slurp(stderr_of(1));
  EXPECT_EQ(count_in_log(1, "rename_session: session renamed successfully"), 0u);

  // session: an export asked of node 2 is node 1's transcript, output and all.
  std::optional<std::string> exported;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        exported = ask(1, R"({"type":"export_session","session_id":")" + on_1 + R"("})", "session_export", 10s);
        return has(exported, "export-marker-1");
      },
      30s, "node 1's output in the export"))
      << exported.value_or("none");

  // A connection saved on node 1 reaches node 2's store, and node 2's clients are sent its lists.
  auto ssh_watcher = client_of(1);
  auto ssh_saved = ask(0, R"({"type":"save_ssh_connection","connection":{"id":")" + Uuid::v4().to_string() +
                              R"(","name":"conformance-ssh","host":"127.0.0.1","username":"u","auth":{"method":"agent"},)"
                              R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}})",
                       "ssh_connection_saved");
  EXPECT_TRUE(ssh_saved) << slurp(stderr_of(1));
  auto ssh_listed = ssh_watcher->next_of_type("ssh_connections", 20s);
  EXPECT_TRUE(has(ssh_listed, "conformance-ssh") && has(ssh_listed, R"("node_id":")" + id(1) + "\""))
      << ssh_listed.value_or("none") << slurp(stderr_of(2));
  EXPECT_TRUE(ssh_watcher->next_of_type("ssh_credentials", 10s));

  // agent: a create through node 2 pinned to node 3 is node 3's to make; node 3 refuses it here
  // (these daemons run as root, which never runs an agent as itself), and the copies its runtime
  // step announced go again on every node.
  fs::create_directories(root_ / "agent-of-3");
  auto refused_agent = ask(1, R"({"type":"create_agent","pinned_node_id":")" + id(2) +
                                  R"(","title":"agent of node 3","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                                  (root_ / "agent-of-3").string() + R"(","attachments":[]})",
                           "error");
  EXPECT_TRUE(refused_agent) << slurp(stderr_of(3));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually(
        [&] {
          auto listed = ask(i, R"({"type":"list_agents"})", "agent_list", 10s);
          return listed && !has(listed, "agent of node 3");
        },
        20s, "no copy of the refused agent"))
        << "node " << i + 1;

  // handoff: node 3's commands and defaults, asked of node 2, change on node 3 only; the
  // defaults change keeps the fields it does not send. Node 1's clients are sent the cluster
  // status anew once node 3 announces its commands, and node 3's admins its configuration.
  auto cluster_watcher = client_of(0);
  auto config_watcher = client_of(2);
  auto commands = ask(1, R"({"type":"update_node_commands","node_id":")" + id(2) +
                             R"(","commands":[{"name":"conformance-cmd","program":"/bin/true","args":[],"enabled":true}]})",
                      "cluster_action_ack");
  EXPECT_TRUE(has(commands, R"("ok":true)")) << commands.value_or("none");
  EXPECT_TRUE(test_support::eventually([&] { return slurp(nodes_[2]->config()).find("conformance-cmd") != std::string::npos; },
                                       30s, "node 3 saved its new commands"))
      << slurp(stderr_of(3));
  EXPECT_EQ(slurp(nodes_[1]->config()).find("conformance-cmd"), std::string::npos) << "node 2 keeps its own commands";
  auto reconfigured = config_watcher->next_of_type("cluster_config", 20s);
  EXPECT_TRUE(has(reconfigured, "conformance-cmd")) << reconfigured.value_or("none") << slurp(stderr_of(3));
  std::optional<std::string> pushed;
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !has(pushed, "conformance-cmd") && std::chrono::steady_clock::now() < until;)
    pushed = cluster_watcher->next_of_type("cluster_status", 30s);
  EXPECT_TRUE(has(pushed, "conformance-cmd")) << pushed.value_or("none") << slurp(stderr_of(1));
  auto defaults = ask(1, R"({"type":"update_node_defaults","node_id":")" + id(2) + R"(","default_session_user":"nobody"})",
                      "cluster_action_ack");
  EXPECT_TRUE(has(defaults, R"("ok":true)")) << defaults.value_or("none");
  EXPECT_TRUE(test_support::eventually(
      [&] { return slurp(nodes_[2]->config()).find(R"(default_session_user = "nobody")") != std::string::npos; }, 30s,
      "node 3 saved its new defaults"))
      << slurp(nodes_[2]->config());
  EXPECT_NE(slurp(nodes_[2]->config()).find(workspaces_of_3().string()), std::string::npos) << "a field not sent is kept";
  EXPECT_EQ(slurp(nodes_[1]->config()).find(R"(default_session_user = "nobody")"), std::string::npos);

  // account: the snapshot of node 3's GitHub account, asked of node 2, is node 3's answer.
  const std::string github_snapshot = R"({"type":"get_github_snapshot","account_id":")" + github_account_ + R"("})";
  auto snapshot = ask(1, github_snapshot, "github_snapshot");
  EXPECT_TRUE(has(snapshot, github_account_)) << snapshot.value_or("none") << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually(
      [&] { return count_in_log(2, R"(handling forwarded message message="GetGithubSnapshot)") == 1; }, 10s,
      "node 3 answered the snapshot"))
      << slurp(stderr_of(3));

  // node: node 3's log, asked of node 2, is node 3's.
  auto log = ask(1, R"({"type":"get_daemon_log","lines":5,"node_id":")" + id(2) + R"("})", "daemon_log");
  EXPECT_TRUE(has(log, R"("node_id":")" + id(2) + "\"")) << log.value_or("none");

  // merged: the task list asked of node 2 is the cluster's.
  EXPECT_TRUE(ask(1, R"({"type":"list_tasks"})", "task_list")) << slurp(stderr_of(2));

  // node: a task made through node 2 for node 3 is node 3's; node 2 holds nothing of it, and
  // its clients hear of it as node 3's news.
  auto watcher = client_of(1);
  auto made = ask(1, task_request("made for node 3", id(2)), "task_created");
  EXPECT_TRUE(has(watcher->next_of_type("task_updated", 10s), "made for node 3")) << slurp(stderr_of(2));
  const std::string task = id_in(made, "task");
  ASSERT_FALSE(task.empty()) << made.value_or("none") << slurp(stderr_of(2));
  const std::string get_task = R"({"type":"get_task","task_id":")" + task + "\"";
  EXPECT_TRUE(has(ask(2, get_task + "}", "task_list"), "made for node 3")) << slurp(stderr_of(3));
  EXPECT_FALSE(has(ask(1, get_task + "}", "task_list"), "made for node 3"));
  EXPECT_TRUE(has(ask(1, get_task + R"(,"node_id":")" + id(2) + "\"}", "task_list"), "made for node 3"));
  // merged: node 1's task list holds node 3's part.
  EXPECT_TRUE(test_support::eventually([&] { return has(ask(0, R"({"type":"list_tasks"})", "task_list", 10s), "made for node 3"); },
                                       20s, "node 3's task in node 1's list"));

  // node, with a session credential: a client bound to its session on node 1 reads the runs of
  // node 3's task through node 1, and node 3 answers; a task it would make there is refused.
  const fs::path token_file = root_ / "session-token";
  open_session(0, "bound", "printf %s \\\"$WENDRO_TOKEN\\\" > " + token_file.string() + "; sleep 600");
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(token_file) && fs::file_size(token_file) > 0; }, 20s,
                                       "the session wrote its credential"));
  {
    WsClient bound(nodes_[0]->client.port());
    ASSERT_TRUE(bound.connected());
    bound.send_text(R"({"type":"auth","token":")" + slurp(token_file) + R"(","client_name":"bound session"})");
    ASSERT_TRUE(bound.next_of_type("auth_result"));
    bound.send_text(R"({"type":"list_task_runs","task_id":")" + task + R"(","node_id":")" + id(2) + R"("})");
    auto runs = bound.next_of_type("task_run_list");
    EXPECT_TRUE(runs) << slurp(stderr_of(1));
    EXPECT_TRUE(test_support::eventually(
        [&] { return count_in_log(2, R"(handling forwarded message message="ListTaskRuns)") == 1; }, 10s,
        "node 3 answered the runs"))
        << slurp(stderr_of(3));
    bound.send_text(task_request("refused for node 3", id(2)));
    auto refused = bound.next_of_type("error");
    EXPECT_TRUE(has(refused, "a session credential only controls work on its own node")) << refused.value_or("none");
  }
  EXPECT_FALSE(has(ask(1, R"({"type":"list_tasks"})", "task_list"), "refused for node 3"));

  // workspace: a workspace made through node 2 for node 3 is made in node 3's folder.
  auto space = ask(1, R"({"type":"create_agent_workspace","name":"conformance-space","node_id":")" + id(2) + R"("})",
                   "agent_workspace_saved");
  EXPECT_TRUE(has(space, (workspaces_of_3() / "conformance-space").string())) << space.value_or("none");
  EXPECT_TRUE(fs::exists(workspaces_of_3() / "conformance-space"));
  for (int i : {0, 1})
    EXPECT_TRUE(test_support::eventually(
        [&] { return has(ask(i, R"({"type":"list_agent_workspaces"})", "agent_workspace_list"), "conformance-space"); }, 20s,
        "node 3's workspace listed"))
        << "node " << i + 1;

  // Node 3 stops: what belongs to it answers the offline error in time, never a success.
  ::kill(pids_[2], SIGTERM);
  ASSERT_EQ(wait_exit(pids_[2]), 0) << slurp(stderr_of(3));
  ASSERT_TRUE(test_support::eventually([&] { return metric(1, "wendro_cluster_peers_connected") == "1"; }, 30s, "node 3 gone"));
  const auto started = std::chrono::steady_clock::now();
  auto refused = ask(1, R"({"type":"update_node_commands","node_id":")" + id(2) + R"(","commands":[]})", "cluster_action_ack", 15s);
  EXPECT_TRUE(has(refused, R"("ok":false)")) << refused.value_or("none");
  EXPECT_TRUE(has(refused, "failed to update node commands: ")) << refused.value_or("none");
  auto unrenamed = ask(1, R"({"type":"rename_session","session_id":")" + on_3 + R"(","name":"never"})", "error", 15s);
  EXPECT_TRUE(unrenamed) << "a session whose owner is away is not renamed here";
  auto unexported = ask(1, R"({"type":"export_session","session_id":")" + on_3 + R"("})", "error", 15s);
  EXPECT_TRUE(unexported) << "a session whose owner is away is not exported from its mirror";
  auto unlogged = ask(1, R"({"type":"get_daemon_log","lines":5,"node_id":")" + id(2) + R"("})", "error", 35s);
  EXPECT_TRUE(has(unlogged, "failed to reach peer node")) << unlogged.value_or("none");
  // A node kind answers in its own reply kind: a command start fails as `node_command_error`.
  auto uncommanded = ask(1, R"({"type":"run_node_command","node_id":")" + id(2) + R"(","command_name":"conformance-cmd"})",
                         "node_command_error", 35s);
  EXPECT_TRUE(has(uncommanded, "failed to reach peer node")) << uncommanded.value_or("none");
  auto untasked = ask(1, task_request("never made", id(2)), "error", 35s);
  EXPECT_TRUE(has(untasked, "failed to reach target node")) << untasked.value_or("none");
  auto ungit = ask(1, git_status, "git_error", 35s);
  EXPECT_TRUE(has(ungit, "failed to reach peer node")) << ungit.value_or("none");
  auto unspaced = ask(1, R"({"type":"create_agent_workspace","name":"never-made","node_id":")" + id(2) + R"("})", "error", 35s);
  EXPECT_TRUE(has(unspaced, "failed to reach target node")) << unspaced.value_or("none");
  auto unsnapped = ask(1, github_snapshot, "github_error", 35s);
  EXPECT_TRUE(has(unsnapped, github_account_)) << unsnapped.value_or("none");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
  EXPECT_EQ(count_in_log(1, "rename_session: session renamed successfully"), 0u) << "no local success for the owner's session";
  EXPECT_FALSE(has(ask(1, R"({"type":"list_tasks"})", "task_list"), "never made")) << "no task made here in its place";

  // merged: the cluster's change list names the stopped node as unreachable.
  auto changes = ask(1, R"({"type":"list_change_history","limit":10})", "change_history");
  ASSERT_TRUE(changes) << slurp(stderr_of(2));
  auto doc = json::parse(*changes);
  const json::Value* unreachable = doc ? doc->find("unreachable_nodes") : nullptr;
  ASSERT_TRUE(unreachable && unreachable->is_array()) << *changes;
  std::vector<std::string> named;
  for (const auto& n : unreachable->as_array())
    if (n.is_string()) named.push_back(n.as_string());
  EXPECT_EQ(named, std::vector<std::string>{id(2)}) << *changes;
}

// agent: an agent made through node 2 pinned to node 3 is made by node 3, and a rename asked of
// node 2 or node 1 is done there (here the daemons may run agents as their own account).
TEST_F(ClusterKinds, AnAgentPinnedToAThirdNodeIsServedThereFromEveryNode) {
  ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  write_cluster(3);
  for (int i = 0; i < 3; ++i)
    std::ofstream(nodes_[i]->config(), std::ios::app)
        << "[agents.claude]\nbin = \"" << std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent" << "\"\n";
  for (int i = 0; i < 3; ++i) pids_.push_back(start_node(i));
  ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"));
  fs::create_directories(root_ / "agent-of-3");
  auto made = ask(1, R"({"type":"create_agent","pinned_node_id":")" + id(2) +
                         R"(","title":"agent of node 3","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                         (root_ / "agent-of-3").string() + R"(","attachments":[]})",
                  "agent_created");
  const std::string agent = id_in(made, "agent");
  ASSERT_FALSE(agent.empty()) << made.value_or("none") << slurp(stderr_of(3));
  EXPECT_TRUE(has(ask(2, R"({"type":"list_agents"})", "agent_list"), agent)) << "node 3 made it";
  for (int i : {1, 0}) {
    const std::string title = "renamed through node " + std::to_string(i + 1);
    ASSERT_TRUE(test_support::eventually([&] { return has(ask(i, R"({"type":"list_agents"})", "agent_list", 10s), agent); },
                                         20s, "the copy of the asking node"));
    // The asking node tells its clients of every change of its copy: the earlier rename may
    // reach this client ahead of the reply, which is the update that holds the new title.
    auto c = client_of(i);
    c->send_text(R"({"type":"rename_agent","agent_id":")" + agent + R"(","title":")" + title + R"("})");
    auto renamed = c->next_of_type("agent_updated");
    for (int skipped = 0; skipped < 4 && renamed && !has(renamed, title); ++skipped) renamed = c->next_of_type("agent_updated");
    EXPECT_TRUE(has(renamed, title)) << renamed.value_or("none") << slurp(stderr_of(3));
    EXPECT_TRUE(test_support::eventually(
        [&] { return has(ask(2, R"({"type":"list_agents"})", "agent_list", 10s), title); }, 20s, "node 3 renamed it"));
  }
  // Another agent's read of this one's conversation, asked of node 1, is answered.
  auto tail = ask(0, R"({"type":"read_agent_tail","agent_id":")" + agent + R"(","last_n":5})", "agent_tail");
  EXPECT_TRUE(has(tail, agent)) << tail.value_or("none") << slurp(stderr_of(1));
}

// The AI set-up of another node is that node's: read and changed there, never here, and the
// peer serves it for itself.
TEST_F(ClusterKinds, TheAiSetupOfAnotherNodeIsReadAndChangedThere) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) pids_.push_back(start_node(i));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"));
  auto status_of = [](const std::optional<std::string>& reply) {
    auto doc = json::parse(reply.value_or("{}"));
    const json::Value* status = doc ? doc->find("status") : nullptr;
    return status ? *status : json::Value{};
  };
  auto read = status_of(ask(0, R"({"type":"get_ai_setup","node_id":")" + id(1) + "\"}", "ai_setup"));
  ASSERT_TRUE(read.is_object()) << slurp(stderr_of(1));
  EXPECT_EQ(read.find("node_id")->as_string(), id(1));
  EXPECT_EQ(json::to_compact(*read.find("checks")).find(R"("key":"node")"), std::string::npos) << json::to_compact(read);
  auto fixed = status_of(ask(0, R"({"type":"fix_ai_setup","cli_auto_update":false,"node_id":")" + id(1) + "\"}", "ai_setup"));
  ASSERT_TRUE(fixed.is_object()) << slurp(stderr_of(1));
  EXPECT_EQ(fixed.find("node_id")->as_string(), id(1));
  EXPECT_FALSE(fixed.find("cli_auto_update")->as_bool());
  auto here = status_of(ask(0, R"({"type":"get_ai_setup"})", "ai_setup"));
  EXPECT_EQ(here.find("node_id")->as_string(), id(0));
  EXPECT_TRUE(here.find("cli_auto_update")->as_bool()) << "node 1 kept its own setting";
  EXPECT_NE(slurp(nodes_[1]->config()).find("cli_auto_update = false"), std::string::npos) << slurp(nodes_[1]->config());
  EXPECT_EQ(count_in_log(1, R"(handling forwarded message message="GetAiSetup)"), 1u) << slurp(stderr_of(2));
}

}  // namespace
}  // namespace wendro::daemon::process_test
