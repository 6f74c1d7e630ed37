// Durable agents on a real daemon, driven over the WebSocket as a client drives them, with the
// fake agent as the Claude program: an agent is created with its folder, a message's turn
// streams back as transcript appends and ends with the reply-ready notice, a second message
// reuses the program, a tool permission prompt waits for the user's answer, interrupt and stop
// end a reply, misbehaving output ends the turn with a failure line and leaves the agent
// usable, and a turn cut short by a daemon crash is continued after the restart, at most twice,
// unless a message comes first; the daemon, run where the build puts it, gives its agents the
// tool servers of the client beside it, which list and answer their tools.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/notifications.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/platform/process/process.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"agent test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }

std::string delta(const std::string& text) {
  return R"({"event":{"delta":{"text":")" + text + R"(","type":"text_delta"},"index":0,"type":"content_block_delta"},"type":"stream_event"})";
}

class AgentTurnLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n";
    script_ = root_ / "agent-script";
    std::ofstream(script_) << "~perm ask Bash\n~perm reply\n"
                              "~slow sleep 1500\n~slow reply\n"
                              "~patient sleep 4000\n~patient reply\n"
                              "~hang out {\"type\":\"assistant\",\"message\":{\"content\":[]}}\n~hang hang\n"
                              "~notjson out this is not json\n~notjson exit 1\n"
                              "~big big 67108864\n~big exit 1\n"
                              "~utf8 hex 6869ff0a\n~utf8 exit 1\n"
                              "~midline outn {\"type\":\"cu\n~midline exit 3\n"
                              "~deaf out {\"type\":\"assistant\",\"message\":{\"content\":[]}}\n~deaf hang\n"
                              "~crash out {\"type\":\"assistant\",\"message\":{\"content\":[]}}\n~crash hang\n"
                              "~finish. hang\n"
                              "~stream out " << delta("Hel") << "\n~stream out " << delta("lo") << "\n"
                              "~stream out {\"data\":\"partial tool output\",\"tool_use_id\":\"t1\",\"type\":\"wendro_tool_output\"}\n"
                              "~stream sleep 300\n~stream reply\n"
                              "~env env WENDRO_AGENT_ID\n~env env ZAPH_AGENT_ID\n~env env WENDRO_AGENT_KIND\n~env reply\n"
                              "~tools mcp " << tool_calls().string() << " wendro-agent-context wendro_set_agent_title {\"title\":\"Tooled\"}\n"
                              "~tools mcp " << tool_calls().string() << " wendro wendro_list_sessions {}\n~tools reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    daemon_ = start(0);
    connect();
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    ::unsetenv("WENDRO_TEST_HOLD_RESTART_CONTINUATIONS");
    DaemonProcess::TearDown();
  }

  void connect() {
    ASSERT_TRUE(wait_for_log(starts_, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
    seen_.clear();
  }
  void restart_after_kill() {
    ::kill(daemon_, SIGKILL);
    wait_exit(daemon_);
    // The agent programs the killed daemon ran go with it, as with a node that went down.
    const auto root = root_.string();
    for (pid_t pid : test_support::processes_where([&](const std::filesystem::path& proc) {
           std::error_code ec;
           return std::filesystem::read_symlink(proc / "cwd", ec).string().starts_with(root) &&
                  test_support::read_cmdline(proc / "cmdline").find("fake_agent") != std::string::npos;
         }))
      ::kill(pid, SIGKILL);
    client_.reset();
    daemon_ = start(++starts_);
    connect();
  }

  // The first message from `from` on that `want` accepts; it waits for more as they come.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (want(seen_[i])) return seen_[i];
      from = seen_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = client_->next_text(left))
        if (auto v = json::parse(*text)) seen_.push_back(std::move(*v));
    }
  }
  // The lines of the agent's `agent_history` appends from `from` on.
  std::vector<std::string> lines_of(const std::string& agent, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < seen_.size(); ++i) {
      const auto& m = seen_[i];
      if (type_of(m) != "agent_history" || str(m.find("agent") ? m.find("agent")->find("id") : nullptr) != agent) continue;
      if (const auto* entries = m.find("entries"))
        for (const auto& e : entries->as_array()) out.push_back(str(e.find("line")));
    }
    return out;
  }
  // Waits for an append of the agent whose line holds `text`; the message's agent record.
  std::optional<json::Value> line_seen(const std::string& agent, std::string_view text, std::size_t from = 0,
                                       std::chrono::milliseconds limit = 30s) {
    auto m = wait(
        [&](const json::Value& v) {
          if (type_of(v) != "agent_history") return false;
          const auto* a = v.find("agent");
          if (!a || str(a->find("id")) != agent) return false;
          for (const auto& e : v.find("entries")->as_array())
            if (str(e.find("line")).find(text) != std::string::npos) return true;
          return false;
        },
        from, limit);
    if (!m) return std::nullopt;
    return *m->find("agent");
  }
  // What the client was sent, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& v : seen_) out += json::to_compact(v).substr(0, 600) + "\n";
    return out;
  }
  std::optional<json::Value> error_seen(std::size_t from) {
    return wait([](const json::Value& v) { return type_of(v) == "error"; }, from, 20s);
  }

  std::string create(const std::string& folder, const std::string& extra = "") {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"create_agent","title":"","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                       (root_ / folder).string() + "\"" + extra + R"(,"attachments":[]})");
    auto created = wait([](const json::Value& v) { return type_of(v) == "agent_created" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(created && type_of(*created) == "agent_created") << (created ? json::to_compact(*created) : "nothing")
                                                                 << slurp(stderr_of(starts_));
    return created && created->find("agent") ? str(created->find("agent")->find("id")) : std::string();
  }
  void send(const std::string& agent, const std::string& text) {
    client_->send_text(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text +
                       R"(","linked_notes":[],"files":[]})");
  }
  void request(const std::string& type, const std::string& agent) {
    client_->send_text(R"({"type":")" + type + R"(","agent_id":")" + agent + R"("})");
  }

  // Where the fake agent writes what its tool calls got back.
  std::filesystem::path tool_calls() const { return root_ / "tool-calls.jsonl"; }

  std::filesystem::path script_;
  std::unique_ptr<WsClient> client_;
  std::vector<json::Value> seen_;
  pid_t daemon_ = 0;
  int starts_ = 0;
};

