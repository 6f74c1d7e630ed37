// Session teams on a real daemon, driven over the WebSocket as the team tool server drives
// them, with the fake agent as the Claude program and the client beside a copy of the daemon:
// a led team's leader is wired to `wendro team mcp`, six assignments give five workers in
// worktrees of their own and one queued, a leader broadcast reaches every worker, a report
// starts the queued assignment, a hand-off that times out is resumed by a team wait, inboxes
// replay, deletion leaves nothing behind, a restart revives the members, concurrent spawns keep
// the cap, a client of another version refuses the team, and a credential speaks only for its
// own session.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/teams/teams.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/program_run.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/version.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const fs::path kAgent = fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "fake_agent";
const fs::path kClient = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }
std::string dump(const std::optional<json::Value>& v) { return v ? json::to_compact(*v) : "nothing"; }
// The lines of a log that hold `text`, for failure messages.
std::string lines_with(const fs::path& file, std::string_view text) {
  std::istringstream in(slurp(file));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out += line + "\n";
  return out;
}

struct Conn {
  std::unique_ptr<WsClient> ws;
  std::vector<json::Value> seen;

  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen.size(); ++i)
        if (want(seen[i])) return seen[i];
      from = seen.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = ws->next_text(left))
        if (auto v = json::parse(*text)) seen.push_back(std::move(*v));
    }
  }
  // The first message of one of the types after `from`.
  std::optional<json::Value> first(std::initializer_list<std::string_view> types, std::size_t from,
                                   std::chrono::milliseconds limit = 60s) {
    std::set<std::string> wanted(types.begin(), types.end());
    return wait([&](const json::Value& v) { return wanted.contains(type_of(v)); }, from, limit);
  }
  // Sends and waits for the first reply of the types.
  std::optional<json::Value> ask(const std::string& request, std::initializer_list<std::string_view> types,
                                 std::chrono::milliseconds limit = 60s) {
    const auto from = seen.size();
    ws->send_text(request);
    return first(types, from, limit);
  }
};

class SessionTeamsLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    if (!from_build_tree()) {
      // The daemon finds its client beside its own program: a copy of it goes into a folder with one.
      const auto bin = root_ / "bin";
      fs::create_directories(bin);
      fs::copy_file(kDaemon, bin / "wendrod");
      program_ = bin / "wendrod";
      install_client_link();
    }
    std::ofstream(config_, std::ios::app) << "\n[agents.claude]\nbin = \"" << kAgent.string() << "\"\n";
    record_ = root_ / "record.jsonl";
    script_ = root_ / "agent-script";
    std::ofstream(script_) << "* record " << record_.string() << "\n* reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    run_git({"init", "-q", "-b", "main"});
    run_git({"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "first"});
    boot();
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }

  // True: the daemon runs where the build put it, its client in the build's client folder.
  virtual bool from_build_tree() const { return false; }

  // The client beside the daemon. Its `team` commands are not built yet, so a stand-in answers
  // the daemon's two checks (the version, `team mcp --help`) and hands the rest to the client.
  void install_client_link() {
    std::error_code ec;
    fs::remove(root_ / "bin" / "wendro", ec);
    std::ofstream(root_ / "bin" / "wendro") << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'wendro " << kVersion
                                           << "'; exit 0; fi\nif [ \"$1 $2 $3\" = 'team mcp --help' ]; then exit 0; fi\nexec '"
                                           << fs::absolute(kClient).string() << "' \"$@\"\n";
    ::chmod((root_ / "bin" / "wendro").c_str(), 0755);
  }
  // A client that names another version.
  void install_other_client(std::string_view version) {
    std::error_code ec;
    fs::remove(root_ / "bin" / "wendro", ec);
    std::ofstream(root_ / "bin" / "wendro") << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'wendro " << version
                                           << "'; exit 0; fi\nexit 0\n";
    ::chmod((root_ / "bin" / "wendro").c_str(), 0755);
  }
  void run_git(std::vector<std::string> args, const fs::path& dir = {}) {
    std::string line = "git -C '" + (dir.empty() ? repo_ : dir).string() + "'";
    for (const auto& a : args) line += " '" + a + "'";
    ASSERT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
  }
  void boot() {
    daemon_ = start(starts_);
    ASSERT_TRUE(wait_for_log(starts_, "listening"));
    admin_ = open();
  }
  std::unique_ptr<Conn> open() {
    auto c = std::make_unique<Conn>();
    c->ws = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->ws->connected());
    c->ws->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"team test"})");
    EXPECT_TRUE(c->first({"auth_result"}, 0)) << "no auth_result";
    return c;
  }

  // The recorded turns of the fake agents so far.
  std::vector<json::Value> records() const {
    std::vector<json::Value> out;
    std::istringstream in(slurp(record_));
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line)) out.push_back(std::move(*v));
    return out;
  }
  // Waits until the session's agent recorded a turn holding `text`.
  std::optional<json::Value> turn_of(const std::string& session, std::string_view text, std::chrono::seconds limit = 60s) {
    std::optional<json::Value> found;
    (void)test_support::eventually(
        [&] {
          for (auto& r : records())
            if (str(r.find("env")->find("ZAPH_SESSION_ID")) == session && str(r.find("text")).find(text) != std::string::npos) {
              found = r;
              return true;
            }
          return false;
        },
        limit, "the agent's turn");
    return found;
  }

  std::string create_team(const std::string& extra = "") {
    auto created = admin_->ask(R"({"type":"create_team","name":"t","working_dir":")" + repo_.string() + "\"" + extra + "}",
                               {"team_created", "error"});
    EXPECT_TRUE(created && type_of(*created) == "team_created") << dump(created) << slurp(stderr_of(starts_));
    if (!created || type_of(*created) != "team_created") return "";
    leader_ = str(created->find("leader_session") ? created->find("leader_session")->find("id") : nullptr);
    return str(created->find("team")->find("id"));
  }
  std::string assign(const std::string& team, const std::string& prompt) {
    return R"({"type":"assign","team_id":")" + team + R"(","prompt":")" + prompt + R"("})";
  }
  std::string report(const std::string& team, const std::string& worker, const std::string& result) {
    return R"({"type":"report_worker_result","team_id":")" + team + R"(","worker_session_id":")" + worker +
           R"(","success":true,"result":")" + result + R"("})";
  }

  fs::path record_, script_, repo_;
  std::unique_ptr<Conn> admin_;
  std::string leader_;
  pid_t daemon_ = 0;
  int starts_ = 0;
};

