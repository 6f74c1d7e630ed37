// The turn engine in process, over a session manager and a store of its own, with the fake
// agent as the Claude program and a test clock pacing the retries: a transient failure is
// retried after 10 s and then 30 s, each retry marked in the transcript; a third failure in
// the same turn is only recorded; a program that cannot start ends the turn with a failure of
// kind "cli_missing".

#include <gtest/gtest.h>

#include "daemon/agent/agent_requests.hpp"
#include "daemon/agent/agent_services.hpp"
#include "daemon/db/agents/agents.hpp"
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
    settings.base_env["FAKE_AGENT_SCRIPT"] = script(lines);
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

}  // namespace
}  // namespace wendro::daemon::agent