TEST_F(AgentTurnLive, ATurnStreamsBackAndTheNextMessageReusesTheProgram) {
  const auto agent = create("a1");
  ASSERT_FALSE(agent.empty());
  for (const auto* file : {".wendro/instructions.md", "CLAUDE.md", "AGENTS.md"})
    EXPECT_TRUE(std::filesystem::exists(root_ / "a1" / file)) << file;

  // A refusal names the effort and the provider's levels.
  auto from = seen_.size();
  client_->send_text(R"({"type":"create_agent","title":"","provider":"codex","effort":"max","workspace_kind":"dedicated","attachments":[]})");
  auto refused = error_seen(from);
  ASSERT_TRUE(refused);
  EXPECT_EQ(str(refused->find("message")), "unknown effort 'max' for codex (expected low, medium, high, xhigh)");

  from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, "\"type\":\"wendro_user\"", from)) << slurp(stderr_of(0));
  auto user = lines_of(agent, from).front();
  EXPECT_NE(user.find(R"(,"files":[],"linked_notes":[],"text":"hello","type":"wendro_user"})"), std::string::npos) << user;
  EXPECT_TRUE(user.starts_with(R"({"at":)")) << user;
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from)) << slurp(stderr_of(0));
  auto idle = wait([&](const json::Value& v) { return type_of(v) == "agent_idle"; }, from);
  ASSERT_TRUE(idle);
  EXPECT_EQ(str(idle->find("detail")), "Reply is ready");
  EXPECT_EQ(str(idle->find("agent_id")), agent);
  auto renamed = wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && str(v.find("agent")->find("title")) == "hello";
  }, from);
  EXPECT_TRUE(renamed);

  const auto lines = lines_of(agent, from);
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  // The program was started for stream-JSON input with permission prompts on its standard
  // input, and the prompt carried the base instructions and the title request.
  EXPECT_NE(joined.find(R"("--input-format","stream-json")"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"("--permission-prompt-tool","stdio")"), std::string::npos) << joined;
  EXPECT_NE(joined.find("echo: You are running inside a Wendro agent."), std::string::npos) << joined;
  EXPECT_NE(joined.find("This Wendro agent does not have a title yet."), std::string::npos) << joined;

  // The second message goes to the same program, whose conversation the agent keeps.
  from = seen_.size();
  send(agent, "again");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  std::size_t inits = 0;
  for (const auto& l : lines_of(agent)) inits += l.find(R"("subtype":"init")") != std::string::npos;
  EXPECT_EQ(inits, 1u);
  EXPECT_EQ(lines_of(agent, from).back().find("This Wendro agent does not have a title yet."), std::string::npos);

  // The notice became a stored notification.
  EXPECT_TRUE(test_support::eventually([&] {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    if (!store) return false;
    auto notes = db::load_notifications_since(**store, 0);
    if (!notes) return false;
    for (const auto& n : *notes)
      if (n.kind == "agent_idle" && n.session_id == "chat:" + agent && n.title == "hello finished" && n.body == "Reply is ready")
        return true;
    return false;
  }, 20s, "the stored agent_idle notification"));

  // The agent list serves it.
  from = seen_.size();
  client_->send_text(R"({"type":"list_agents"})");
  auto list = wait([](const json::Value& v) { return type_of(v) == "agent_list"; }, from);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->find("agents")->as_array().size(), 1u);
}