TEST_F(SessionTeamsLive, ALedTeamAssignsBroadcastsQueuesHandsOffAndDeletes) {
  const auto team = create_team();
  ASSERT_FALSE(team.empty());
  // The leader is an SDK-mode session (the sign-in's own session list may come first).
  std::optional<json::Value> sessions;
  const json::Value* listed = nullptr;
  for (int i = 0; i < 20 && !listed; ++i) {
    sessions = admin_->ask(R"({"type":"list_sessions"})", {"session_list"});
    ASSERT_TRUE(sessions);
    for (const auto& s : sessions->find("sessions")->as_array())
      if (str(s.find("id")) == leader_) listed = &s;
  }
  ASSERT_TRUE(listed) << dump(sessions);
  EXPECT_EQ(str(listed->find("mode")), "sdk");
  EXPECT_EQ(str(listed->find("name")), "t (leader)");

  // Six assignments: five workers at once, the sixth queued.
  std::vector<std::string> workers;
  for (int i = 0; i < 6; ++i) {
    auto reply = admin_->ask(assign(team, "task " + std::to_string(i)), {"worker_assigned", "error"});
    ASSERT_TRUE(reply && type_of(*reply) == "worker_assigned") << dump(reply) << slurp(stderr_of(0));
    if (i < 5) {
      EXPECT_FALSE(reply->find("queued")->as_bool());
      workers.push_back(str(reply->find("worker_session_id")));
    } else {
      EXPECT_TRUE(reply->find("queued")->as_bool());
      EXPECT_EQ(reply->find("queue_position")->as_unsigned(), 1u);
    }
  }
  const auto team8 = team.substr(0, 8);
  std::set<std::string> indexes, bases;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    auto turn = turn_of(workers[i], "task " + std::to_string(i));
    ASSERT_TRUE(turn) << "worker " << i << " never got its task\n" << slurp(record_);
    EXPECT_NE(str(turn->find("text")).find("[Wendro team \"t\" - message from the team leader]\ntask " + std::to_string(i)),
              std::string::npos);
    EXPECT_EQ(str(turn->find("cwd")), (repo_ / ".wendro/worktrees" / workers[i]).string());
    const auto* env = turn->find("env");
    EXPECT_EQ(str(env->find("ZAPH_WORKER_BRANCH")), "wendro/team-" + team8 + "/worker-" + workers[i].substr(0, 8));
    EXPECT_EQ(str(env->find("ZAPH_TEAM_ROLE")), "worker");
    indexes.insert(str(env->find("ZAPH_WORKER_INDEX")));
    bases.insert(str(env->find("ZAPH_WORKER_PORT_BASE")));
    // The worker's tool server wiring is on its command line.
    const auto& args = turn->find("args")->as_array();
    auto at = std::find_if(args.begin(), args.end(), [](const json::Value& a) { return str(&a) == "--mcp-config"; });
    ASSERT_NE(at, args.end());
    EXPECT_EQ(str(&*(at + 1)), R"({"mcpServers":{"wendro-team":{"args":["team","mcp"],"command":")" +
                                   (root_ / "bin" / "wendro").string() + R"("}}})");
  }
  EXPECT_EQ(indexes, (std::set<std::string>{"0", "1", "2", "3", "4"}));
  ASSERT_EQ(bases.size(), 5u);
  EXPECT_EQ(std::stoi(*bases.rbegin()) - std::stoi(*bases.begin()), 80);

  // A leader broadcast reaches every worker.
  auto delivery = admin_->ask(R"({"type":"relay_team_message","team_id":")" + team + R"(","from_session_id":")" + leader_ +
                                  R"(","payload":"all hands"})",
                              {"team_message_delivery", "error"});
  ASSERT_TRUE(delivery && type_of(*delivery) == "team_message_delivery") << dump(delivery);
  EXPECT_EQ(delivery->find("delivered")->as_array().size(), 5u);
  for (const auto& w : workers)
    EXPECT_TRUE(turn_of(w, "[Wendro team \"t\" - message from the team leader]\nall hands")) << w;

  // A report frees a place: the queued assignment starts, and the leader hears of it.
  auto from = admin_->seen.size();
  admin_->ws->send_text(report(team, workers[0], "done 0"));
  auto received = admin_->first({"worker_result_received", "error"}, from);
  ASSERT_TRUE(received && type_of(*received) == "worker_result_received") << dump(received);
  EXPECT_EQ(received->find("reported_count")->as_unsigned(), 1u);
  auto spawned = admin_->first({"worker_spawned"}, from);
  ASSERT_TRUE(spawned) << dump(admin_->first({"error"}, from, 1s));
  const auto sixth = str(spawned->find("worker_session")->find("id"));
  EXPECT_TRUE(turn_of(sixth, "task 5"));
  EXPECT_TRUE(turn_of(leader_, "Started queued assignment "));

  // The leader was wired the same way: its command line names the 13 team tools.
  auto lead_turn = turn_of(leader_, "Started queued assignment ");
  ASSERT_TRUE(lead_turn);
  const auto& lead_args = lead_turn->find("args")->as_array();
  auto allowed = std::find_if(lead_args.begin(), lead_args.end(), [](const json::Value& a) { return str(&a) == "--allowedTools"; });
  ASSERT_NE(allowed, lead_args.end());
  const auto tools = str(&*(allowed + 1));
  EXPECT_EQ(std::count(tools.begin(), tools.end(), ',') + 1, 13) << tools;

  // A hand-off whose worker stays silent answers with a wait id, which a team wait resumes.
  admin_->ask(report(team, workers[1], "done 1"), {"worker_result_received"});
  auto handoff = admin_->ask(R"({"type":"handoff","team_id":")" + team + R"(","prompt":"quiet task","timeout_ms":2000})",
                             {"handoff_result", "error"});
  ASSERT_TRUE(handoff && type_of(*handoff) == "handoff_result") << dump(handoff);
  EXPECT_FALSE(handoff->find("completed")->as_bool());
  const auto quiet = str(handoff->find("worker_session_id"));
  EXPECT_EQ(str(handoff->find("wait_id")), quiet);
  auto waiter = open();
  waiter->ws->send_text(R"({"type":"team_wait","team_id":")" + team + R"(","wait_id":")" + quiet + R"(","timeout_ms":30000})");
  // The wait must be registered before the report arrives, and the daemon announces nothing
  // when it is.
  std::this_thread::sleep_for(300ms);
  admin_->ask(report(team, quiet, "quiet done"), {"worker_result_received"});
  auto waited = waiter->first({"team_wait_result", "error"}, 0);
  ASSERT_TRUE(waited && type_of(*waited) == "team_wait_result") << dump(waited);
  EXPECT_FALSE(waited->find("timed_out")->as_bool());
  bool quiet_completed = false;
  for (const auto& c : waited->find("completed_workers")->as_array()) quiet_completed |= str(&c) == quiet;
  EXPECT_TRUE(quiet_completed) << dump(waited);

  // The inbox replays a worker's messages in order, from a cursor.
  auto inbox = admin_->ask(R"({"type":"get_team_inbox","team_id":")" + team + R"(","session_id":")" + workers[2] + R"("})",
                           {"team_inbox", "error"});
  ASSERT_TRUE(inbox && type_of(*inbox) == "team_inbox") << dump(inbox);
  const auto& messages = inbox->find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(str(messages[0].find("payload")), "task 2");
  EXPECT_EQ(messages[1].find("seq")->as_unsigned(), 2u);
  EXPECT_EQ(inbox->find("next_seq")->as_unsigned(), 2u);
  auto rest = admin_->ask(R"({"type":"get_team_inbox","team_id":")" + team + R"(","session_id":")" + workers[2] +
                              R"(","since_seq":2})",
                          {"team_inbox"});
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->find("messages")->as_array().empty());
  EXPECT_EQ(rest->find("next_seq")->as_unsigned(), 2u);

  // The roster lists the leader and the seven workers.
  auto roster = admin_->ask(R"({"type":"get_team_roster","team_id":")" + team + R"("})", {"team_roster"});
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->find("members")->as_array().size(), 8u);

  // Deleting the team leaves no worktree, session or row.
  auto deleted = admin_->ask(R"({"type":"delete_team","team_id":")" + team + R"("})", {"team_deleted", "error"});
  ASSERT_TRUE(deleted && type_of(*deleted) == "team_deleted") << dump(deleted);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(repo_ / ".wendro/worktrees", ec)) << ec.message();
  std::optional<json::Value> after;
  for (int i = 0; i < 20 && !(after && after->find("sessions")->as_array().empty()); ++i) {
    after = admin_->ask(R"({"type":"list_sessions"})", {"session_list"});
    ASSERT_TRUE(after);
  }
  EXPECT_TRUE(after->find("sessions")->as_array().empty()) << dump(after);
  auto gone = admin_->ask(R"({"type":"get_team","team_id":")" + team + R"("})", {"team_list", "error"});
  ASSERT_TRUE(gone);
  EXPECT_EQ(str(gone->find("message")), "team " + team + " not found");
  auto store = db::open_database(data_dir() / "data.sqlite3");
  ASSERT_TRUE(store);
  EXPECT_TRUE(test_support::eventually([&] {
    auto teams = db::load_teams(**store);
    auto outbox = db::load_team_outbox(**store, team, workers[2], 0);
    return teams && teams->empty() && outbox && outbox->empty();
  }, 30s, "the team's rows deleted"));
}

