// Three real daemons joined into one cluster by their configuration alone, on loopback: each
// pins the other two, admits them as members at its first start, links to both, and lists the
// sessions the others run; a node that stops drains to its peers, which keep its sessions
// until it is back.

#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace asio = boost::asio;

// Whether `text` reaches the client within the limit, in any frame (binary output, or a text
// message such as a replayed output line); `seen` holds what arrived before the wait began.
bool receives(WsClient& c, std::string_view text, std::chrono::milliseconds limit = 20s, std::string seen = {}) {
  if (seen.find(text) != std::string::npos) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto e = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!e || e->kind == testing::WsEvent::Kind::closed) return false;
    seen += e->data;
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

// The `attached` reply to a subscription, and in `before` every frame that came ahead of it: the
// stream's first output (a replay) may overtake the reply, which leaves the node on another queue.
std::optional<std::string> attached_after(WsClient& c, std::string& before, std::chrono::milliseconds limit = 30s) {
  constexpr std::string_view prefix = R"({"type":"attached")";
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto e = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!e || e->kind == testing::WsEvent::Kind::closed) break;
    if (e->kind == testing::WsEvent::Kind::text && e->data.starts_with(prefix)) return e->data;
    before += e->data;
  }
  ADD_FAILURE() << "no attached arrived; before it:\n  " << before.substr(0, 600);
  return std::nullopt;
}

// IPv4 addresses a log names outside 127.0.0.0/8.
// What the store of a node holds: its integrity check's answer and its row counts.
struct StoreFigures {
  std::string integrity;
  std::int64_t sessions = -1, projects = -1;
  bool operator==(const StoreFigures&) const = default;
};
StoreFigures store_figures(const fs::path& file) {
  StoreFigures f;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return f;
  }
  auto one = [&](const char* sql) -> std::string {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      if (const auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
    sqlite3_finalize(st);
    return out;
  };
  f.integrity = one("PRAGMA integrity_check");
  f.sessions = std::stoll("0" + one("SELECT count(*) FROM sessions"));
  f.projects = std::stoll("0" + one("SELECT count(*) FROM projects"));
  sqlite3_close(db);
  return f;
}

std::vector<std::string> outside_loopback(const std::string& log) {
  static const std::regex ip(R"((^|[^0-9.])((\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3})(?![0-9.]))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), ip); it != std::sregex_iterator(); ++it) {
    const std::string address = (*it)[2].str();
    if ((*it)[3].str() != "127" && address != "0.0.0.0") found.push_back(address);
  }
  return found;
}

