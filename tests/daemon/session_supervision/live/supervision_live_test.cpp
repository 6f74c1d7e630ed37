// A real daemon on a loopback port, driven over the WebSocket: layout slots restart by their
// policies, a terminal that stops answering is marked stalled and cleared by its next output,
// a "dev-server" session publishes the address its program prints, and the reports agents send
// (activity, attention, subagents, failed turns) reach the session and its terminal.

#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/db/general/terminal_conversations.hpp"
#include "daemon/db/projects/projects.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"supervision test"})";

std::string session_id_of(const std::string& reply) {
  auto doc = json::parse(reply);
  const json::Value* session = doc ? doc->find("session") : nullptr;
  const json::Value* id = session ? session->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

std::string quoted(const std::string& text) { return rec::to_json(text); }

// A terminal session named `name` that runs the script through the shell.
std::string shell_session(const std::string& dir, const std::string& name, const std::string& script,
                          const std::string& extra = "") {
  return R"({"type":"new_session","working_dir":")" + dir + R"(","name":")" + name +
         R"(","mode":"pty","command":"/bin/sh","arguments":["-c",)" + quoted(script) + "]" + extra + "}";
}

class SupervisionLive : public DaemonProcess {
 protected:
  std::unique_ptr<WsClient> authenticated() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    EXPECT_TRUE(c->next_of_type("session_list"));
    return c;
  }
  // The id of the session the request created; every client, the requester too, also hears of
  // it in a broadcast, so the reply is told apart by the session's name.
  std::string created(WsClient& c, const std::string& request, const std::string& name) {
    c.send_text(request);
    for (int i = 0; i < 20; ++i) {
      auto reply = c.next_of_type("session_created");
      if (!reply) break;
      const std::string id = session_id_of(*reply);
      if (reply->find(R"("name":")" + name + "\"") != std::string::npos && seen_.insert(id).second) return id;
      passed_.push_back(*reply);
    }
    return {};
  }
  std::set<std::string> seen_;
  std::vector<std::string> passed_;  // other sessions' announcements met on the way
  // The lines of a log that hold every one of the texts.
  static int lines_with(const std::string& log, std::initializer_list<std::string_view> texts) {
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return line.find(t) != std::string::npos; })) ++n;
    return n;
  }
  int log_lines_with(std::initializer_list<std::string_view> texts) { return lines_with(slurp(stderr_of(0)), texts); }
  // Waits until daemon 0's log has `count` lines holding every one of the texts.
  ::testing::AssertionResult wait_for_lines(std::initializer_list<std::string_view> texts, int count,
                                            std::chrono::seconds limit = 60s) {
    std::string what = std::to_string(count) + " lines holding";
    for (auto t : texts) what += " \"" + std::string(t) + "\"";
    return test_support::file_satisfies_within(
        stderr_of(0), [&](const std::string& log) { return lines_with(log, texts) >= count; }, limit, what);
  }
  // The next `session_updated` of the session whose record holds the text (or, with `holding`
  // false, does not).
  std::optional<std::string> update_holding(WsClient& c, const std::string& id, std::string_view text,
                                            std::chrono::milliseconds limit = 30s, bool holding = true) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      auto msg = c.next_text(left);
      if (!msg) break;
      if (msg->starts_with(R"({"type":"session_updated")") && msg->find(id) != std::string::npos &&
          (msg->find(text) != std::string::npos) == holding)
        return msg;
    }
    ADD_FAILURE() << "no session_updated of " << id << " holding " << text;
    return std::nullopt;
  }
  // The session's terminal output (binary output frames) once it holds the text.
  bool output_holds(WsClient& c, std::string_view text, std::chrono::milliseconds limit = 30s) {
    std::string seen;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto e = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!e) break;
      if (e->kind == testing::WsEvent::Kind::binary && e->data.size() > 25) seen += e->data.substr(25);
      if (seen.find(text) != std::string::npos) return true;
    }
    ADD_FAILURE() << "the output never held " << text << "; it held: " << seen;
    return false;
  }
  // Asks for the session's activity until the answer holds the text: the processes a session's
  // program starts are seen only once they run.
  ::testing::AssertionResult activity_holding(WsClient& c, const std::string& id, std::string_view text,
                                              std::chrono::milliseconds limit = 30s) {
    std::string last = "no answer";
    return test_support::eventually(
        [&] {
          c.send_text(R"({"type":"get_session_activity","session_id":")" + id + R"(","request_id":"r-1"})");
          auto reply = c.next_of_type("session_activity");
          if (reply) last = *reply;
          return reply && reply->find(text) != std::string::npos;
        },
        limit, "the session's activity to hold " + std::string(text), [&] { return last; });
  }
  void claim(WsClient& c, const std::string& id) {
    c.send_text(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
    ASSERT_TRUE(update_holding(c, id, R"("claimed_by":"supervision test")"));
  }
};