TEST_F(SessionTeamsLive, ARestartRevivesTheActiveMembersUnderTheirIds) {
  const auto team = create_team();
  ASSERT_FALSE(team.empty());
  auto reply = admin_->ask(assign(team, "before"), {"worker_assigned", "error"});
  ASSERT_TRUE(reply && type_of(*reply) == "worker_assigned") << dump(reply);
  const auto worker = str(reply->find("worker_session_id"));
  ASSERT_TRUE(turn_of(worker, "before"));
  admin_.reset();
  ::kill(daemon_, SIGKILL);
  ASSERT_GE(wait_exit(daemon_), 0);
  // The agent programs the killed daemon ran go with it, as with a node that went down.
  const auto root = root_.string();
  for (pid_t pid : test_support::processes_where([&](const fs::path& proc) {
         std::error_code ec;
         return fs::read_symlink(proc / "cwd", ec).string().starts_with(root) &&
                test_support::read_cmdline(proc / "cmdline").find("fake_agent") != std::string::npos;
       }))
    ::kill(pid, SIGKILL);
  ++starts_;
  boot();
  ASSERT_TRUE(wait_for_log(starts_, "revived team member sessions after restart"));
  // A client is sent the session list when it signs in too: the newest list counts.
  std::optional<json::Value> sessions;
  std::set<std::string> ids;
  for (int i = 0; i < 20 && !(ids.contains(leader_) && ids.contains(worker)); ++i) {
    sessions = admin_->ask(R"({"type":"list_sessions"})", {"session_list"});
    ASSERT_TRUE(sessions);
    ids.clear();
    for (const auto& s : sessions->find("sessions")->as_array()) ids.insert(str(s.find("id")));
  }
  EXPECT_TRUE(ids.contains(leader_) && ids.contains(worker)) << dump(sessions) << lines_with(stderr_of(starts_), "team");
  // The revived worker takes messages with its old wiring.
  auto delivery = admin_->ask(R"({"type":"relay_team_message","team_id":")" + team + R"(","from_session_id":")" + leader_ +
                                  R"(","to_session_id":")" + worker + R"(","payload":"after"})",
                              {"team_message_delivery", "error"});
  ASSERT_TRUE(delivery && type_of(*delivery) == "team_message_delivery") << dump(delivery);
  auto turn = turn_of(worker, "after");
  ASSERT_TRUE(turn);
  EXPECT_EQ(str(turn->find("env")->find("ZAPH_WORKER_INDEX")), "0");
  EXPECT_EQ(str(turn->find("cwd")), (repo_ / ".wendro/worktrees" / worker).string());
}