TEST_F(ClusterDaemons, ThreeNodesJoinShareTheirSessionsAndDrain) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_for_log(i + 1, "cluster mode enabled")) << slurp(stderr_of(i + 1));
    expect_in_order(i + 1, {"admitting the pinned peers of this cluster as members", "admitted=2", "peer server listening",
                            "cluster peer server started", "cluster mode enabled"});
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "two linked peers"))
        << "node " << i + 1 << "\n" << slurp(stderr_of(i + 1));
  for (int i = 0; i < 3; ++i) EXPECT_GE(count_in_log(i, "connected to peer ("), 2u) << slurp(stderr_of(i + 1));

  // A terminal session on node 1 is listed by the other two, as a mirror.
  auto c1 = client_of(0);
  c1->send_text(R"({"type":"new_session","working_dir":")" + root_.string() +
                R"(","name":"shared","mode":"pty","command":"/bin/sh","arguments":["-c","sleep 600"]})");
  auto created = c1->next_of_type("session_created");
  ASSERT_TRUE(created);
  auto doc = json::parse(*created);
  const std::string session = doc->find("session")->find("id")->as_string();
  for (int i : {1, 2}) EXPECT_TRUE(test_support::eventually([&] { return lists(i, session); }, 30s, "the session listed")) << "node " << i + 1;

  // A project made on node 1 is in the others' tables, and in their stores.
  c1->send_text(R"({"type":"create_project","name":"shared project","working_dir":")" + root_.string() + R"("})");
  auto made = c1->next_of_type("project_created");
  ASSERT_TRUE(made);
  const std::string project = json::parse(*made)->find("project")->find("id")->as_string();
  for (int i : {1, 2})
    EXPECT_TRUE(test_support::eventually([&] { return lists_project(i, project); }, 30s, "the project listed")) << "node " << i + 1;
  EXPECT_TRUE(test_support::eventually([&] { return store_figures(nodes_[1]->dir / "data" / "data.sqlite3").projects >= 1; },
                                       30s, "the project stored on node 2"));

  // Node 1 stops: it drains to both peers, which keep its session while it is away.
  ::kill(pids[0], SIGTERM);
  ASSERT_EQ(wait_exit(pids[0]), 0) << slurp(stderr_of(1));
  expect_in_order(1, {"draining cluster replication", "cluster drain complete - final snapshot sent", "peers=2",
                      "daemon stopped"});
  for (int i : {1, 2}) {
    EXPECT_TRUE(wait_for_log(i + 1, "peer disconnected - keeping its sessions")) << slurp(stderr_of(i + 1));
    EXPECT_TRUE(lists(i, session)) << "node " << i + 1;
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "one linked peer"));
  }

  // Back again: the mesh is whole, and the session is still everywhere.
  start(4, nodes_[0]->config());
  ASSERT_TRUE(wait_for_log(4, "listening: ")) << slurp(stderr_of(4));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "two linked peers"))
        << "node " << i + 1;
  for (int i : {1, 2}) EXPECT_TRUE(lists(i, session)) << "node " << i + 1;
  // Members were admitted once: the second start found them saved.
  EXPECT_EQ(slurp(stderr_of(4)).find("admitting the pinned peers"), std::string::npos);

  // Node 3 restarted has node 1's project from its own store before any peer speaks to it.
  ::kill(pids[2], SIGTERM);
  ASSERT_EQ(wait_exit(pids[2]), 0) << slurp(stderr_of(3));
  start(5, nodes_[2]->config());
  ASSERT_TRUE(wait_for_log(5, "listening: ")) << slurp(stderr_of(5));
  expect_in_order(5, {"seeded cluster state from local database", "projects=", "cluster peer server started"});
  EXPECT_TRUE(lists_project(2, project));

  // No log names an address outside the loopback, and nobody left the cluster in self-defence.
  for (int n = 1; n <= 5; ++n) {
    const auto log = slurp(stderr_of(n));
    EXPECT_EQ(outside_loopback(log), std::vector<std::string>{}) << "log " << n;
    EXPECT_EQ(log.find("every peer refuses this node"), std::string::npos) << "log " << n;
  }
}

// A first cluster start writes back what its load filled in and then the admitted members, each
// save with its history version and in that order, before its peer port opens.
TEST_F(ClusterDaemons, AFirstStartSavesWhatItsLoadFilledInThenTheMembers) {
  write_cluster(2);
  start_node(0);
  ASSERT_TRUE(wait_for_log(1, "peer server listening")) << slurp(stderr_of(1));
  const std::string text = slurp(nodes_[0]->config());
  EXPECT_NE(text.find("ssh_secret_key"), std::string::npos) << "what the load filled in\n" << text;
  EXPECT_NE(text.find("[[cluster.members]]"), std::string::npos) << "the admitted member\n" << text;
  auto versions = history::list_config_versions_for(nodes_[0]->config());
  ASSERT_EQ(versions.size(), 2u) << text;
  // Newest first: the admission replaced the filled-in file, which replaced the written one.
  EXPECT_EQ(versions[0].meta.reason, "admit pinned peers as cluster members");
  EXPECT_EQ(versions[1].meta.reason, "");
  expect_in_order(1, {"config modified during load, saving changes", "admitting the pinned peers of this cluster as members",
                      "peer server listening"});
}

