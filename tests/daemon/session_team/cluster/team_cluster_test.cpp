// Session teams on two real daemons: a team made on one node is listed, changed and deleted
// through the other (each node's clients told), a deletion holds against a node that was away
// during it, a creation that names a node is made there, and the requests about a leader that
// runs on the other node are served by that node.

#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

// Walks down the parsed reply one key at a time. A reply that does not parse, a missing key, a
// step into something that is no object and a final value that is no string all give an empty
// string. An error reply has no "team" key, so callers detect a refused creation by testing the id
// with empty().
std::string field(const std::string& reply, std::initializer_list<std::string_view> path) {
  auto doc = json::parse(reply);
  if (!doc) return {};
  const json::Value* at = &*doc;
  for (auto key : path) {
    at = at->is_object() ? at->find(key) : nullptr;
    if (!at) return {};
  }
  return at->is_string() ? at->as_string() : std::string();
}

const fs::path kAgent = fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "fake_agent";

// How many rows of the team node's store holds (read-only, beside the running daemon); -1
// when the store cannot be read.
int stored_team_rows(const fs::path& store, const std::string& team_id) {
  sqlite3* db = nullptr;
  // Stays -1 until a count has really been read, so a wait for 0 rows cannot take an unreadable
  // store for a deleted team.
  int rows = -1;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM teams WHERE id = ?1", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, team_id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      rows = sqlite3_column_int(st, 0);
    // Finalizing a null statement does nothing, so this also covers a failed prepare. It has to
    // come before the close, which refuses while a statement is still open.
    sqlite3_finalize(st);
  }
  // Outside the branch because sqlite3_open_v2 can hand back a handle even when it fails.
  sqlite3_close(db);
  return rows;
}

// Gives each test two linked daemons and helpers that talk to either of them. Mind the numbering:
// ask, metric, count_in_log, nodes_ and pids_ count nodes from 0, while stderr_of and wait_for_log
// take the number of a started process, from 1. So count_in_log(1, ...) and stderr_of(2) both
// concern the second node.
class TeamCluster : public ClusterDaemons {
 protected:
  void SetUp() override {
    ClusterDaemons::SetUp();
    write_cluster(2);
    // Leaders run the fake agent as their program, as the daemon's own account; each turn
    // reports its token usage as the agent program does.
    const auto script = root_ / "agent-script";
    // The roster test depends on these numbers: 10 + 100 + 5 gives 115 input tokens, and the 7
    // output tokens bring the context to 122. The script reports the same usage in two lines of a
    // turn, and the totals are expected to count it once.
    const std::string usage =
        R"("usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":7})";
    // The temporary stream closes at the end of the statement, so the script is on disk before a
    // daemon starts. The environment must also be set before start_node, since the daemons inherit
    // it.
    std::ofstream(script) << "* out {\"type\":\"assistant\",\"message\":{" << usage << "}}\n"
                          << "* out {\"type\":\"result\"," << usage << "}\n* reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    for (const auto& node : nodes_) std::ofstream(node->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent.string() << "\"\n";
    // Both are started before either is waited for, because each one's count of connected peers
    // reaches 1 only when the other is up.
    for (int i = 0; i < 2; ++i) pids_.push_back(start_node(i));
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "a linked peer"))
          << slurp(stderr_of(i + 1));
  }
  // The variables belong to the whole test process and would otherwise reach daemons started by
  // later tests.
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    ClusterDaemons::TearDown();
  }
  // The first reply of `type` (or an error) to the request asked of node i.
  std::string ask(int i, const std::string& request, std::string_view type) {
    // Reads up to 50 messages and skips those of other types, such as events sent to clients in
    // between. The match relies on "type" being the first key of a message. If no reply comes,
    // "nothing" is returned; it is not JSON, so field() turns it into an empty string.
    auto c = client_of(i);
    c->send_text(request);
    for (int n = 0; n < 50; ++n) {
      auto text = c->next_text(40s);
      if (!text) break;
      if (text->starts_with(R"({"type":")" + std::string(type) + "\"") || text->starts_with(R"({"type":"error")")) return *text;
    }
    return "nothing";
  }
  // node_field is raw JSON put in before the closing brace, so it must bring its own leading
  // comma. A headless team is created here.
  std::string create_headless(int i, const std::string& name, const std::string& node_field = "") {
    return ask(i, R"({"type":"create_team","name":")" + name + R"(","working_dir":"/tmp","headless":true)" + node_field + "}",
               "team_created");
  }
  // Matches the id and the name as neighbours in the JSON, so after a rename the old name no
  // longer counts.
  bool lists_team(int i, const std::string& id, const std::string& name) {
    const auto list = ask(i, R"({"type":"list_teams"})", "team_list");
    return list.find(R"("id":")" + id + R"(","name":")" + name + "\"") != std::string::npos;
  }
  // Decides by the absence of "not found". A wait for !knows_team therefore ends only when the
  // daemon itself says the team is missing, not when a reply fails to come.
  bool knows_team(int i, const std::string& id) {
    return ask(i, R"({"type":"get_team","team_id":")" + id + R"("})", "team_list").find("not found") == std::string::npos;
  }
  // Holds only the daemons started in SetUp; a test that restarts nodes does not update it.
  std::vector<pid_t> pids_;
  fs::path store_of(int i) const { return nodes_[i]->dir / "data" / "data.sqlite3"; }
  // The exit code must be 0, so the daemon has to end by itself on SIGTERM. n only selects the log
  // shown on failure and is one more than the index in pids_.
  void stop(pid_t pid, int n) {
    ::kill(pid, SIGTERM);
    ASSERT_EQ(wait_exit(pid), 0) << slurp(stderr_of(n));
  }
};

