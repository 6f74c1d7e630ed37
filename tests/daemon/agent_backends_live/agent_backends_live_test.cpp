// Durable agents of the other three providers on a real daemon: Codex through its app-server,
// OpenCode through its server (the fake agent's server dialects stand in for both) and the
// built-in OpenRouter agent against the fake service. Each turn stores the provider's own lines
// and ends with the reply-ready notice, the next message continues the conversation, and a
// server that stalls, sends half a line or closes in the middle of an event ends the turn with
// a failure line, after which the agent takes the next message. The OpenRouter key never
// reaches the daemon's log or the transcript.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/process_group.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"agent backends test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
const std::string kOpenRouter = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_openrouter";
// A distinctive value, because the last test searches the daemon's log and the transcript for it.
const std::string kKey = "sk-or-test-7f3c9a1e5b";

// A missing field and one that is not a string both read as empty, so the lookups below need no
// checks of their own.
std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }
// Moves on by one character after each hit, so overlapping matches would be counted too.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the fake service, a daemon configured to use it, and one client connection for each test.
// Received messages pile up in seen_. A test notes seen_.size() before it acts and searches from
// there, so that lines of an earlier turn cannot satisfy a later check.
class AgentBackendsLive : public DaemonProcess {
 protected:
  // The order matters: the service has to report its port before the configuration can name it,
  // and the configuration and environment must be complete before the daemon starts.
  void SetUp() override {
    DaemonProcess::SetUp();
    // With the debug level on, the search for the key covers the most detailed log.
    log_filter_ = "debug";
    agent_log_ = root_ / "agent-log";
    router_log_ = root_ / "router-log";
    script_ = root_ / "agent-script";
    // Each line pairs a word with one action, and a word's actions stand in the order they are to
    // run. The tests trigger them by sending the word as the message text.
    std::ofstream(script_) << "~approve approve\n~approve reply\n"
                              "~wait wait_interrupt\n"
                              "~cstall hang\n"
                              "~chalf outn {\"method\":\"item/compl\n~chalf exit 0\n"
                              "~cclose outn {\"method\":\"turn/completed\",\"params\":{\"tu\n~cclose exit 1\n"
                              "~cexit exit 3\n"
                              "~intr busy\n~intr wait_abort\n"
                              "~ostall busy\n~ostall hang\n"
                              "~ohalf busy\n~ohalf raw data: {\"type\":\"session.sta\n~ohalf close\n"
                              "~oclose busy\n~oclose raw data: {\"properties\":{},\"type\":\"x\"}\n~oclose close\n"
                              "~ask busy\n~ask ask\n~ask reply\n";
    std::ofstream router_script(root_ / "router-script");
    // "rhalf" sends a finished event whose JSON is cut off, while "rclose" sends one good event
    // and then half of another. The two must end differently: the first as invalid data, the
    // second with the partial text.
    router_script << "~rate status 429 {\"error\":{\"message\":\"slow down\"}}\n"
                     "~gateway status 502   bad gateway  \n"
                     "~tool tool read_file {\"path\":\"notes.txt\"}\n"
                     "~rstall chunk data: {\"choices\":[{\"delta\":{\"content\":\"par\n~rstall hang\n"
                     "~rhalf chunk data: {\"choices\":[{\"del\\n\\n\n~rhalf close\n"
                     "~rclose chunk data: {\"choices\":[{\"delta\":{\"content\":\"partial\"}}]}\\n\\ndata: {\"cho\n~rclose close\n";
    // Closed here so that the whole script is on disk before the service is started.
    router_script.close();
    const auto port_file = root_ / "router-port";
    ::setenv("FAKE_OPENROUTER_KEY", kKey.c_str(), 1);
    // The key is put in the environment just before this, as the service needs it to tell good
    // requests from bad ones.
    router_ = test_support::start_isolated({.program = kOpenRouter,
                                            .argv = {"fake_openrouter", port_file.string(), router_log_.string(), (root_ / "router-script").string()},
                                            .env = test_support::environment_with({}),
                                            .stderr_file = root_ / "router-stderr"});
    // The service writes its port to this file, so its appearance is the sign that the port is
    // known.
    ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(port_file); }, 20s, "the fake service's port"));
    std::string port = slurp(port_file);
    while (!port.empty() && port.back() == '\n') port.pop_back();
    // Appended to the configuration the base class made. The base URL ends in a slash on purpose
    // of the test: the request path checked later must still have a single one.
    std::ofstream(config_, std::ios::app) << "\n[agents.codex]\nbin = \"" << kAgent << "\"\n[agents.opencode]\nbin = \"" << kAgent
                                          << "\"\n[env]\nOPENROUTER_API_KEY = \"" << kKey << "\"\nOPENROUTER_BASE_URL = \"http://127.0.0.1:"
                                          << port << "/api/v1/\"\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("FAKE_AGENT_LOG", agent_log_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    ::setenv("CLAUDECODE", "1", 1);
    // A child process takes its environment when it starts, so the variables above have to be set
    // by now. CLAUDECODE is among them so that a test can see it withheld from the agent.
    daemon_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
  }
  // The variables belong to the test process itself and would otherwise reach the tests that run
  // after this one.
  void TearDown() override {
    for (const char* name : {"FAKE_AGENT_SCRIPT", "FAKE_AGENT_LOG", "WENDRO_TEST_AGENTS_AS_DAEMON", "CLAUDECODE", "FAKE_OPENROUTER_KEY"})
      ::unsetenv(name);
    client_.reset();
    DaemonProcess::TearDown();
    // router_ is still 0 when SetUp stopped before the service was started.
    if (router_ > 0) test_support::end_group(router_);
  }

  // Returns the first matching message from position `from` on, reading more from the connection
  // until the limit is up. Everything read is kept in seen_, including what does not match, so a
  // later call can still find it. Text that is not JSON is dropped.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 30s) {
    // The end is fixed once, so a steady flow of other messages cannot prolong the wait.
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (want(seen_[i])) return seen_[i];
      // What has been searched is not searched again; the next round starts at the first new
      // message.
      from = seen_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = client_->next_text(left))
        if (auto v = json::parse(*text)) seen_.push_back(std::move(*v));
    }
  }
  // Collects the transcript lines from messages already received and does not read the connection.
  // Call it after a wait, or the lines of the turn may not be there yet.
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
  std::string joined(const std::string& agent, std::size_t from = 0) {
    std::string out;
    for (const auto& l : lines_of(agent, from)) out += l + "\n";
    return out;
  }
  // Waits for a transcript line of this agent that contains the text. It checks single lines, so a
  // text spread over two lines is not found.
  bool line_seen(const std::string& agent, std::string_view text, std::size_t from = 0, std::chrono::milliseconds limit = 30s) {
    return wait(
               [&](const json::Value& v) {
                 if (type_of(v) != "agent_history" || str(v.find("agent")->find("id")) != agent) return false;
                 for (const auto& e : v.find("entries")->as_array())
                   if (str(e.find("line")).find(text) != std::string::npos) return true;
                 return false;
               },
               from, limit)
        .has_value();
  }
  // The notice must name this agent and carry this exact detail; another idle notice of the same
  // agent does not count.
  bool idle_seen(const std::string& agent, std::size_t from) {
    return wait([&](const json::Value& v) {
             return type_of(v) == "agent_idle" && str(v.find("agent_id")) == agent && str(v.find("detail")) == "Reply is ready";
           }, from).has_value();
  }
  // Returns the new agent's id, or an empty string after recording a failure. `extra` is raw JSON
  // that begins with a comma.
  std::string create(const std::string& provider, const std::string& folder, const std::string& extra = "") {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"create_agent","title":"t","provider":")" + provider +
                       R"(","workspace_kind":"dedicated","workspace_dir":")" + (root_ / folder).string() + "\"" + extra +
                       R"(,"attachments":[]})");
    // An error ends the wait as well, so a refused creation fails at once with the daemon's
    // message and not after 30 seconds.
    auto created = wait([](const json::Value& v) { return type_of(v) == "agent_created" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(created && type_of(*created) == "agent_created") << (created ? json::to_compact(*created) : "nothing");
    return created && created->find("agent") ? str(created->find("agent")->find("id")) : std::string();
  }
  // The text is pasted into the JSON without escaping, so it may hold no quotes or backslashes.
  void send(const std::string& agent, const std::string& text) {
    client_->send_text(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text +
                       R"(","linked_notes":[],"files":[]})");
  }
  void request(const std::string& type, const std::string& agent) {
    client_->send_text(R"({"type":")" + type + R"(","agent_id":")" + agent + R"("})");
  }
  // Reads the file anew on each call, which is what lets the polling checks see it grow.
  std::string agent_log() const { return slurp(agent_log_); }
  std::string router_log() const { return slurp(router_log_); }
  // The next message gets an answer: the agent survived whatever came before.
  void expect_next_answered(const std::string& agent, std::string_view answer_mark) {
    // Taken before sending, so an answer from before this message does not count.
    auto from = seen_.size();
    send(agent, "next");
    EXPECT_TRUE(line_seen(agent, answer_mark, from)) << joined(agent, from) << slurp(stderr_of(0)).substr(0, 20000);
  }

  std::filesystem::path script_, agent_log_, router_log_;
  std::unique_ptr<WsClient> client_;
  // Messages are only added, never removed, so a position noted earlier stays valid.
  std::vector<json::Value> seen_;
  pid_t daemon_ = 0, router_ = 0;
};