// A node killed outright while every node's session writes output: the other two serve their
// own sessions throughout, hold its session while it is away and list it again when it is back;
// no store loses a row or its integrity.
TEST_F(ClusterDaemons, AKilledNodeComesBackAndNoStoreLosesARow) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));
  std::vector<std::string> sessions;
  for (int i = 0; i < 3; ++i)
    sessions.push_back(open_session(i, "ticker-" + std::to_string(i + 1), "while :; do echo tick; sleep 0.05; done"));
  for (int i = 0; i < 3; ++i)
    for (const auto& id : sessions)
      ASSERT_TRUE(test_support::eventually([&] { return lists(i, id); }, 30s, "every session listed")) << "node " << i + 1;
  std::vector<StoreFigures> before;
  for (int i = 0; i < 3; ++i) before.push_back(store_figures(nodes_[i]->dir / "data" / "data.sqlite3"));

  ::kill(pids[2], SIGKILL);
  ASSERT_GE(wait_exit(pids[2]), 0);
  for (int i : {0, 1}) {
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 30s,
                                         "the killed peer gone"));
    // Its own session is served, and the killed node's session stays listed here.
    EXPECT_TRUE(lists(i, sessions[i])) << "node " << i + 1;
    EXPECT_TRUE(lists(i, sessions[2])) << "node " << i + 1;
  }

  start(4, nodes_[2]->config());
  ASSERT_TRUE(wait_for_log(4, "listening: ")) << slurp(stderr_of(4));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "the mesh whole again"))
        << "node " << i + 1;
  for (int i = 0; i < 3; ++i)
    for (const auto& id : sessions) EXPECT_TRUE(test_support::eventually([&] { return lists(i, id); }, 30s, "listed")) << i;
  for (int i = 0; i < 3; ++i) {
    auto after = store_figures(nodes_[i]->dir / "data" / "data.sqlite3");
    EXPECT_EQ(after.integrity, "ok") << "node " << i + 1;
    EXPECT_GE(after.sessions, before[i].sessions) << "node " << i + 1;
    EXPECT_GE(after.projects, before[i].projects) << "node " << i + 1;
  }
}

// A session of node 1 is watched and typed into from the other nodes: a client of node 2 that
// holds its claim types, the session echoes, and clients of nodes 2 and 3 see the echo live; a
// later subscriber on node 3 gets it replayed. The owner checks input and resizes against the
// connection that sent them on node 2, whatever id the request carries; a connection without
// the claim is refused and told so. (Terminal input travels as binary input frames.)
TEST_F(ClusterDaemons, APeersSessionIsStreamedAndTypedIntoFromTheOtherNodes) {
  write_cluster(3);
  for (int i = 0; i < 3; ++i) start_node(i);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));
  const std::string session = open_session(0, "echo", "exec cat");
  ASSERT_FALSE(session.empty());
  for (int i : {1, 2}) ASSERT_TRUE(test_support::eventually([&] { return lists(i, session); }, 30s, "listed")) << i + 1;

  auto watcher = client_of(2);
  watcher->send_text(R"({"type":"subscribe_output","session_id":")" + session + R"("})");
  ASSERT_TRUE(watcher->next_of_type("attached")) << slurp(stderr_of(3));
  auto [typist, typist_id] = client_with_id(1);
  ASSERT_FALSE(typist_id.empty());
  typist->send_text(R"({"type":"attach","session_id":")" + session + R"("})");
  ASSERT_TRUE(typist->next_of_type("attached")) << slurp(stderr_of(2));
  // The claim made on node 2 travels to the owner, which records it for node 2's connection:
  // that is the claim its input is checked against.
  typist->send_text(R"({"type":"claim_session","session_id":")" + session + R"(","reclaim_connection_ids":[],"force":true})");
  auto claimed = typist->next_of_type("claim_result");
  ASSERT_TRUE(claimed && claimed->find(R"("granted":true)") != std::string::npos) << claimed.value_or("none");
  EXPECT_TRUE(wait_for_log(1, "claim_session: session claimed successfully")) << slurp(stderr_of(1));

  typist->send_binary(encode_input_frame(*Uuid::parse(session), "typed-on-2\n"));
  EXPECT_TRUE(receives(*typist, "typed-on-2")) << slurp(stderr_of(2)) << slurp(stderr_of(1));
  EXPECT_TRUE(receives(*watcher, "typed-on-2")) << slurp(stderr_of(3)) << slurp(stderr_of(1));

  // A subscriber from the start of the output gets what was written before it came.
  auto late = client_of(2);
  late->send_text(R"({"type":"subscribe_output","session_id":")" + session + R"(","from_seq":0})");
  std::string before_attached;
  ASSERT_TRUE(attached_after(*late, before_attached));
  EXPECT_TRUE(receives(*late, "typed-on-2", 20s, before_attached)) << slurp(stderr_of(3)) << slurp(stderr_of(1));

  // A resize travels to the owner as a request: the owner checks its claim against the
  // connection that sent it on node 2, so the holder's size is applied.
  const auto resize = [&](const std::string& extra) {
    return R"({"type":"resize_pty","session_id":")" + session + R"(","request_id":")" + Uuid::v4().to_string() +
           R"(","rows":31,"cols":101)" + extra + "}";
  };
  typist->send_text(resize(""));
  auto resized = typist->next_of_type("pty_resize_result");
  EXPECT_TRUE(resized && resized->find(R"("status":"applied")") != std::string::npos) << resized.value_or("none");

  // Another connection of node 2 holds no claim: the owner refuses its input, and it hears why,
  // also when it writes the holder's id into its request.
  auto intruder = client_of(1);
  intruder->send_binary(encode_input_frame(*Uuid::parse(session), "x\n"));
  auto refused = intruder->next_of_type("error");
  EXPECT_TRUE(refused && refused->find("session is read-only for this connection") != std::string::npos)
      << refused.value_or("none") << slurp(stderr_of(2));
  EXPECT_TRUE(wait_for_log(1, "forwarded send_pty_input failed"));
  intruder->send_text(resize(R"(,"connection_id":")" + typist_id + R"(")"));
  auto not_owner = intruder->next_of_type("pty_resize_result");
  EXPECT_TRUE(not_owner && not_owner->find(R"("status":"not_owner")") != std::string::npos) << not_owner.value_or("none");

  // The holder's typing still reaches the session after the refusals.
  typist->send_binary(encode_input_frame(*Uuid::parse(session), "again-on-2\n"));
  EXPECT_TRUE(receives(*watcher, "again-on-2")) << slurp(stderr_of(3)) << slurp(stderr_of(1));
}