TEST_F(TeamCluster, ATeamMadeOnOneNodeIsChangedAndDeletedThroughTheOther) {
  // Both watchers connect before the team exists, so that they are there when its events are sent.
  auto watcher1 = client_of(0);
  auto watcher2 = client_of(1);
  const auto created = create_headless(0, "alpha");
  const auto id = field(created, {"team", "id"});
  ASSERT_FALSE(id.empty()) << created;
  EXPECT_TRUE(test_support::eventually([&] { return lists_team(1, id, "alpha"); }, 30s, "node 2 lists node 1's team"));
  auto told = watcher2->next_of_type("team_updated", 30s);
  EXPECT_TRUE(told && told->find(id) != std::string::npos) << "node 2's client was not told";

  const auto renamed = ask(1, R"({"type":"update_team","team_id":")" + id + R"(","name":"beta"})", "team_updated");
  EXPECT_EQ(field(renamed, {"team", "name"}), "beta") << renamed;
  EXPECT_TRUE(test_support::eventually([&] { return lists_team(0, id, "beta"); }, 30s, "node 1 sees node 2's edit"));

  const auto deleted = ask(1, R"({"type":"delete_team","team_id":")" + id + R"("})", "team_deleted");
  ASSERT_TRUE(deleted.starts_with(R"({"type":"team_deleted")")) << deleted;
  EXPECT_TRUE(test_support::eventually(
      [&] { return ask(0, R"({"type":"get_team","team_id":")" + id + R"("})", "team_list").find("not found") != std::string::npos; },
      30s, "node 1 forgets the team"));
  // Other events may be queued ahead of the deletion, so they are read and skipped. Each read
  // waits up to 30 seconds, and a read without a message fails the test, which ends the loop.
  for (;;) {
    auto event = watcher1->next_text(30s);
    ASSERT_TRUE(event) << "node 1's client was not told of the deletion";
    if (event->starts_with(R"({"type":"team_deleted")")) break;
  }
}

