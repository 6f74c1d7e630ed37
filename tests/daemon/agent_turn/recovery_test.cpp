// The turn engine in process, over a session manager and a store of its own, with the fake
// agent as the Claude program and a test clock pacing the retries: a transient failure is
// retried after 10 s and then 30 s, each retry marked in the transcript; a third failure in
// the same turn is only recorded; a usage limit is waited out to its reset (unless a stop, an
// interrupt or a new message ends the wait); an outdated program is updated once and the turn
// sent again; a program that cannot start ends the turn with a failure of kind "cli_missing".

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "daemon/agent/requests.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/agent/turns/recovery.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/session/output/stream.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"

namespace wendro::daemon::agent {
namespace {

using session::testing::fake_agent_path;
using session::testing::wait_until;
using namespace std::chrono_literals;

const std::string kOverloaded =
    R"({"is_error":true,"result":"API Error: 529 {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}","session_id":"conv-x","subtype":"success","type":"result"})";

class AgentEngine : public session::testing::SdkTest {
 protected:
  // A manager whose sessions get the script through the base environment, as the daemon's do.
  void use_script(const std::vector<std::string>& lines, std::string program = fake_agent_path()) {
    session::SessionSettings settings{.db = db_};
    last_script_ = script(lines);
    settings.base_env["FAKE_AGENT_SCRIPT"] = last_script_;
    for (const auto& id : manager_->list_sessions()) kill(*Uuid::parse(id));
    manager_ = std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone", minter_),
                                                Broadcast<json::Value>("events", 64), std::move(settings));
    auto s = std::make_shared<AgentServices>();
    s->db = db_;
    s->sessions = std::shared_ptr<SessionManager>(manager_.get(), [](SessionManager*) {});
    s->blocking = &blocking_;
    s->loop = io_.get_executor();
    // The engine's tasks may outlive the test's frame by a step: what they reach is theirs.
    s->publish = [clock = clock_](const ServerMessage&) { (void)clock; };
    s->agent_idle = [notices = notices_](const server_message::AgentIdle&) { ++*notices; };
    s->program = [program](AgentProvider) { return program; };
    s->clock = clock_.get();
    services_ = s;
  }
  ~AgentEngine() override {
    if (services_) services_->tables->abort_capture(agent_);
  }