// A client of node 2 watching node 1's session is not left silent when node 1 restarts: once
// node 1 is back it is told to resync, and when it asks again as a client does (the history
// through the owner, then the stream from the history's end), the output flows again.
TEST_F(ClusterDaemons, AWatcherOfARestartedOwnerIsToldAndResumes) {
  write_cluster(2);
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  const std::string session = open_session(0, "ticker", "while :; do echo tick; sleep 0.1; done");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(test_support::eventually([&] { return lists(1, session); }, 30s, "listed"));
  auto watcher = client_of(1);
  watcher->send_text(R"({"type":"subscribe_output","session_id":")" + session + R"("})");
  ASSERT_TRUE(watcher->next_of_type("attached")) << slurp(stderr_of(2));
  ASSERT_TRUE(receives(*watcher, "tick")) << slurp(stderr_of(2)) << slurp(stderr_of(1));

  // The session lives on in its terminal holder, which the new process takes back.
  ::kill(pids[0], SIGTERM);
  ASSERT_EQ(wait_exit(pids[0]), 0) << slurp(stderr_of(1));
  start(3, nodes_[0]->config());
  ASSERT_TRUE(wait_for_log(3, "listening: ")) << slurp(stderr_of(3));
  auto told = watcher->next_of_type("resync_required", 60s);
  ASSERT_TRUE(told) << slurp(stderr_of(2));
  EXPECT_NE(told->find(session), std::string::npos) << *told;

  watcher->send_text(R"({"type":"get_session_history","session_id":")" + session + R"(","request_id":")" +
                     Uuid::v4().to_string() + R"("})");
  auto history = watcher->next_of_type("session_history");
  ASSERT_TRUE(history) << slurp(stderr_of(2)) << slurp(stderr_of(3));
  auto doc = json::parse(*history);
  const json::Value* last = doc ? doc->find("last_seq") : nullptr;
  ASSERT_TRUE(last && last->is_unsigned()) << *history;
  watcher->send_text(R"({"type":"subscribe_output","session_id":")" + session + R"(","from_seq":)" +
                     std::to_string(last->as_unsigned()) + "}");
  ASSERT_TRUE(watcher->next_of_type("attached")) << slurp(stderr_of(2));
  EXPECT_TRUE(receives(*watcher, "tick")) << slurp(stderr_of(2)) << slurp(stderr_of(3));
}