// The daemon runs from the build tree (build/x/daemon/wendrod): its agent is wired to the
// client in build/x/client, whose two tool servers start, list their tools and answer a call.
TEST_F(AgentTurnLive, AnAgentListsAndCallsTheToolsOfTheClientBesideTheDaemon) {
  const auto agent = create("tools");
  ASSERT_FALSE(agent.empty());
  const auto from = seen_.size();
  send(agent, "use the tools");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from, 120s)) << slurp(stderr_of(0));
  std::vector<json::Value> calls;
  {
    std::ifstream in(tool_calls());
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line)) calls.push_back(std::move(*v));
  }
  ASSERT_EQ(calls.size(), 2u) << slurp(tool_calls());
  struct Want {
    std::string_view server, tool, answer;  // answer: the start of the call's text
  };
  const Want wants[] = {{"wendro-agent-context", "wendro_set_agent_title", "Chat title set to 'Tooled'."},
                        {"wendro", "wendro_list_sessions", "["}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(wants[i].tool);
    const auto& call = calls[i];
    EXPECT_EQ(str(call.find("server")), wants[i].server);
    EXPECT_FALSE(call.find("error")) << json::to_compact(call);
    const auto* tools = call.find("tools");
    ASSERT_TRUE(tools && tools->is_array()) << json::to_compact(call);
    EXPECT_TRUE(std::ranges::any_of(tools->as_array(), [&](const json::Value& t) { return str(&t) == wants[i].tool; }))
        << json::to_compact(*tools);
    const auto* result = call.find("result");
    ASSERT_TRUE(result && result->is_object()) << json::to_compact(call);
    const auto* failed = result->find("isError");
    EXPECT_TRUE(!failed || (failed->is_bool() && !failed->as_bool())) << json::to_compact(*result);
    const auto* content = result->find("content");
    ASSERT_TRUE(content && content->is_array() && !content->as_array().empty()) << json::to_compact(*result);
    EXPECT_TRUE(str(content->as_array()[0].find("text")).starts_with(wants[i].answer)) << json::to_compact(*result);
  }
  EXPECT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && str(v.find("agent")->find("id")) == agent && str(v.find("agent")->find("title")) == "Tooled";
  }, from));
}

TEST_F(AgentTurnLive, APermissionPromptWaitsForTheUsersAnswer) {
  const auto agent = create("perm");
  auto from = seen_.size();
  send(agent, "perm");
  auto waiting = line_seen(agent, R"("subtype":"can_use_tool")", from);
  ASSERT_TRUE(waiting) << slurp(stderr_of(0));
  EXPECT_TRUE(waiting->find("awaiting_input")->as_bool());
  std::string request_id;
  for (const auto& l : lines_of(agent, from))
    if (l.find("can_use_tool") != std::string::npos) request_id = str(json::parse(l)->find("request_id"));
  ASSERT_FALSE(request_id.empty());

  const auto approve = R"({"type":"approve_agent_permissions","agent_id":")" + agent + R"(","request_ids":[")" + request_id +
                       R"("],"answers":{},"remember":false})";
  client_->send_text(approve);
  auto answered = line_seen(agent, R"("type":"control_response")", from);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->find("awaiting_input")->as_bool());
  EXPECT_TRUE(line_seen(agent, R"({"behavior":"allow","type":"fake_agent_permission"})", from));
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));

  from = seen_.size();
  client_->send_text(approve);
  auto again = error_seen(from);
  ASSERT_TRUE(again);
  EXPECT_EQ(str(again->find("message")), "permission request " + request_id + " is not pending");
}