// Each turn gets its own app-server process, whose request ids start at 1 again. The agent's log
// is shared by all of them and keeps growing, so later checks count or look for lines that only
// the later turn writes.
TEST_F(AgentBackendsLive, CodexTurnsRunThroughTheAppServer) {
  const auto agent = create("codex", "c1");
  ASSERT_FALSE(agent.empty());
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"turn.completed")", from)) << joined(agent, from) << slurp(stderr_of(0));
  EXPECT_TRUE(idle_seen(agent, from));
  const auto lines = joined(agent, from);
  EXPECT_NE(lines.find(R"("type":"thread.started")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("type":"agent_message")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("type":"rate_limits")"), std::string::npos) << lines;
  auto log = agent_log();
  EXPECT_NE(log.find("argv app-server --stdio"), std::string::npos) << log;
  // The requests in their order, ids 1 to 4.
  auto at = log.find("request 1 initialize");
  // Each search starts where the last one matched, so finding all four proves their order.
  // "initialized" is a notification and carries no id.
  for (const char* next : {"request - initialized", "request 2 thread/start", "request 3 turn/start", "request 4 account/rateLimits/read"}) {
    ASSERT_NE(at, std::string::npos) << log;
    auto found = log.find(next, at);
    EXPECT_NE(found, std::string::npos) << next << "\n" << log;
    at = found;
  }
  EXPECT_NE(log.find("env WENDRO_AGENT_KIND=dedicated"), std::string::npos) << log;

  // The next message resumes the thread; an approval request is declined.
  from = seen_.size();
  send(agent, "approve");
  ASSERT_TRUE(line_seen(agent, R"("type":"turn.completed")", from)) << joined(agent, from);
  log = agent_log();
  // The same second request that was thread/start in the first turn is now thread/resume.
  EXPECT_NE(log.find("request 2 thread/resume"), std::string::npos) << log;
  EXPECT_NE(log.find("approval decline"), std::string::npos) << log;

  // An interrupt writes turn/interrupt; the turn ends as the server reports it.
  from = seen_.size();
  send(agent, "wait");
  // The third child has its turn once it answered the rate-limit request.
  ASSERT_TRUE(test_support::eventually([&] { return count(agent_log(), "request 4 account/rateLimits/read") == 3; }, 20s,
                                       "the third turn"));
  request("interrupt_agent", agent);
  EXPECT_TRUE(line_seen(agent, R"("interrupted":true,"type":"turn.completed")", from)) << joined(agent, from) << agent_log();
  // Number 5 follows the four requests every turn begins with.
  EXPECT_NE(agent_log().find("request 5 turn/interrupt turn-1"), std::string::npos) << agent_log();
  expect_next_answered(agent, R"("type":"turn.completed")");
}