// A user's road over three daemons: a session opened on node 1 is attached to, typed into and
// exported from node 2; node 1 restarts while node 2 watches, and the watcher is told, resumes
// and types again; node 3 kills the session, and no node lists it any more.
TEST_F(ClusterDaemons, AUsersRoadAcrossThreeNodes) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));
  const std::string session = open_session(0, "road", "exec cat");
  ASSERT_FALSE(session.empty());
  for (int i : {1, 2}) ASSERT_TRUE(test_support::eventually([&] { return lists(i, session); }, 30s, "listed")) << i + 1;
  const Uuid id = *Uuid::parse(session);
  const std::string claim = R"({"type":"claim_session","session_id":")" + session +
                            R"(","reclaim_connection_ids":[],"force":true})";

  auto [user, user_id] = client_with_id(1);
  ASSERT_FALSE(user_id.empty());
  user->send_text(R"({"type":"attach","session_id":")" + session + R"("})");
  ASSERT_TRUE(user->next_of_type("attached")) << slurp(stderr_of(2));
  user->send_text(claim);
  auto claimed = user->next_of_type("claim_result");
  ASSERT_TRUE(claimed && claimed->find(R"("granted":true)") != std::string::npos) << claimed.value_or("none");
  user->send_binary(encode_input_frame(id, "road-typed\n"));
  EXPECT_TRUE(receives(*user, "road-typed")) << slurp(stderr_of(2)) << slurp(stderr_of(1));
  std::optional<std::string> exported;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto c = client_of(1);
        c->send_text(R"({"type":"export_session","session_id":")" + session + R"("})");
        exported = c->next_of_type("session_export", 10s);
        return exported && exported->find("road-typed") != std::string::npos;
      },
      30s, "node 1's output in the export node 2 answers"))
      << exported.value_or("none");

  ::kill(pids[0], SIGTERM);
  ASSERT_EQ(wait_exit(pids[0]), 0) << slurp(stderr_of(1));
  pids[0] = start(4, nodes_[0]->config());
  ASSERT_TRUE(wait_for_log(4, "listening: ")) << slurp(stderr_of(4));
  ASSERT_TRUE(user->next_of_type("resync_required", 60s)) << slurp(stderr_of(2));
  user->send_text(R"({"type":"get_session_history","session_id":")" + session + R"(","request_id":")" +
                  Uuid::v4().to_string() + R"("})");
  auto history = user->next_of_type("session_history");
  ASSERT_TRUE(history) << slurp(stderr_of(2)) << slurp(stderr_of(4));
  EXPECT_NE(history->find("road-typed"), std::string::npos) << *history;
  auto doc = json::parse(*history);
  const json::Value* last = doc ? doc->find("last_seq") : nullptr;
  ASSERT_TRUE(last && last->is_unsigned()) << *history;
  user->send_text(R"({"type":"subscribe_output","session_id":")" + session + R"(","from_seq":)" +
                  std::to_string(last->as_unsigned()) + "}");
  ASSERT_TRUE(user->next_of_type("attached"));
  // The restarted owner holds no claim from before: the user claims again and types.
  user->send_text(claim);
  claimed = user->next_of_type("claim_result");
  ASSERT_TRUE(claimed && claimed->find(R"("granted":true)") != std::string::npos) << claimed.value_or("none");
  user->send_binary(encode_input_frame(id, "after-restart\n"));
  EXPECT_TRUE(receives(*user, "after-restart")) << slurp(stderr_of(2)) << slurp(stderr_of(4));

  auto killer = client_of(2);
  killer->send_text(R"({"type":"kill_session","session_id":")" + session + R"("})");
  ASSERT_TRUE(killer->next_of_type("session_killed")) << slurp(stderr_of(3));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] { return !lists(i, session); }, 30s, "the killed session gone"))
        << "node " << i + 1;
}