TEST_F(AgentTurnLive, InterruptAndStopEndAReplyAndTheConversationResumes) {
  const auto agent = create("stop");
  auto from = seen_.size();
  send(agent, "slow");
  ASSERT_TRUE(line_seen(agent, "\"type\":\"wendro_user\"", from));
  request("interrupt_agent", agent);
  // The program took the interrupt on its standard input.
  EXPECT_TRUE(line_seen(agent, R"("received":"interrupt")", from)) << slurp(stderr_of(0));
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));

  from = seen_.size();
  send(agent, "hang");
  ASSERT_TRUE(line_seen(agent, R"("type":"assistant")", from));
  request("stop_agent", agent);
  auto stopped = line_seen(agent, R"({"is_error":true,"result":"The response was stopped.","subtype":"interrupted","type":"result"})", from);
  ASSERT_TRUE(stopped) << slurp(stderr_of(0));
  auto cleared = wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && str(v.find("agent")->find("id")) == agent &&
           str(v.find("agent")->find("session_id")).empty();
  }, from);
  EXPECT_TRUE(cleared) << dump();
  // Exactly one closing line: the capture did not close the turn a second time.
  std::size_t closings = 0;
  for (const auto& l : lines_of(agent, from)) closings += l.find(R"("is_error":true)") != std::string::npos;
  EXPECT_EQ(closings, 1u);

  from = seen_.size();
  send(agent, "after");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  std::string joined;
  for (const auto& l : lines_of(agent, from)) joined += l;
  EXPECT_NE(joined.find(R"("--resume","conv-)"), std::string::npos) << joined;
}

TEST_F(AgentTurnLive, BadOutputEndsTheTurnWithAFailureAndTheAgentTakesTheNextMessage) {
  struct Case {
    const char* name;
    const char* text;
    bool stop;  // the program never ends its turn: the user stops it
    const char* failure;
  };
  const Case cases[] = {
      {"a line that is not JSON", "notjson", false, "The agent process stopped before finishing this reply."},
      {"a line of 64 MiB", "big", false, "The agent process stopped before finishing this reply."},
      {"bytes that are not UTF-8", "utf8", false, "The agent process stopped before finishing this reply."},
      {"an exit in the middle of a line", "midline", false, "The agent process stopped before finishing this reply."},
      {"a program that never reads its input", "deaf", true, "The response was stopped."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto agent = create("bad" + std::to_string(++n));
    auto from = seen_.size();
    send(agent, c.text);
    if (c.stop) {
      ASSERT_TRUE(line_seen(agent, R"("type":"assistant")", from));
      request("stop_agent", agent);
    }
    ASSERT_TRUE(line_seen(agent, c.failure, from, 60s)) << slurp(stderr_of(0));
    // Every stored line is one readable line of bounded size.
    for (const auto& l : lines_of(agent, from)) EXPECT_LE(l.size(), std::size_t{4} << 20);
    from = seen_.size();
    send(agent, "next");
    EXPECT_TRUE(line_seen(agent, R"("result":"echo: )", from, 60s)) << slurp(stderr_of(0));
  }
}

// A prompt dies with the program that asked it: once a new program runs for the agent after
// a restart, the agent is not awaiting an answer (the record is stored before the new
// program's first line comes), and the old prompt is recorded as cancelled.
TEST_F(AgentTurnLive, APromptCutByARestartIsNotAwaitedOnceANewProgramRuns) {
  const auto agent = create("perm-cut");
  auto from = seen_.size();
  send(agent, "perm");
  ASSERT_TRUE(line_seen(agent, R"("subtype":"can_use_tool")", from)) << slurp(stderr_of(0));
  restart_after_kill();
  from = seen_.size();
  request("open_agent", agent);
  auto updated = wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && str(v.find("agent")->find("id")) == agent && v.find("agent")->find("session_id") &&
           !v.find("agent")->find("session_id")->is_null();
  }, from, 60s);
  ASSERT_TRUE(updated) << dump() << slurp(stderr_of(starts_));
  EXPECT_FALSE(updated->find("agent")->find("awaiting_input")->as_bool()) << json::to_compact(*updated);
  EXPECT_TRUE(line_seen(agent, R"("type":"control_cancel_request")", 0, 30s)) << dump();
}

