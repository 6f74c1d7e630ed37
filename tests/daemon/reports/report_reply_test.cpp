// A reply typed into the live terminal that posted a report, over stand-ins for the node's
// sessions: the refusals in their order, the typed text, the audit entry and the read mark.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/reports/handlers/reply.hpp"
#include "daemon/reports/requests.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Replaces the session hooks a reply goes through with lambdas that read the fixture's fields, so
// a test steers each check by changing a field and calling `reply` again. Reports are posted
// through the real store, and `run` drives a coroutine on its own event loop until it ends. Typed
// text and audit calls are collected in vectors, which shows both that a refusal typed nothing and
// that a success typed exactly once.
class ReportReply : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    store_ = std::make_shared<ReportStore>(*db, dir_.file("reports"), pool_);
    store_->set_local_node_id(std::nullopt);
    sessions_.reply_live_enabled = [this] { return flag_; };
    // Its error text ends up after the colon in the refusal for a session that is gone, so the
    // test sees the cause passed on.
    sessions_.live = [this](const Uuid& id) -> Result<void> {
      if (id != session_ || gone_) return failf("session {} not found", id.to_string());
      return {};
    };
    sessions_.terminal = [this](Uuid) -> asio::awaitable<Result<LiveTerminal>> { co_return terminal_; };
    sessions_.type_and_submit = [this](Uuid id, std::string text) -> asio::awaitable<Result<void>> {
      typed_.push_back(id.to_string() + ": " + text);
      co_return Result<void>{};
    };
    sessions_.audit = [this](const Uuid& session, const Uuid&) { audited_.push_back(session.to_string()); };
  }
  void TearDown() override { pool_.join(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    // The captured locals outlive the coroutine because `io.run()` returns only once it has ended;
    // `out` is optional since the result exists only then.
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await std::move(task); }, asio::detached);
    io.run();
    return std::move(*out);
  }
  // The source is `Agent` even when no provider is given, so the refusal for a report without an
  // agent rests on the missing `agent` field, not on the source.
  Report post(std::optional<AgentProvider> provider, bool with_session = true) {
    cm::PostReport p{.title = "Build broke", .body = "b", .level = ReportLevel::Error};
    if (with_session) p.session_id = session_;
    if (provider) p.agent = ReportAgent{*provider, "conv-1", std::nullopt, std::nullopt};
    auto posted = run(post_report(store_, std::move(p), ReportSource::Agent));
    EXPECT_TRUE(posted) << posted.error().to_string();
    return *posted;
  }
  // Gives the refusal text, or nullopt when the reply was typed. The report id must come back in
  // both cases; the session id is checked only on success.
  std::optional<std::string> reply(const Report& r, std::string text = "  go on  ") {
    cm::ReplyToReportInSession request{r.id, std::move(text), std::nullopt};
    auto result = run(reply_to_report_in_session(store_, sessions_, request));
    EXPECT_EQ(result.report_id, r.id);
    if (!result.error) {
      EXPECT_EQ(result.session_id, session_);
    }
    return result.error;
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{1};
  std::shared_ptr<ReportStore> store_;
  ReportSessions sessions_;
  const Uuid session_ = Uuid::v4();
  bool flag_ = true, gone_ = false;
  // These defaults let a reply through. The hook copies the value at each call, so a change counts
  // for the next reply.
  LiveTerminal terminal_{.awaiting_input = false, .agent_running = true};
  std::vector<std::string> typed_, audited_;
};

// The first case uses an id that was never stored: the flag's text comes back, so the flag is
// checked before the report is looked up. Each later case breaks one condition and leaves the
// others good, which is why flag, session and terminal are put back in between.
TEST_F(ReportReply, RefusalsInTheirOrder) {
  const Report claude = post(AgentProvider::Claude);
  flag_ = false;
  EXPECT_EQ(reply(Report{.id = Uuid::v4()}), "replying into a live session is turned off (release flag reports.reply_live)");
  flag_ = true;
  EXPECT_EQ(reply(claude, " \n "), "type a reply to send to the session");
  EXPECT_EQ(reply(post(AgentProvider::Claude, false)), "this report names no session to reply to");
  gone_ = true;
  EXPECT_EQ(reply(claude), "the session that posted this report is no longer running on its node: session " +
                               session_.to_string() + " not found");
  gone_ = false;
  EXPECT_EQ(reply(post(std::nullopt)), "this report was not posted from an agent session, so there is no session to reply to");
  EXPECT_EQ(reply(post(AgentProvider::OpenCode)),
            "replying into a live session works for Claude Code and Codex only; this report came from opencode");
  terminal_.awaiting_input = true;
  EXPECT_EQ(reply(claude), "the agent in that terminal is waiting for an answer; answer it there first");
  terminal_ = LiveTerminal{.awaiting_input = false, .agent_running = false};
  EXPECT_EQ(reply(post(AgentProvider::Codex)),
            "codex no longer runs in the terminal that posted this report, so the reply was not typed into its shell");
  EXPECT_TRUE(typed_.empty());
  EXPECT_TRUE(audited_.empty());
}

TEST_F(ReportReply, ATypedReplyIsAuditedAndMarksTheReportRead) {
  const Report r = post(AgentProvider::Codex);
  EXPECT_FALSE(r.read);
  EXPECT_EQ(reply(r), std::nullopt);
  EXPECT_EQ(typed_, std::vector<std::string>{session_.to_string() + ": go on"});
  EXPECT_EQ(audited_, std::vector<std::string>{session_.to_string()});
  // `r` is a copy from before the reply, so the read mark has to be fetched from the store.
  auto stored = run(store_->get_report(r.id));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->read);
  // A node without the sessions wired answers as turned off.
  auto replies = run(handle_report_request(store_, ClientMessage::make(cm::ReplyToReportInSession{r.id, "x", std::nullopt})));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].get<sm::ReportReplyResult>());
  EXPECT_EQ(replies[0].get<sm::ReportReplyResult>()->error,
            "replying into a live session is turned off (release flag reports.reply_live)");
}

}  // namespace
}  // namespace wendro::daemon::reports