// The stamp line of a node's saved cluster token rotation; empty when it has none.
std::string rotation_stamp(const fs::path& config) {
  std::istringstream lines(slurp(config));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("cluster_token_rotated_at")) return line;
  return {};
}

// A token rotated on node 1 is handed to both linked nodes, which take and save it; the
// rotation's answer names both as updated.
TEST_F(ClusterDaemons, ARotatedTokenIsTakenByEveryLinkedNode) {
  write_cluster(3);
  for (int i = 0; i < 3; ++i) start_node(i);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));
  auto c = client_of(0);
  c->send_text(R"({"type":"rotate_cluster_token","exclude":[]})");
  auto reply = c->next_of_type("cluster_token_rotated", 30s);
  ASSERT_TRUE(reply) << slurp(stderr_of(1));
  auto doc = json::parse(*reply);
  ASSERT_TRUE(doc && doc->find("updated"));
  EXPECT_EQ(doc->find("updated")->as_array().size(), 2u) << *reply << slurp(stderr_of(2)) << slurp(stderr_of(3));
  EXPECT_TRUE(doc->find("pending")->as_array().empty()) << *reply;

  const std::string stamp = rotation_stamp(nodes_[0]->config());
  ASSERT_FALSE(stamp.empty());
  for (int i : {1, 2}) {
    EXPECT_EQ(rotation_stamp(nodes_[i]->config()), stamp) << "node " << i + 1;
    EXPECT_EQ(count_in_log(i, "took a rotated cluster token"), 1u) << slurp(stderr_of(i + 1));
  }
}

// An SSH connection saved on node 1 is stored by node 2 (listed there with its name), and its
// deletion on node 1 removes it there too.
TEST_F(ClusterDaemons, AnSshConnectionSavedOrDeletedOnOneNodeFollowsOnTheOthers) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  const Uuid id = Uuid::v4();
  SshConnection connection{.id = id, .name = "replicated-box", .host = "127.0.0.1", .port = 22, .username = "ann"};
  const std::string save = to_json(ClientMessage::make(client_message::SaveSshConnection{.connection = connection}));
  auto c = client_of(0);
  c->send_text(save);
  ASSERT_TRUE(c->next_of_type("ssh_connection_saved")) << slurp(stderr_of(1));
  auto listed_on_2 = [&] {
    auto other = client_of(1);
    other->send_text(R"({"type":"list_ssh_connections"})");
    auto reply = other->next_of_type("ssh_connections");
    return reply && reply->find("replicated-box") != std::string::npos;
  };
  EXPECT_TRUE(test_support::eventually(listed_on_2, 30s, "the connection stored on node 2")) << slurp(stderr_of(2));
  c->send_text(R"({"type":"delete_ssh_connection","id":")" + id.to_string() + R"("})");
  ASSERT_TRUE(c->next_of_type("ssh_connection_deleted"));
  EXPECT_TRUE(test_support::eventually([&] { return !listed_on_2(); }, 30s, "the connection gone on node 2"))
      << slurp(stderr_of(2));
}