TEST_F(SessionTeamsLive, ConcurrentSpawnsKeepTheCap) {
  auto created = admin_->ask(R"({"type":"create_team","name":"h","working_dir":")" + repo_.string() + R"(","headless":true})",
                             {"team_created", "error"});
  ASSERT_TRUE(created && type_of(*created) == "team_created") << dump(created);
  EXPECT_TRUE(created->find("leader_session")->is_null());
  const auto team = str(created->find("team")->find("id"));
  const std::string spawn = R"({"type":"spawn_worker","team_id":")" + team + R"(","working_dir":")" + repo_.string() + "\"}";
  for (int i = 0; i < 4; ++i) {
    auto one = admin_->ask(spawn, {"worker_spawned", "error"});
    ASSERT_TRUE(one && type_of(*one) == "worker_spawned") << dump(one);
  }
  auto other = open();
  admin_->ws->send_text(spawn);
  other->ws->send_text(spawn);
  auto a = admin_->first({"worker_spawned", "error"}, admin_->seen.size());
  auto b = other->first({"worker_spawned", "error"}, 0);
  ASSERT_TRUE(a && b);
  std::multiset<std::string> kinds{type_of(*a), type_of(*b)};
  EXPECT_EQ(kinds, (std::multiset<std::string>{"error", "worker_spawned"})) << dump(a) << dump(b);
  const auto& refused = type_of(*a) == "error" ? *a : *b;
  EXPECT_EQ(str(refused.find("message")), "active worker cap of 5 reached for team " + team);
}

TEST_F(SessionTeamsLive, AClientOfAnotherVersionRefusesTheTeam) {
  install_other_client("0.0.1");
  auto refused = admin_->ask(R"({"type":"create_team","name":"t","working_dir":")" + repo_.string() + "\"}", {"team_created", "error"});
  ASSERT_TRUE(refused && type_of(*refused) == "error") << dump(refused);
  EXPECT_EQ(str(refused->find("message")),
            "team coordination is unavailable: Wendro CLI 0.0.1 does not match wendrod " + std::string(kVersion) +
                ". Wait for wendrod to finish installing the matching wendro CLI, then retry creating the team.");
  auto teams = admin_->ask(R"({"type":"list_teams"})", {"team_list"});
  ASSERT_TRUE(teams);
  EXPECT_TRUE(teams->find("teams")->as_array().empty());
}