TEST_F(SupervisionLive, LayoutSlotsRestartByTheirPolicies) {
  struct Slot {
    const char* label;
    RestartPolicy policy;
    const char* script;
    const char* ending;  // the log line that ends its supervision; none for "never"
    int restarts;
  };
  using OnFailure = RestartPolicy::OnFailure;
  const Slot slots[] = {
      {"never", {RestartPolicy::Never{}}, "sleep 1; exit 3", nullptr, 0},
      {"limited", {OnFailure{.max_restarts = 2, .window_secs = 60}}, "sleep 1; exit 3", "layout slot keeps failing, restart limit reached", 2},
      {"no allowance", {OnFailure{.max_restarts = 0, .window_secs = 60}}, "sleep 1; exit 3", "layout slot keeps failing, restart limit reached", 0},
      {"clean", {OnFailure{.max_restarts = 5, .window_secs = 60}}, "sleep 1; exit 0", "layout slot exited cleanly, not restarting", 0},
      {"closed", {OnFailure{.max_restarts = 5, .window_secs = 60}}, "sleep 600", "layout slot closed, supervision ends", 0},
  };
  const Uuid project = Uuid::v4();
  std::vector<Uuid> ids;
  ProjectWorkspace workspace;
  LayoutNode::Split split{.direction = LayoutSplitDirection::Horizontal, .ratio = 0.5f, .children = {}};
  for (const auto& s : slots) {
    ids.push_back(Uuid::v4());
    split.children.push_back(LayoutNode{LayoutNode::Leaf{
        LayoutSlot{.id = ids.back(), .name = s.label, .kind = SlotKind::Command, .restart = s.policy}}});
  }
  workspace.layouts.push_back(WorkspaceLayout{.id = Uuid::v4(), .name = "slots", .tree = LayoutNode{split}});
  {
    fs::create_directories(data_dir());
    auto store = db::open_database(data_dir() / "data.sqlite3");
    ASSERT_TRUE(store);
    db::ProjectRow row{.id = project.to_string(), .name = "slots", .working_dir = root_.string(),
                       .workspace_json = rec::to_json(workspace)};
    ASSERT_TRUE(db::save_project(**store, row));
  }
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  std::vector<std::string> first;
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    first.push_back(created(*c,
                            shell_session(root_.string(), slots[i].label, slots[i].script,
                                          R"(,"project_id":")" + project.to_string() + R"(","layout_slot":")" +
                                              ids[i].to_string() + "\""),
                            slots[i].label));
    ASSERT_FALSE(first.back().empty()) << slots[i].label << ": " << slurp(stderr_of(0));
  }
  c->send_text(R"({"type":"kill_session","session_id":")" + first[4] + R"("})");

  for (std::size_t i = 0; i < std::size(slots); ++i) {
    const std::string slot = ids[i].to_string();
    if (slots[i].ending) {
      EXPECT_TRUE(wait_for_lines({slots[i].ending, slot}, 1)) << slots[i].label;
    }
  }
  // The slot without supervision had its time to fail and be left alone.
  EXPECT_TRUE(wait_for_lines({"layout slot keeps failing", ids[1].to_string()}, 1));
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    const std::string slot = ids[i].to_string();
    EXPECT_EQ(log_lines_with({"layout slot failed, restarted", slot}), slots[i].restarts) << slots[i].label;
    if (!slots[i].ending) {
      EXPECT_EQ(log_lines_with({"layout slot", slot}), 0) << slots[i].label;
    }
  }
  // Each restart is a new session of the same slot, announced to clients.
  std::set<std::string> restarted;
  auto note = [&](const std::string& msg) {
    if (msg.starts_with(R"({"type":"session_created")") && msg.find(R"("name":"limited")") != std::string::npos) {
      EXPECT_NE(msg.find(R"("layout_slot":")" + ids[1].to_string()), std::string::npos) << msg;
      restarted.insert(session_id_of(msg));
    }
  };
  for (const auto& msg : passed_) note(msg);
  for (auto msg = c->next_text(2s); msg; msg = c->next_text(500ms)) note(*msg);
  restarted.erase(first[1]);
  EXPECT_EQ(restarted.size(), 2u);
}