TEST_F(AgentTurnLive, ATurnACrashCutShortIsContinuedTwiceThenClosed) {
  const auto agent = create("crash");
  // A first reply gives the agent a provider conversation to resume.
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  from = seen_.size();
  send(agent, "crash");
  ASSERT_TRUE(line_seen(agent, R"("type":"assistant")", from));

  // The agent's transcript entries holding `text`, over every history message (opened or
  // appended), each entry once.
  auto count = [&](std::string_view text) {
    std::set<std::string> ids;
    for (const auto& m : seen_) {
      if (type_of(m) != "agent_history" || str(m.find("agent")->find("id")) != agent) continue;
      for (const auto& e : m.find("entries")->as_array())
        if (str(e.find("line")).find(text) != std::string::npos) ids.insert(str(e.find("id")));
    }
    return ids.size();
  };
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    restart_after_kill();
    client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
    // The continuation marker, then a new program resuming the conversation: one more of each
    // in the transcript (the opened history and the appends, each entry once).
    const auto restarts = static_cast<std::size_t>(restart);
    EXPECT_TRUE(wait([&](const json::Value&) {
      return count(R"("cause":"restart","type":"wendro_continue")") == restarts && count(R"("--resume","conv-)") == restarts + 0u;
    }, 0, 60s)) << dump() << slurp(stderr_of(starts_));
  }
  restart_after_kill();
  client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
  // The opened history: an entry appended while it was read may reach a loaded machine's
  // client first.
  auto history = wait([&](const json::Value& v) { return type_of(v) == "agent_history" && !v.find("append")->as_bool(); }, 0, 60s);
  ASSERT_TRUE(history);
  std::string joined;
  for (const auto& e : history->find("entries")->as_array()) joined += str(e.find("line")) + "\n";
  // The closing note, in the opened history or appended beside it.
  EXPECT_TRUE(wait([&](const json::Value&) {
    return count("This node restarted before the agent finished this reply. Send the message again to retry it.") == 1;
  }, 0, 60s)) << joined;
  std::size_t markers = 0;
  for (std::size_t at = joined.find("\"cause\":\"restart\""); at != std::string::npos; at = joined.find("\"cause\":\"restart\"", at + 1))
    ++markers;
  EXPECT_EQ(markers, 2u);
}

// A message sent at once after the restart takes the place of continuing the cut turn: no
// continuation marker, and the agent answers that message. The daemon holds its continuations
// until the test lets them go, after the message has arrived, so that a loaded machine cannot
// reorder the two.
TEST_F(AgentTurnLive, AMessageRightAfterARestartIsNotFollowedByTheContinuation) {
  const auto released = root_ / "continuations-released";
  ::setenv("WENDRO_TEST_HOLD_RESTART_CONTINUATIONS", released.c_str(), 1);
  const auto agent = create("message-first");
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    from = seen_.size();
    send(agent, "crash");
    ASSERT_TRUE(line_seen(agent, R"("type":"assistant")", from));
    std::filesystem::remove(released);
    restart_after_kill();
    send(agent, "fresh " + std::to_string(round));
    ASSERT_TRUE(line_seen(agent, R"("type":"result")", 0, 60s)) << dump() << slurp(stderr_of(starts_));
    std::ofstream(released) << "go\n";
    // Room for a wrong continuation to show.
    (void)wait([](const json::Value&) { return false; }, seen_.size(), 1500ms);
    for (const auto& line : lines_of(agent)) EXPECT_EQ(line.find(R"("cause":"restart")"), std::string::npos) << line;
  }
  ::unsetenv("WENDRO_TEST_HOLD_RESTART_CONTINUATIONS");
}