TEST_F(AgentBackendsLive, ACodexThreadIsResumedOnlyInTheFolderItRanIn) {
  // The thread ran here, the folder's name written in other letter case: accepted.
  std::filesystem::create_directories(root_ / "c2");
  // The spaces around the thread id are trimmed, as the stored marker checked below shows.
  const auto agent = create("codex", "c2", R"(,"resume_conversation":" thread-upper1 ")");
  ASSERT_FALSE(agent.empty());
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"turn.completed")", from)) << joined(agent, from);
  // Both requests have id 2, so they went over separate connections: the thread is read to check
  // its folder, then resumed for the turn.
  EXPECT_NE(agent_log().find("request 2 thread/read"), std::string::npos) << agent_log();
  EXPECT_NE(agent_log().find("request 2 thread/resume"), std::string::npos) << agent_log();
  // Searched from the very first message, because the marker may be stored before the prompt is
  // sent.
  EXPECT_NE(joined(agent).find(R"({"at":0,"conversation_id":"thread-upper1","type":"wendro_tui"})"), std::string::npos) << joined(agent);

  struct Refused {
    const char* provider;
    const char* conversation;
    std::string error;
  };
  std::filesystem::create_directories(root_ / "c3");
  // The error names the resolved folder, which differs from root_ if the temporary folder is
  // reached through a link.
  const auto folder = std::filesystem::weakly_canonical(root_ / "c3").string();
  // The last case depends on the agent made above, which already holds thread-upper1.
  const Refused cases[] = {
      {"codex", "thread-elsewhere", "Codex thread thread-elsewhere ran in /elsewhere, not in " + folder},
      {"codex", "gone-thread", "Codex has no thread gone-thread"},
      {"codex", "a.b", "a.b is not a session id"},
      {"opencode", "ses_1", "only Claude Code sessions and Codex threads can be resumed into an agent"},
      {"codex", "thread-upper1", "another agent already continues this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conversation);
    from = seen_.size();
    client_->send_text(R"({"type":"create_agent","title":"t","provider":")" + std::string(c.provider) +
                       R"(","workspace_kind":"dedicated","workspace_dir":")" + (root_ / "c3").string() +
                       R"(","resume_conversation":")" + c.conversation + R"(","attachments":[]})");
    // Waiting for a creation too lets a wrongly accepted case fail on its missing message without
    // using up the time limit.
    auto refused = wait([](const json::Value& v) { return type_of(v) == "error" || type_of(v) == "agent_created"; }, from);
    ASSERT_TRUE(refused);
    EXPECT_EQ(str(refused->find("message")), c.error) << json::to_compact(*refused);
  }
  // Nothing half made stayed behind.
  from = seen_.size();
  client_->send_text(R"({"type":"list_agents"})");
  auto list = wait([](const json::Value& v) { return type_of(v) == "agent_list"; }, from);
  ASSERT_TRUE(list);
  // The one agent is the first, accepted one; the five refused requests added none.
  EXPECT_EQ(list->find("agents")->as_array().size(), 1u);
}