TEST_F(SupervisionLive, ATerminalThatStopsAnsweringIsMarkedStalledUntilItAnswers) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  // Nothing is echoed: the two lines typed are read and left unanswered until the program
  // speaks again.
  const std::string id = created(*c, shell_session(root_.string(), "quiet", "stty -echo; read a; read b; sleep 40; echo back-again; sleep 600"), "quiet");
  ASSERT_FALSE(id.empty());
  const auto uuid = *Uuid::parse(id);
  claim(*c, id);
  std::this_thread::sleep_for(500ms);  // the program's own start-up output comes first
  c->send_binary(encode_input_frame(uuid, "one\n"));
  c->send_binary(encode_input_frame(uuid, "two\n"));
  auto stalled = update_holding(*c, id, R"("stall":{)", 45s);
  ASSERT_TRUE(stalled);
  EXPECT_NE(stalled->find(R"("unanswered_inputs":2)"), std::string::npos) << *stalled;
  EXPECT_NE(stalled->find(R"("name":"sleep")"), std::string::npos) << *stalled;
  EXPECT_EQ(log_lines_with({"terminal stopped answering input", id}), 1);
  auto cleared = update_holding(*c, id, R"("stall":)", 30s, false);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(wait_for_lines({"terminal stall cleared", id, "Answered"}, 1));
  c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(c->next_of_type("session_killed"));
}