// `wendro send` into an agent's session hands the text to the agent as a message: the
// transcript keeps the user's line, and the command prints the reply and ends. An agent busy
// with an earlier message answers that one first: the command waits for its own reply.
TEST_F(AgentTurnLive, TheClientsSendIntoAnAgentsSessionIsAMessageToTheAgent) {
  const auto agent = create("client-send");
  auto from = seen_.size();
  send(agent, "hello");
  auto answered = line_seen(agent, R"("type":"result")", from);
  ASSERT_TRUE(answered);
  const auto session = str(answered->find("session_id"));
  ASSERT_FALSE(session.empty()) << json::to_compact(*answered);

  auto client_send = [&](const std::string& text) {
    platform::ProcessOptions options;
    options.program = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
    options.args = {"send", session, text};
    options.env = platform::Environment::empty();
    options.env.add("HOME", (root_ / "client-home").string());
    options.env.add("XDG_CONFIG_HOME", (root_ / "client-home" / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(port_));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("NO_COLOR", "1");
    options.env.add("PATH", "/usr/bin:/bin");
    return platform::run(options, "", std::chrono::seconds(60));
  };
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "the agent busy with an earlier message" : "the agent idle");
    // Busy, the reply takes its time too: a command that ended with the earlier turn would not
    // find it yet.
    const std::string text = busy ? "while it is busy, slow" : "from the client";
    from = seen_.size();
    if (busy) {
      send(agent, "take your time, be patient");
      ASSERT_TRUE(line_seen(agent, R"("text":"take your time, be patient","type":"wendro_user")", from)) << dump();
    }
    auto ran = client_send(text);
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_FALSE(ran->timed_out) << ran->out << ran->err;
    EXPECT_EQ(ran->status.code, 0) << ran->err;
    // The reply alone: the fake agent echoes the prompt the daemon built around the text.
    EXPECT_TRUE(ran->out.starts_with("echo: ") && ran->out.ends_with(text + "\n")) << ran->out << ran->err;
    EXPECT_EQ(ran->err.find("[server]"), std::string::npos) << ran->err;
    EXPECT_TRUE(line_seen(agent, R"("text":")" + text + R"(","type":"wendro_user")", from)) << dump();
    if (busy) {
      // The earlier turn was still open when the message was recorded.
      const auto lines = lines_of(agent, from);
      auto at = [&](std::string_view needle, std::ptrdiff_t start) {
        return std::find_if(lines.begin() + start, lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }) -
               lines.begin();
      };
      const auto earlier = at("take your time, be patient", 0);
      EXPECT_LT(at(R"("text":")" + text + R"(")", 0), at(R"("type":"result")", earlier)) << dump();
    }
  }
}

TEST_F(AgentTurnLive, LiveLinesStreamAsDeltasAndNeverEnterTheTranscript) {
  const auto agent = create("stream");
  auto from = seen_.size();
  send(agent, "stream");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  std::vector<std::string> deltas;
  for (std::size_t i = from; i < seen_.size(); ++i)
    if (type_of(seen_[i]) == "agent_delta" && str(seen_[i].find("agent_id")) == agent) deltas.push_back(str(seen_[i].find("line")));
  // The two text deltas of one block arrived within one window and went out merged; the
  // streamed tool output went out live too.
  std::string joined;
  for (const auto& d : deltas) joined += d + "\n";
  EXPECT_NE(joined.find(R"("text":"Hello")"), std::string::npos) << joined;
  EXPECT_NE(joined.find("partial tool output"), std::string::npos) << joined;
  EXPECT_EQ(deltas.size(), 2u) << joined;
  // Live lines reach clients before the complete line that follows them.
  std::size_t delta_at = 0, result_at = 0;
  for (std::size_t i = from; i < seen_.size(); ++i) {
    if (type_of(seen_[i]) == "agent_delta") delta_at = i;
    if (type_of(seen_[i]) == "agent_history" && json::to_compact(seen_[i]).find(R"(\"type\":\"result\")") != std::string::npos)
      result_at = i;
  }
  EXPECT_LT(delta_at, result_at);
  // Neither the deltas nor the tool output are stored.
  from = seen_.size();
  client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
  auto history = wait([&](const json::Value& v) { return type_of(v) == "agent_history" && !v.find("append")->as_bool(); }, from);
  ASSERT_TRUE(history);
  const auto stored = json::to_compact(*history->find("entries"));
  EXPECT_EQ(stored.find("stream_event"), std::string::npos);
  EXPECT_EQ(stored.find("wendro_tool_output"), std::string::npos);
  EXPECT_NE(stored.find(R"(\"type\":\"result\")"), std::string::npos);
}