TEST_F(TeamCluster, ATeamDeletedWhileANodeIsAwayStaysDeletedWhenItComesBack) {
  const auto id = field(create_headless(0, "gone"), {"team", "id"});
  ASSERT_FALSE(id.empty());
  // Node 2 must have its own copy on disk before it stops. Without it there would be nothing that
  // could bring the team back, and the rest of the test would prove nothing.
  ASSERT_TRUE(test_support::eventually([&] { return stored_team_rows(store_of(1), id) == 1; }, 30s, "node 2 stores the team"));
  stop(pids_[1], 2);

  const auto deleted = ask(0, R"({"type":"delete_team","team_id":")" + id + R"("})", "team_deleted");
  ASSERT_TRUE(deleted.starts_with(R"({"type":"team_deleted")")) << deleted;
  // The deleting node restarts before the other comes back: it keeps the removal in its store.
  ASSERT_TRUE(test_support::eventually([&] { return stored_team_rows(store_of(0), id) == 0; }, 30s, "node 1 deletes the row"));
  stop(pids_[0], 1);
  // The restarted daemons get numbers 3 and 4, so the "listening" line of the first run cannot
  // satisfy the wait. The configs are the same, so they remain nodes 0 and 1 for ask and metric.
  start(3, nodes_[0]->config());
  ASSERT_TRUE(wait_for_log(3, "listening: ")) << slurp(stderr_of(3));
  start(4, nodes_[1]->config());
  ASSERT_TRUE(wait_for_log(4, "listening: ")) << slurp(stderr_of(4));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked again"));

  EXPECT_TRUE(test_support::eventually([&] { return !knows_team(1, id); }, 30s, "node 2 learns of the deletion"));
  EXPECT_TRUE(test_support::eventually([&] { return stored_team_rows(store_of(1), id) == 0; }, 30s, "node 2 deletes its row"));
  // An absence cannot be waited for, so node 1 is asked six times, half a second apart, to give a
  // late copy from node 2 time to arrive.
  for (int n = 0; n < 6; ++n) {
    EXPECT_FALSE(knows_team(0, id)) << "node 2's copy brought the team back";
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_FALSE(lists_team(0, id, "gone"));
}

TEST_F(TeamCluster, ACreationNamingANodeIsMadeOnThatNode) {
  const std::string node2 = nodes_[1]->id.to_string();
  const auto there = create_headless(0, "remote", R"(,"node_id":")" + node2 + "\"");
  const auto id = field(there, {"team", "id"});
  ASSERT_FALSE(id.empty()) << there;
  EXPECT_GE(count_in_log(1, R"(handling forwarded message message="CreateTeam)"), 1u) << "node 2 did not make it";
  EXPECT_TRUE(test_support::eventually([&] { return lists_team(0, id, "remote"); }, 30s, "node 1 learns of it"));

  // This node's own id makes the team here; a node that is no linked peer is refused.
  const auto here = create_headless(0, "here", R"(,"node_id":")" + nodes_[0]->id.to_string() + "\"");
  EXPECT_FALSE(field(here, {"team", "id"}).empty()) << here;
  // Still the one message from the first creation: naming node 1's own id forwarded nothing.
  EXPECT_EQ(count_in_log(1, R"(handling forwarded message message="CreateTeam)"), 1u);
  // A fresh random id stands for a node outside the cluster.
  const auto nowhere = create_headless(0, "nowhere", R"(,"node_id":")" + Uuid::v4().to_string() + "\"");
  EXPECT_EQ(nowhere, R"({"type":"error","message":"target node is not a connected cluster peer"})");
}

TEST_F(TeamCluster, RequestsAboutALeaderOnTheOtherNodeAreServedThere) {
  const std::string node2 = nodes_[1]->id.to_string();
  // Not headless, unlike the teams above, so the reply also carries the id of a leader session,
  // which runs on node 2.
  const auto created = ask(0,
                           R"({"type":"create_team","name":"led","working_dir":"/tmp","node_id":")" + node2 + R"("})",
                           "team_created");
  const auto id = field(created, {"team", "id"});
  const auto leader = field(created, {"team", "leader_session_id"});
  ASSERT_FALSE(id.empty()) << created;
  ASSERT_TRUE(test_support::eventually([&] { return lists_team(0, id, "led"); }, 30s, "node 1 learns of the team"));

  // A fresh id that belongs to no session; the relay is expected to work all the same.
  const std::string sender = Uuid::v4().to_string();
  const auto relayed = ask(0,
                           R"({"type":"relay_team_message","team_id":")" + id + R"(","from_session_id":")" + sender +
                               R"(","payload":"hello leader"})",
                           "team_message");
  EXPECT_NE(relayed.find("hello leader"), std::string::npos) << relayed;
  EXPECT_TRUE(test_support::eventually(
      [&] { return count_in_log(1, R"(handling forwarded message message="RelayTeamMessage)") >= 1; }, 10s, "node 2 delivered it"))
      << slurp(stderr_of(2));

  // The leader's node shows the usage its agent reported; the other node has no counters.
  std::string roster;
  // Polled because the usage appears only after the leader's agent has reported a turn.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        roster = ask(1, R"({"type":"get_team_roster","team_id":")" + id + R"("})", "team_roster");
        return roster.find(R"("context_tokens":122)") != std::string::npos;
      },
      30s, "node 2's roster shows the leader's usage"))
      << roster;
  // The percentage is 0 because 122 of 200000 tokens is about 0.06 percent. The comparison is on
  // raw text, so it also fixes the order of the keys.
  EXPECT_NE(roster.find(R"("context_window":200000,"context_window_source":"assumed","context_pct":0,)"
                        R"("total_input_tokens":115,"total_output_tokens":7,"turns":1)"),
            std::string::npos)
      << roster;
  const auto far = ask(0, R"({"type":"get_team_roster","team_id":")" + id + R"("})", "team_roster");
  EXPECT_EQ(far.find("context_tokens"), std::string::npos) << far;

  // The history lives on the leader's node; node 1 answers with it.
  const auto history = ask(0, R"({"type":"get_team_messages","team_id":")" + id + R"("})", "team_message_history");
  EXPECT_NE(history.find("hello leader"), std::string::npos) << history;

  const auto refresh = ask(0, R"({"type":"refresh_team_leader","team_id":")" + id + R"("})", "team_leader_refresh_scheduled");
  EXPECT_TRUE(refresh.starts_with(R"({"type":"team_leader_refresh_scheduled")")) << refresh;
  // The leader id from the creation reply must come back, which shows that the refresh concerns
  // that session.
  EXPECT_NE(refresh.find(leader), std::string::npos) << refresh;
}