// Secrets a node holds for the cluster travel only inside the links: a two-node run logging
// everything names none of them.
TEST_F(ClusterDaemons, ATraceLogOfTwoLinkedNodesHoldsNoSecret) {
  log_filter_ = "trace";
  write_cluster(2);
  const std::string vault_key = "5ec2e7ssh5ec2e7ssh5ec2e7ssh5ec2e7";
  for (const auto& node : nodes_) {
    auto text = slurp(node->config());
    text.insert(text.find("[cluster]"), "ssh_secret_key = \"" + vault_key + "\"\n");
    text.insert(text.find("members = []"), "cluster_token_rotated_at = 1700000000000\n");
    std::ofstream(node->config()) << text;
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "linked"))
        << slurp(stderr_of(i + 1));
  // The join-time sequence (rotated token, cluster configuration with the vault key) went out.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(wait_for_log(i + 1, "pushing ClusterStatus"));
  for (int i = 0; i < 2; ++i) {
    const auto log = slurp(stderr_of(i + 1));
    for (const auto& secret : {kToken, kClusterToken, vault_key})
      EXPECT_EQ(log.find(secret), std::string::npos) << "log " << i + 1 << " names a secret";
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test

namespace wendro::daemon::process_test {
namespace {

// The notes vault list travels: a vault made on node 1 before node 2 started reaches node 2
// when they link, a vault made while they are linked follows at once, and the vault kept only
// on node 1 is listed but not held on node 2. Opened to every node, the vault's bucket keys
// reach node 2 too, and no trace log names the secret.
TEST_F(ClusterDaemons, TheVaultListReachesAPeerAtLinkUpAndAfterEachChange) {
  log_filter_ = "trace";
  write_cluster(2);
  start_node(0);
  ASSERT_TRUE(wait_for_log(1, "listening: ", 60s)) << slurp(stderr_of(1));
  auto c = client_of(0);
  c->send_text(R"({"type":"create_vault","name":"Before Link","request_id":"r1"})");
  ASSERT_TRUE(c->next_of_type("vault_created")) << slurp(stderr_of(1));
  start_node(1);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  auto listed_on_2 = [&](const std::string& name) {
    auto other = client_of(1);
    other->send_text(R"({"type":"list_vaults"})");
    auto reply = other->next_of_type("vault_list");
    return reply && reply->find(name) != std::string::npos ? *reply : std::string();
  };
  std::string seen;
  EXPECT_TRUE(test_support::eventually([&] { return !(seen = listed_on_2("Before Link")).empty(); }, 30s,
                                       "the vault made before the link"))
      << slurp(stderr_of(2));
  EXPECT_NE(seen.find(R"("held":false)"), std::string::npos) << seen;
  c = client_of(0);
  c->send_text(R"({"type":"create_vault","name":"While Linked","request_id":"r2"})");
  ASSERT_TRUE(c->next_of_type("vault_created"));
  EXPECT_TRUE(test_support::eventually([&] { return !listed_on_2("While Linked").empty(); }, 30s,
                                       "the vault made while linked"))
      << slurp(stderr_of(2));

  const std::string secret = "vault-secret-travels-sealed-9Qz";
  c = client_of(0);
  c->send_text(R"({"type":"set_notes_settings","vault_id":"while-linked","name":"While Linked","enabled":true,)"
               R"("local_dir":"","bucket":"b","endpoint":"http://127.0.0.1:9","region":"","access_key":"AKTRAVEL",)"
               R"("secret_key":")" + secret + R"(","sync_interval_secs":300,"nodes":[]})");
  ASSERT_TRUE(c->next_of_type("notes_settings")) << slurp(stderr_of(1));
  auto keys_on_2 = [&] {
    auto other = client_of(1);
    other->send_text(R"({"type":"get_notes_settings","vault_id":"while-linked"})");
    auto reply = other->next_of_type("notes_settings");
    return reply && reply->find(R"("secret_key_set":true)") != std::string::npos;
  };
  EXPECT_TRUE(test_support::eventually(keys_on_2, 30s, "the bucket keys on node 2")) << slurp(stderr_of(2));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(slurp(stderr_of(i + 1)).find(secret), std::string::npos) << "log " << i + 1 << " names the vault secret";
}

// On a clustered node a session stands for an agent as it does alone: a shell command in its
// folder runs, and the other node's clients watch it.
TEST_F(ClusterDaemons, AShellCommandRunsInASessionOfAClusteredNode) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  const std::string session = open_session(0, "shell-session", "exec cat");
  ASSERT_FALSE(session.empty());
  auto watcher = client_of(1);
  auto runner = client_of(0);
  runner->send_text(R"({"type":"run_agent_shell","agent_id":")" + session +
                    R"(","command":"echo session-shell-marker","cols":80,"rows":24})");
  EXPECT_TRUE(runner->next_of_type("agent_shell_started")) << slurp(stderr_of(1));
  EXPECT_TRUE(receives(*watcher, "session-shell-marker")) << slurp(stderr_of(2));
}

}  // namespace
}  // namespace wendro::daemon::process_test