// The server is started with a password made for it, and the turn's end is recorded as a
// wendro_result line.
TEST_F(AgentBackendsLive, OpencodeTurnsRunThroughTheServer) {
  const auto agent = create("opencode", "o1");
  ASSERT_FALSE(agent.empty());
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_result")", from)) << joined(agent, from) << slurp(stderr_of(0));
  EXPECT_TRUE(idle_seen(agent, from));
  const auto lines = joined(agent, from);
  EXPECT_NE(lines.find(R"("type":"text")"), std::string::npos) << lines;
  EXPECT_NE(lines.find("echo: "), std::string::npos) << lines;
  auto log = agent_log();
  // Port 0 has the system choose a free port, and the address keeps the server on this machine.
  EXPECT_NE(log.find("argv serve --port 0 --hostname 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("user opencode password 64-hex"), std::string::npos) << log;
  // SetUp set CLAUDECODE for the daemon, so "unset" means the daemon removed it before starting
  // the server.
  EXPECT_NE(log.find("claudecode unset"), std::string::npos) << log;
  // No request came without the right password.
  EXPECT_EQ(log.find("unauthorized"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(POST /session {"permission":[{"action":"deny","pattern":"*","permission":"question"},)"
                     R"({"action":"deny","pattern":"*","permission":"plan_enter"},{"action":"deny","pattern":"*","permission":"plan_exit"}]})"),
            std::string::npos)
      << log;

  // The next message looks the session up again; a permission request is rejected.
  from = seen_.size();
  send(agent, "ask");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_result")", from)) << joined(agent, from);
  log = agent_log();
  // The session made in the first turn is fetched by its id and used again.
  EXPECT_NE(log.find("GET /session/ses_"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(/reply {"reply":"reject"})"), std::string::npos) << log;

  // An interrupt once the server reported the session busy is sent as an abort.
  from = seen_.size();
  send(agent, "intr");
  // The prompt reaches the log before the daemon has necessarily read the server's busy event, so
  // a short pause follows before the interrupt.
  ASSERT_TRUE(test_support::eventually([&] { return agent_log().find("intr") != std::string::npos; }, 20s, "the prompt"));
  std::this_thread::sleep_for(300ms);
  request("interrupt_agent", agent);
  EXPECT_TRUE(line_seen(agent, R"("interrupted":true)", from)) << joined(agent, from) << agent_log();
  EXPECT_NE(agent_log().find("/abort"), std::string::npos) << agent_log();
  expect_next_answered(agent, R"("type":"wendro_result")");
}

// Each case breaks one turn and then sends "next", which must be answered normally. A stalled
// server never ends its turn, so there the test stops the agent.
TEST_F(AgentBackendsLive, ServersThatStallSendHalfALineOrCloseMidEventEndTheTurnWithAFailure) {
  struct Case {
    const char* provider;
    const char* text;
    bool stop;  // the server stalls: the user stops the turn
    const char* failure;
    const char* answer;  // what the next message's answer shows
  };
  // Losing the stream is not reported alike. An app-server that exits early yields a fixed
  // message, and a cut JSON event from OpenRouter is invalid data. When OpenRouter closes after a
  // good event, the text received so far, "partial", becomes the summary.
  const Case cases[] = {
      {"codex", "cstall", true, R"({"error":{"message":"The response was stopped."},"type":"turn.failed"})", R"("type":"turn.completed")"},
      {"codex", "chalf", false, "Codex app-server stopped before completing the turn", R"("type":"turn.completed")"},
      {"codex", "cclose", false, "Codex app-server stopped before completing the turn", R"("type":"turn.completed")"},
      {"codex", "cexit", false, R"("type":"wendro_result")", R"("type":"turn.completed")"},
      {"opencode", "ostall", true, "The response was stopped.", R"("success":true)"},
      {"opencode", "ohalf", false, "opencode closed its event stream before the turn ended", R"("success":true)"},
      {"opencode", "oclose", false, "opencode closed its event stream before the turn ended", R"("success":true)"},
      {"openrouter", "rstall", true, "The response was stopped.", R"("success":true)"},
      {"openrouter", "rhalf", false, "invalid OpenRouter SSE data", R"("success":true)"},
      {"openrouter", "rclose", false, R"("summary":"partial")", R"("success":true)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.text);
    // A new agent and folder per case, bad1 to bad10, so that no case inherits the state of
    // another.
    const auto agent = create(c.provider, "bad" + std::to_string(++n));
    auto from = seen_.size();
    send(agent, c.text);
    if (c.stop) {
      ASSERT_TRUE(test_support::eventually([&] {
        // The word lands in the agent's or the service's log, depending on the provider. Each case
        // has its own word, so an earlier case cannot match.
        return agent_log().find(c.text) != std::string::npos || router_log().find(c.text) != std::string::npos;
      }, 20s, "the stalled turn"));
      // The log shows that the request arrived; the pause leaves time for the turn to reach the
      // stall.
      std::this_thread::sleep_for(300ms);
      request("stop_agent", agent);
    }
    EXPECT_TRUE(line_seen(agent, c.failure, from, 60s)) << joined(agent, from) << slurp(stderr_of(0)).substr(0, 20000);
    expect_next_answered(agent, c.answer);
  }
}

// Three agents' worth of behaviour would hide in one log, so the checks on request bodies are
// placed right after the turn that wrote them.
TEST_F(AgentBackendsLive, OpenrouterTurnsStreamFromTheServiceAndKeepTheKeySecret) {
  const auto agent = create("openrouter", "r1", R"(,"effort":"high")");
  ASSERT_FALSE(agent.empty());
  // The workspace folder is made when the agent is created. Written earlier, the file would have
  // no folder to go into.
  std::ofstream(root_ / "r1" / "notes.txt") << "the notes";
  auto from = seen_.size();
  send(agent, "hello");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_result")", from)) << joined(agent, from) << slurp(stderr_of(0));
  EXPECT_TRUE(idle_seen(agent, from));
  auto lines = joined(agent, from);
  EXPECT_NE(lines.find(R"({"type":"step_start"})"), std::string::npos) << lines;
  // The two-byte é must arrive whole in a single text line.
  EXPECT_NE(lines.find(R"({"part":{"text":"é"},"type":"text"})"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("type":"reasoning")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("input":60)"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("success":true,"summary":"écho: )"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"openrouter_key":{"limit_remaining":null,"usage":0.25},"type":"wendro_usage"})"), std::string::npos) << lines;
  auto log = router_log();
  EXPECT_EQ(log.find("auth=bad"), std::string::npos) << log;
  // The base URL's closing slash was not doubled.
  EXPECT_NE(log.find("request POST /api/v1/chat/completions auth=ok"), std::string::npos) << log;
  // No model was given at creation, so this is the default one.
  EXPECT_NE(log.find(R"("model":"openrouter/auto")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("reasoning":{"effort":"high"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("stream":true,"tool_choice":"auto")"), std::string::npos) << log;

  // The second request carries the whole history; a tool call reads a workspace file.
  from = seen_.size();
  send(agent, "tool");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_result")", from)) << joined(agent, from);
  lines = joined(agent, from);
  // The tool's output is the content of notes.txt, so the file was really read from the agent's
  // workspace.
  EXPECT_NE(lines.find(R"("output":"the notes","status":"completed")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("summary":"done")"), std::string::npos) << lines;
  log = router_log();
  EXPECT_NE(log.rfind("écho: "), std::string::npos);
  EXPECT_GT(log.rfind("écho: "), log.find("body ")) << "the first answer is sent back as history";

  // Refused requests: the status and the service's own message.
  from = seen_.size();
  send(agent, "rate");
  // For a JSON error body only the message inside it is shown.
  EXPECT_TRUE(line_seen(agent, "OpenRouter HTTP 429: slow down", from)) << joined(agent, from);
  from = seen_.size();
  send(agent, "gateway");
  // This body is plain text with spaces around it. The quote right after "gateway" proves that
  // they were trimmed.
  EXPECT_TRUE(line_seen(agent, "OpenRouter HTTP 502: bad gateway\"", from)) << joined(agent, from);

  // A plan-mode agent is offered the reading tools only.
  const auto planner = create("openrouter", "r2", R"(,"permission_mode":"plan")");
  from = seen_.size();
  send(planner, "hello");
  ASSERT_TRUE(line_seen(planner, R"("type":"wendro_result")", from)) << joined(planner, from);
  log = router_log();
  // The last body is the planner's. Searching the whole log would also cover the other agent's
  // requests, which are not limited to plan mode.
  const auto last_body = log.substr(log.rfind("body "));
  EXPECT_NE(last_body.find(R"("name":"read_file")"), std::string::npos) << last_body.substr(0, 400);
  EXPECT_EQ(last_body.find(R"("name":"write_file")"), std::string::npos);
  EXPECT_EQ(last_body.find(R"("name":"run_command")"), std::string::npos);

  // The key appears nowhere the daemon writes: not in its (debug) log, not in the transcript.
  const auto daemon_log = slurp(stderr_of(0));
  // Shows that the log was read and does cover this provider; in an empty log the missing key
  // would prove nothing.
  EXPECT_NE(daemon_log.find("openrouter"), std::string::npos);
  EXPECT_EQ(daemon_log.find(kKey), std::string::npos);
  for (const auto& l : lines_of(agent)) EXPECT_EQ(l.find(kKey), std::string::npos) << l;
}

}  // namespace
}  // namespace wendro::daemon::process_test