  void create_and_send(const std::string& text) {
    db::NewAgent row{.title = "t", .provider = AgentProvider::Claude, .workspace_dir = (tmp_.path() / "agent").string()};
    auto created = db::create_agent(*db_, row);
    ASSERT_TRUE(created) << created.error().to_string();
    agent_ = *Uuid::parse(created->id);
    auto sent = run(handle_send_agent_message(services_, {.agent_id = agent_, .text = text, .linked_notes = {}, .files = {}}));
    ASSERT_TRUE(sent) << sent.error().to_string();
  }
  // The stored lines that hold the text.
  std::size_t stored(std::string_view text) {
    auto lines = db::load_agent_transcript_lines(*db_, agent_.to_string());
    std::size_t n = 0;
    if (lines)
      for (const auto& l : *lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string transcript() {
    auto lines = db::load_agent_transcript_lines(*db_, agent_.to_string());
    std::string all;
    if (lines)
      for (const auto& l : *lines) all += l.substr(0, 300) + "\n";
    return all;
  }
  // Advances the clock once a retry waits on it.
  void advance_to_retry(std::chrono::seconds by) {
    ASSERT_TRUE(wait_until([&] { return clock_->waiters() > 0; })) << transcript();
    const auto due = *clock_->next_deadline() - clock_->now_steady();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(due + 500ms), by);
    boost::asio::post(io_, [this, by] { clock_->advance(by); });
  }

  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::shared_ptr<AgentServices> services_;
  Uuid agent_;
  std::string last_script_;
  std::shared_ptr<std::atomic<int>> notices_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(AgentEngine, ATransientFailureIsRetriedTwiceThenOnlyRecorded) {
  use_script({"#1 out " + kOverloaded, "#2 out " + kOverloaded, "#3 out " + kOverloaded, "#4 reply"});
  create_and_send("go");
  ASSERT_TRUE(wait_until([&] { return stored(R"("recovery":"retry","retry_in_ms":10000)") == 1; })) << transcript();
  advance_to_retry(10s);
  ASSERT_TRUE(wait_until([&] { return stored(R"("retry_in_ms":30000)") == 1; })) << transcript();
  EXPECT_EQ(stored(R"("source":"auto","type":"wendro_retry")"), 1u);
  advance_to_retry(30s);
  // The third failure of the turn gets no recovery: the turn ends there.
  ASSERT_TRUE(wait_until([&] { return stored(R"("kind":"overloaded")") == 3; })) << transcript();
  EXPECT_EQ(stored(R"("source":"auto","type":"wendro_retry")"), 2u);
  EXPECT_EQ(stored(R"("recovery")"), 2u) << transcript();
  // A third retry would first read the store on the pool, then wait on the clock; nothing
  // announces that none was planned, so real time passes for one to show.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clock_->waiters(), 0u);
}

TEST_F(AgentEngine, ARetryThatSucceedsEndsTheTurn) {
  use_script({"#1 out " + kOverloaded, "#2 reply"});
  create_and_send("go");
  ASSERT_TRUE(wait_until([&] { return stored(R"("retry_in_ms":10000)") == 1; })) << transcript();
  advance_to_retry(10s);
  ASSERT_TRUE(wait_until([&] { return stored(R"("is_error":false)") == 1; })) << transcript();
  EXPECT_EQ(stored("wendro_failure"), 1u);
}

TEST_F(AgentEngine, AProgramThatCannotStartEndsTheTurnAsMissing) {
  use_script({}, (tmp_.path() / "no-such-agent").string());
  create_and_send("go");
  ASSERT_TRUE(wait_until([&] { return stored(R"("kind":"cli_missing")") == 1; })) << transcript();
}

// Output that overflowed the ring before the capture could read it is gone: the transcript names
// the loss once per gap, and the reply after it is still captured.
TEST_F(AgentEngine, OutputTheCaptureLostIsNamedInTheTranscript) {
  use_script({"~go out {\"type\":\"assistant\",\"message\":{\"content\":[]}}", "~go sleep 3000", "~go reply"});
  create_and_send("go");
  ASSERT_TRUE(wait_until([&] { return stored(R"("type":"assistant")") == 1; })) << transcript();
  auto row = db::load_agent(*db_, agent_.to_string());
  ASSERT_TRUE(row && *row && (*row)->session_id);
  auto session = manager_->find_session(*Uuid::parse(*(*row)->session_id));
  ASSERT_TRUE(session);
  // Published on the capture's own loop, so it cannot read in between: a ring of four frames
  // overflows four times over and drops frames it never took.
  std::promise<void> published;
  boost::asio::post(io_, [&] {
    {
      std::lock_guard lock(session->output().ring->mutex);
      session->output().ring->ring.max_frames = 4;
    }
    for (int i = 0; i < 40; ++i)
      session::publish_output_chunk(session->output(),
                                    R"({"event":{"delta":{"text":"x","type":"text_delta"},"index":0,"type":"content_block_delta"},"type":"stream_event"})");
    published.set_value();
  });
  published.get_future().wait();
  ASSERT_TRUE(wait_until([&] { return stored(R"(output frames; the reply may be missing parts.","type":"stderr"})") == 1; }))
      << transcript();
  EXPECT_TRUE(wait_until([&] { return stored(R"("type":"result")") == 1; })) << transcript();
  EXPECT_EQ(stored("stream_event"), 0u);
}

// A Claude usage-limit result that names its reset `in_s` seconds from now.
std::string usage_limit_line(int in_s) {
  const auto reset = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + in_s;
  return R"({"is_error":true,"rate_limit_info":{"resetsAt":)" + std::to_string(reset) +
         R"(,"status":"rejected"},"result":"Claude AI usage limit reached","session_id":"conv-x","subtype":"success","type":"result"})";
}

TEST_F(AgentEngine, AUsageLimitIsWaitedOutThenTheAgentIsToldToContinue) {
  use_script({"#1 out " + usage_limit_line(120), "#2 reply"});
  create_and_send("go");
  ASSERT_TRUE(wait_until([&] { return stored(R"("recovery":"wait_for_reset")") == 1; })) << transcript();
  EXPECT_TRUE(recovery_wait_pending(*services_, agent_));
  ASSERT_TRUE(wait_until([&] { return clock_->waiters() > 0; }));
  // The reset plus a minute, within the second the line took to arrive.
  const auto due = std::chrono::duration_cast<std::chrono::seconds>(*clock_->next_deadline() - clock_->now_steady());
  EXPECT_GE(due.count(), 178);
  EXPECT_LE(due.count(), 180);
  boost::asio::post(io_, [this, due] { clock_->advance(due + 1s); });
  ASSERT_TRUE(wait_until([&] { return stored("echo: The usage limit has reset. Continue where you left off.") == 2; }))
      << transcript();
  EXPECT_EQ(stored(R"("cause":"limit_reset","type":"wendro_continue")"), 1u);
  EXPECT_FALSE(recovery_wait_pending(*services_, agent_));
}

// A stop, an interrupt or a new message ends the wait: no marker, no prompt.
TEST_F(AgentEngine, AUsageLimitWaitEndsWithAStopAnInterruptOrANewMessage) {
  for (const std::string how : {"stop", "interrupt", "message"}) {
    SCOPED_TRACE(how);
    use_script({"~go out " + usage_limit_line(120), "* reply"});
    create_and_send("go");
    ASSERT_TRUE(wait_until([&] { return recovery_wait_pending(*services_, agent_); })) << transcript();
    if (how == "stop") ASSERT_TRUE(run(stop_agent_reply(services_, agent_)));
    else if (how == "interrupt") ASSERT_TRUE(run(interrupt_agent_turn(services_, agent_)));
    else ASSERT_TRUE(run(handle_send_agent_message(services_, {.agent_id = agent_, .text = "next", .linked_notes = {}, .files = {}})));
    EXPECT_FALSE(recovery_wait_pending(*services_, agent_));
    ASSERT_TRUE(wait_until([&] { return clock_->waiters() == 0; }));
    if (how == "message") ASSERT_TRUE(wait_until([&] { return stored("echo: ") == 2; })) << transcript();
    else ASSERT_TRUE(wait_until([&] { return stored("The response was stopped.") == 1; })) << transcript();
    // A continuation despite the end would be written from the pool after the wait: nothing
    // announces that none comes, so real time passes for one to show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stored("wendro_continue"), 0u) << transcript();
    services_->tables->abort_capture(agent_);
  }
}

// The update runs the program's own updater, then the turn goes again in a fresh process; an
// updater that fails closes the turn with its error and plans nothing more.
TEST_F(AgentEngine, AnOutdatedProgramIsUpdatedOnceThenTheTurnIsSentAgain) {
  const std::string outdated =
      R"({"is_error":true,"result":"API Error: this model requires a newer version of Claude Code","session_id":"conv-x","subtype":"success","type":"result"})";
  for (const bool updater_works : {true, false}) {
    SCOPED_TRACE(updater_works);
    const auto log = tmp_.path() / ("update-log-" + std::to_string(updater_works));
    const auto updated = script({"* reply"});
    use_script({"* out " + outdated});
    ::setenv("FAKE_AGENT_UPDATE_LOG", log.c_str(), 1);
    ::setenv("FAKE_AGENT_UPDATE_EXIT", updater_works ? "0" : "3", 1);
    // The update installs the fixed program: its script replaces the failing one.
    ::setenv("FAKE_AGENT_UPDATE_INSTALL", (updated + ":" + last_script_).c_str(), 1);
    notices_->store(0);
    create_and_send("go");
    if (updater_works) {
      ASSERT_TRUE(wait_until([&] { return stored(R"("is_error":false)") == 1; })) << transcript();
      EXPECT_EQ(stored(R"("source":"auto","type":"wendro_retry")"), 1u);
    } else {
      ASSERT_TRUE(wait_until([&] { return stored("failed (exit code: 3): update failed") == 1; })) << transcript();
      EXPECT_EQ(stored("wendro_retry"), 0u);
    }
    EXPECT_EQ(stored(R"("recovery":"update_cli")"), 1u) << transcript();
    // Either way the turn is over, and its user is told.
    EXPECT_TRUE(wait_until([&] { return notices_->load() >= 1; }));
    std::ifstream in(log);
    std::string ran((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(ran, "update\n");
    services_->tables->abort_capture(agent_);
  }
  ::unsetenv("FAKE_AGENT_UPDATE_LOG");
  ::unsetenv("FAKE_AGENT_UPDATE_EXIT");
  ::unsetenv("FAKE_AGENT_UPDATE_INSTALL");
}

}  // namespace
}  // namespace wendro::daemon::agent