// Workers are started by the node asked, wherever the leader runs: a spawn, an assignment and a
// hand-off asked of node 1 for a team led on node 2 each start their worker on node 1, and both
// nodes' team records name every worker.
TEST_F(TeamCluster, WorkersForALeaderOnTheOtherNodeStartOnTheNodeAsked) {
  const std::string node2 = nodes_[1]->id.to_string();
  const auto created = ask(0,
                           R"({"type":"create_team","name":"led","working_dir":"/tmp","node_id":")" + node2 + R"("})",
                           "team_created");
  const auto id = field(created, {"team", "id"});
  ASSERT_FALSE(id.empty()) << created;
  // Node 1 handles the requests below itself, so it has to know the team first.
  ASSERT_TRUE(test_support::eventually([&] { return knows_team(0, id); }, 30s, "node 1 learns of the team"));
  const fs::path work = root_ / "worker-base";
  fs::create_directories(work);
  // The fields shared by the three requests, as raw JSON without braces; each request puts its
  // type before them and its own fields after.
  const std::string common = R"("team_id":")" + id + R"(","working_dir":")" + work.string() + "\"";

  const auto spawned = ask(0, R"({"type":"spawn_worker",)" + common + R"(,"name":"spawned"})", "worker_spawned");
  const auto by_spawn = field(spawned, {"worker_session", "id"});
  ASSERT_FALSE(by_spawn.empty()) << spawned << slurp(stderr_of(1));
  const auto assigned = ask(0, R"({"type":"assign",)" + common + R"(,"prompt":"assigned work"})", "worker_assigned");
  const auto by_assign = field(assigned, {"worker_session_id"});
  ASSERT_FALSE(by_assign.empty()) << assigned << slurp(stderr_of(1));
  // The 300 ms limit runs out before the work is done, so the reply says "completed":false. It
  // still names the worker, which has been started by then.
  const auto handed = ask(0, R"({"type":"handoff",)" + common + R"(,"prompt":"handed work","timeout_ms":300})", "handoff_result");
  const auto by_handoff = field(handed, {"worker_session_id"});
  ASSERT_FALSE(by_handoff.empty()) << handed << slurp(stderr_of(1));
  EXPECT_NE(handed.find(R"("completed":false)"), std::string::npos) << handed;

  for (const auto& worker : {by_spawn, by_assign, by_handoff}) {
    EXPECT_TRUE(lists(0, worker)) << "node 1 runs worker " << worker;
    // Polled on both nodes, since the record changed on node 1 takes a while to reach node 2.
    for (int i : {0, 1})
      EXPECT_TRUE(test_support::eventually(
          [&] { return ask(i, R"({"type":"get_team","team_id":")" + id + R"("})", "team_list").find(worker) != std::string::npos; },
          20s, "the team names the worker"))
          << "node " << i + 1 << ", worker " << worker;
  }
  // Node 2 saw no forwarded spawn, so node 1 did not pass the request on to the leader's node.
  EXPECT_EQ(count_in_log(1, R"(handling forwarded message message="SpawnWorker)"), 0u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