// The daemon started where the build tree puts it ("build/x/daemon/wendrod", as the run script
// does) finds the client in "build/x/client": a team is created with its leader wired to that
// client's `team mcp`, and two workers start with the same tool server, which answers their
// tool calls.
class SessionTeamsFromBuildTree : public SessionTeamsLive {
 protected:
  bool from_build_tree() const override { return true; }
};

TEST_F(SessionTeamsFromBuildTree, TheDaemonFindsTheClientOfItsBuildTree) {
  const auto team = create_team();
  ASSERT_FALSE(team.empty());
  const auto client = fs::canonical(kClient).string();
  const std::string wiring = R"({"mcpServers":{"wendro-team":{"args":["team","mcp"],"command":")" + client + R"("}}})";
  // The workers started from here on ask the tool server for the roster in their turn.
  const auto calls = root_ / "tool-calls.jsonl";
  std::ofstream(script_) << "%task record " << record_.string() << "\n%task mcp " << calls.string()
                         << " wendro-team team_status {}\n%task reply\n* record " << record_.string() << "\n* reply\n";
  for (int i = 0; i < 2; ++i) {
    auto reply = admin_->ask(assign(team, "task " + std::to_string(i)), {"worker_assigned", "error"});
    ASSERT_TRUE(reply && type_of(*reply) == "worker_assigned") << dump(reply) << slurp(stderr_of(0));
    auto turn = turn_of(str(reply->find("worker_session_id")), "task " + std::to_string(i));
    ASSERT_TRUE(turn) << "worker " << i << " never got its task\n" << slurp(record_);
    const auto& args = turn->find("args")->as_array();
    auto at = std::find_if(args.begin(), args.end(), [](const json::Value& a) { return str(&a) == "--mcp-config"; });
    ASSERT_NE(at, args.end());
    EXPECT_EQ(str(&*(at + 1)), wiring);
  }
  std::vector<json::Value> answers;
  EXPECT_TRUE(test_support::eventually([&] {
    answers.clear();
    std::istringstream in(slurp(calls));
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line)) answers.push_back(std::move(*v));
    return answers.size() >= 2;
  }, 60s, "both workers' tool calls")) << slurp(calls);
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.find("error")) << json::to_compact(answer);
    const auto* tools = answer.find("tools");
    ASSERT_TRUE(tools && tools->is_array()) << json::to_compact(answer);
    EXPECT_TRUE(std::ranges::any_of(tools->as_array(), [](const json::Value& t) { return str(&t) == "team_status"; }))
        << json::to_compact(*tools);
    const auto* result = answer.find("result");
    ASSERT_TRUE(result && result->is_object()) << json::to_compact(answer);
    const auto* failed = result->find("isError");
    EXPECT_TRUE(!failed || (failed->is_bool() && !failed->as_bool())) << json::to_compact(*result);
    const auto* content = result->find("content");
    ASSERT_TRUE(content && content->is_array() && !content->as_array().empty()) << json::to_compact(*result);
    EXPECT_NE(str(content->as_array()[0].find("text")).find(leader_), std::string::npos) << json::to_compact(*result);
  }
  // The client's wait on workers that never report runs out: it says how to resume and fails.
  const auto waited = test_support::run_program(
      {"env", "HOME=" + root_.string(), "XDG_CONFIG_HOME=" + (root_ / "client-config").string(), "WENDRO_HOST=127.0.0.1",
       "WENDRO_PORT=" + std::to_string(port_), "WENDRO_TOKEN=" + kToken, kClient.string(), "team", "wait", team, "--timeout", "1"},
      std::nullopt, 30s);
  EXPECT_EQ(waited.status, 1) << waited.output;
  EXPECT_NE(waited.output.find("timed out; resume with --wait-id "), std::string::npos) << waited.output;
  // A worker spawned with a folder of its own works there, not in the leader's.
  const auto elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  auto spawned = admin_->ask(R"({"type":"spawn_worker","team_id":")" + team + R"(","working_dir":")" + elsewhere.string() + "\"}",
                             {"worker_spawned", "error"});
  ASSERT_TRUE(spawned && type_of(*spawned) == "worker_spawned") << dump(spawned);
  EXPECT_EQ(str(spawned->find("worker_session")->find("working_dir")), elsewhere.string());
}

}  // namespace
}  // namespace wendro::daemon::process_test