TEST_F(AgentTurnLive, TheProgramKnowsItsAgentAndALostConversationStartsAfresh) {
  const auto agent = create("env");
  auto from = seen_.size();
  send(agent, "env");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  std::string joined;
  for (const auto& l : lines_of(agent, from)) joined += l + "\n";
  EXPECT_NE(joined.find(R"({"name":"WENDRO_AGENT_ID","type":"fake_agent_env","value":")" + agent + "\"}"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"({"name":"ZAPH_AGENT_ID","type":"fake_agent_env","value":")" + agent + "\"}"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"({"name":"WENDRO_AGENT_KIND","type":"fake_agent_env","value":"dedicated"})"), std::string::npos);

  // The agent keeps the program's conversation.
  auto stored_conversation = [&]() -> std::optional<std::string> {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    if (!store) return std::nullopt;
    auto id = db::get_agent_conversation_id(**store, agent);
    return id ? *id : std::nullopt;
  };
  auto first = stored_conversation();
  ASSERT_TRUE(first && first->starts_with("conv-"));

  // A conversation the program no longer knows: the agent starts a fresh one, with the
  // transcript so far in front of the prompt, once.
  request("stop_agent", agent);
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && str(v.find("agent")->find("id")) == agent && str(v.find("agent")->find("session_id")).empty();
  }, from));
  {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    ASSERT_TRUE(store);
    ASSERT_TRUE(db::set_agent_conversation_id(**store, agent, "lost-1", Timestamp::now()));
  }
  from = seen_.size();
  send(agent, "again");
  auto answered = line_seen(agent, R"("result":"echo: <wendro-chat-history>)", from);
  ASSERT_TRUE(answered) << dump();
  std::string retried;
  for (const auto& l : lines_of(agent, from)) retried += l + "\n";
  EXPECT_NE(retried.find(R"(### User\nenv)"), std::string::npos) << retried;
  // The retried program started without resuming.
  std::string last_init;
  for (const auto& l : lines_of(agent, from))
    if (l.find(R"("subtype":"init")") != std::string::npos) last_init = l;
  EXPECT_EQ(last_init.find("--resume"), std::string::npos) << last_init;
  auto second = stored_conversation();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, "lost-1");
}

TEST_F(AgentTurnLive, OpeningAnAgentSendsItsHistoryFromTheCursorOn) {
  const auto agent = create("open");
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));

  from = seen_.size();
  client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
  auto whole = wait([&](const json::Value& v) { return type_of(v) == "agent_history" && !v.find("append")->as_bool(); }, from);
  ASSERT_TRUE(whole);
  EXPECT_GE(whole->find("entries")->as_array().size(), 4u);
  const auto* cursor = whole->find("cursor");
  ASSERT_TRUE(cursor && cursor->is_object());
  // The runtime is there for the next message.
  EXPECT_TRUE(wait([&](const json::Value& v) { return type_of(v) == "agent_updated"; }, from));

  // From the newest entry on there is nothing more.
  from = seen_.size();
  client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"(","since":)" + json::to_compact(*cursor) + "}");
  auto none = wait([&](const json::Value& v) { return type_of(v) == "agent_history" && !v.find("append")->as_bool(); }, from);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->find("entries")->as_array().empty()) << json::to_compact(*none);

  // An agent that does not exist is reported deleted, not an error.
  from = seen_.size();
  client_->send_text(R"({"type":"open_agent","agent_id":"00000000-0000-4000-8000-000000000001"})");
  auto deleted = wait([](const json::Value& v) { return type_of(v) == "agent_deleted" || type_of(v) == "error"; }, from);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(type_of(*deleted), "agent_deleted");

  // A preload gets the same history.
  from = seen_.size();
  client_->send_text(R"({"type":"preload_agent","agent_id":")" + agent + R"("})");
  auto preloaded = wait([&](const json::Value& v) { return type_of(v) == "agent_history" && !v.find("append")->as_bool(); }, from);
  ASSERT_TRUE(preloaded);
  EXPECT_EQ(preloaded->find("entries")->as_array().size(), whole->find("entries")->as_array().size());
}

TEST_F(AgentTurnLive, AStoredAgentsShellCommandRunsInItsFolder) {
  const auto agent = create("shell");
  auto from = seen_.size();
  client_->send_text(R"({"type":"run_agent_shell","agent_id":")" + agent + R"(","command":"pwd","cols":80,"rows":24})");
  std::string output;
  auto exited = wait([&](const json::Value& v) {
    if (type_of(v) == "agent_shell_output" && str(v.find("agent_id")) == agent) output += str(v.find("data"));
    return (type_of(v) == "agent_shell_exited" && str(v.find("agent_id")) == agent) || type_of(v) == "error";
  }, from);
  ASSERT_TRUE(exited) << dump();
  EXPECT_EQ(type_of(*exited), "agent_shell_exited") << json::to_compact(*exited);
  EXPECT_NE(output.find((root_ / "shell").string()), std::string::npos) << output;
}

}  // namespace
}  // namespace wendro::daemon::process_test