TEST_F(SupervisionLive, ADevServerSessionPublishesTheAddressItsProgramPrints) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  const std::string script = "sleep 1; printf 'ready at \\033[1mhttp://localhost:5173/\\033[0m\\n'; sleep 600";
  const std::string plain = created(*c, shell_session(root_.string(), "plain", script, R"(,"tags":["dev-server-2"])"), "plain");
  const std::string tagged = created(*c, shell_session(root_.string(), "tagged", script, R"(,"tags":["build","dev-server"])"), "tagged");
  ASSERT_FALSE(tagged.empty());
  auto found = update_holding(*c, tagged, R"("dev_server":{"port":5173,"bound_host":"localhost","urls":[)");
  ASSERT_TRUE(found);
  EXPECT_NE(found->find(R"({"kind":"localhost","url":"http://localhost:5173"}]})"), std::string::npos) << *found;
  c->send_text(R"({"type":"list_sessions"})");
  auto listed = c->next_of_type("session_list");
  ASSERT_TRUE(listed);
  auto doc = json::parse(*listed);
  ASSERT_TRUE(doc);
  for (const auto& s : doc->find("sessions")->as_array()) {
    if (s.find("id")->as_string() == plain) {
      const json::Value* dev = s.find("dev_server");
      EXPECT_TRUE(!dev || dev->is_null()) << *listed;
    }
  }
  for (const auto& id : {plain, tagged}) {
    c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
    EXPECT_TRUE(c->next_of_type("session_killed"));
  }
}

TEST_F(SupervisionLive, AgentReportsReachTheSessionAndItsTerminal) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  const std::string id =
      created(*c, shell_session(root_.string(), "agent", "sleep 600 & stty -echo; read line; echo \"got:$line\"; wait"), "agent");
  ASSERT_FALSE(id.empty());

  // What runs inside: the background sleep, below the session's shell.
  struct Ask {
    std::string session_id;
    const char* reply_type;
    std::string expect;
  };
  const std::string unknown = "00000000-0000-4000-8000-0000000000ff";
  EXPECT_TRUE(activity_holding(*c, id, R"("request_id":"r-1","processes":[{"command":"sleep 600","agent_started":false}])"));
  const Ask asks[] = {
      {unknown, "session_activity_error",
       R"({"type":"session_activity_error","session_id":")" + unknown + R"(","request_id":"r-1","message":"session )" +
           unknown + R"( not found"})"},
  };
  for (const auto& a : asks) {
    c->send_text(R"({"type":"get_session_activity","session_id":")" + a.session_id + R"(","request_id":"r-1"})");
    auto reply = c->next_of_type(a.reply_type);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(a.expect), std::string::npos) << *reply;
  }

  // Attention: the session shows it and a notification is kept until the agent stops waiting.
  c->send_text(R"({"type":"set_session_attention","session_id":")" + id +
               R"(","waiting":true,"reason":"permission","prompt":"Allow rm?","conversation_id":"conv-1"})");
  ASSERT_TRUE(update_holding(*c, id, R"("awaiting_input":true,"attention_reason":"permission","attention_prompt":"Allow rm?")"));
  c->send_text(R"({"type":"report_session_subagent","session_id":")" + id +
               R"(","event":{"kind":"spawned","tool_use_id":"t1","description":"look around","background":false}})");
  ASSERT_TRUE(update_holding(*c, id, R"("tool_use_id":"t1")"));
  c->send_text(R"({"type":"set_session_attention","session_id":")" + id + R"(","waiting":false})");
  ASSERT_TRUE(update_holding(*c, id, R"("awaiting_input":false)"));
  bool resolved = false, recorded = false;
  test_support::eventually(
      [&] {
        if (auto store = db::open_database(data_dir() / "data.sqlite3")) {
          if (auto rows = db::load_notifications_since(**store, 0))
            for (const auto& n : *rows)
              if (n.session_id == id && n.kind == "attention" && n.title == "Session needs permission" && n.resolved_at_ms)
                resolved = true;
          if (auto row = db::load_terminal_conversation(**store, "conv-1"); row && *row)
            recorded = (*row)->session_id == id && (*row)->label == "agent";
        }
        return resolved && recorded;
      },
      30s);
  EXPECT_TRUE(resolved);
  EXPECT_TRUE(recorded);

  // A turn that failed on the network is continued after two seconds; one that needs a login is not.
  auto watcher = authenticated();
  watcher->send_text(R"({"type":"attach","session_id":")" + id + R"("})");
  ASSERT_TRUE(watcher->next_of_type("attached"));
  c->send_text(R"({"type":"agent_turn_failed","session_id":")" + id + R"(","error":"Please run /login"})");
  c->send_text(R"({"type":"agent_turn_failed","session_id":")" + id + R"(","error":"x","message":"fetch failed"})");
  EXPECT_TRUE(output_holds(*watcher, "got:continue", 15s));
  EXPECT_EQ(log_lines_with({"auto-continue scheduled", id}), 1);
  c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(c->next_of_type("session_killed"));
}

TEST_F(SupervisionLive, AnAgentProgramInATerminalIsSeenWhileItRuns) {
  // A program that counts as an agent by its name: it runs longer than a presence pass's period,
  // and the shell lives on after it.
  const auto agent = root_ / "claude";
  std::ofstream(agent) << "#!/bin/sh\nsleep 14\n";
  fs::permissions(agent, fs::perms::owner_all);
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  const std::string id = created(*c, shell_session(root_.string(), "presence", agent.string() + "; sleep 600"), "presence");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(activity_holding(*c, id, R"("agent_started":true)"));
  EXPECT_TRUE(update_holding(*c, id, R"("agent_running":true)", 15s));
  EXPECT_TRUE(update_holding(*c, id, R"("agent_running":false)", 20s));
  c->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(c->next_of_type("session_killed"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
