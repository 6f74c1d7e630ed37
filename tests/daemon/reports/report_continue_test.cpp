// A report continued in a new agent that resumes its run, over a stand-in for the agent engine:
// the refusals in their order, the agent made as the run's account, the report then discussed
// in it, and the user's message sent as its first turn.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/reports/handlers/continue_agent.hpp"
#include "daemon/reports/requests.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Runs the continue handler against a real report store in a fresh file, while starts_ stands in
// for the agent engine. Its two callbacks succeed and record what they were given in created_ and
// sent_, so a test can check both the reply and what reached the engine.
class ReportContinue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    store_ = std::make_shared<ReportStore>(*db, dir_.file("reports"), pool_);
    store_->set_local_node_id(std::nullopt);
    auto sessions = std::make_shared<PostingSessions>();
    // live_ is the one session that counts as running; a report posted from it has a run that has
    // not finished. Any other id is unknown here.
    sessions->find = [this](const Uuid& id) -> std::optional<PostingSession> {
      if (id == live_) return PostingSession{};
      return std::nullopt;
    };
    store_->set_posting_sessions(sessions);
    starts_.create = [this](cm::CreateAgent request) -> asio::awaitable<Result<AgentInfo>> {
      created_.push_back(request);
      AgentInfo info;
      // Every agent made gets the same id, so the sent text and the stored report can be checked
      // against a value known beforehand.
      info.id = agent_id_;
      co_return info;
    };
    starts_.send = [this](Uuid id, std::string text) -> asio::awaitable<Result<void>> {
      sent_.push_back(id.to_string() + ": " + text);
      co_return Result<void>{};
    };
  }
  // Waits for the store's work on the pool to end before the members, the store among them, are
  // destroyed.
  void TearDown() override { pool_.join(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    // A context of its own drives one task to its end. The coroutine refers to out and task on
    // this frame, which is sound because io.run() blocks here until the work is done and out is
    // filled.
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await std::move(task); }, asio::detached);
    io.run();
    return std::move(*out);
  }
  Report post(std::optional<ReportAgent> agent, std::optional<Uuid> session = std::nullopt) {
    // Goes through the posting handler, so the report read back later is a stored one with an id.
    // Without an agent it names no run to continue.
    auto posted = run(post_report(store_, cm::PostReport{.title = "t", .body = "b", .session_id = session, .agent = agent},
                                  ReportSource::Agent));
    EXPECT_TRUE(posted);
    return *posted;
  }
  static ReportAgent run_as(std::optional<std::string> account, AgentProvider provider = AgentProvider::Claude) {
    return ReportAgent{provider, "conv-9", std::nullopt, std::move(account)};
  }
  // Turns the replies into one string to compare: the error's message on a refusal, "created" on
  // success. Anything but a single reply gives a text of its own, so it cannot pass for either.
  std::string cont(const Report& r, std::string text = "what now?", std::optional<std::string> as = std::nullopt) {
    cm::ContinueReportInAgent request{.report_id = r.id, .title = "Follow-up", .settings = {}, .text = std::move(text)};
    request.settings.run_as_user = std::move(as);
    auto replies = run(continue_report_in_agent(store_, &starts_, request));
    if (replies.size() != 1) return "(not one reply)";
    if (const auto* e = replies[0].get<sm::Error>()) return e->message;
    return replies[0].get<sm::AgentCreated>() ? "created" : "(other)";
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{1};
  std::shared_ptr<ReportStore> store_;
  ReportAgentStarts starts_;
  const Uuid live_ = Uuid::v4(), agent_id_ = Uuid::v4();
  std::vector<cm::CreateAgent> created_;
  std::vector<std::string> sent_;
};

TEST_F(ReportContinue, RefusalsInTheirOrder) {
  // This report could be continued, and it is used again below: a refusal must leave it unchanged,
  // or the later "created" would fail.
  const Report fine = post(run_as("alice"));
  EXPECT_EQ(cont(fine, "  "), "type a message to send to the run's session");
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(cont(Report{.id = missing}), "report " + missing.to_string() + " not found");
  EXPECT_EQ(cont(post(std::nullopt)), "this report was not posted from an agent session, so there is no session to continue");
  EXPECT_EQ(cont(post(run_as("alice", AgentProvider::OpenCode))),
            "continuing a run's session works for Claude Code and Codex runs only; this report came from opencode");
  // The account and provider are fine here; the session that posted the report is live_, and that
  // alone causes the refusal.
  EXPECT_EQ(cont(post(run_as("alice"), live_)), "the run that posted this report is still running; continue it after it finishes");
  EXPECT_EQ(cont(post(run_as(std::nullopt))), "the OS account the run used is unknown, so its session cannot be resumed");
  // The root check ignores case, so another spelling of the name does not get past it.
  EXPECT_EQ(cont(post(run_as("ROOT"))),
            "the run ran as root, and agents cannot run as root, so its session cannot be continued in an agent");
  EXPECT_EQ(cont(fine, "go", "bob"), "the run ran as alice, so its session can only be continued as alice, not bob");
  // With no account asked for, the run's own is used. This success also ties the report to an
  // agent, which is why the same call is refused on the next line.
  EXPECT_EQ(cont(fine, "go", std::nullopt), "created");
  EXPECT_EQ(cont(fine), "this report is already discussed in an agent; open that agent instead");
  // One creation for all the calls above: each refusal came before the engine was asked for
  // anything.
  EXPECT_EQ(created_.size(), 1u);
}

TEST_F(ReportContinue, TheNewAgentResumesTheRunAsItsAccount) {
  const Report r = post(run_as("alice", AgentProvider::Codex));
  // The asked account is compared without its outer spaces and case, so " ALICE " matches the
  // stored "alice" and is not refused as another account.
  EXPECT_EQ(cont(r, " what now? ", " ALICE "), "created");
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].run_as_user, "alice") << "the run's account as stored";
  EXPECT_EQ(created_[0].resume_conversation, "conv-9");
  EXPECT_EQ(created_[0].provider, AgentProvider::Codex);
  EXPECT_EQ(created_[0].title, "Follow-up");
  // The blank-text check does not trim what is sent. The recorder adds ": " and the message brings
  // its own leading space, hence the two spaces after the colon.
  EXPECT_EQ(sent_, std::vector<std::string>{agent_id_.to_string() + ":  what now? "}) << "the text as sent";
  // Read back from the store, not taken from the reply: continuing also marks the report read and
  // links it to the new agent.
  auto stored = run(store_->get_report(r.id));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->read);
  EXPECT_EQ(stored->agent_id, agent_id_);
}

// The run's conversation lives on this node, so the agent is pinned here in a cluster, over any
// pin the request asks for; a standalone node sets none (it refuses pins).
TEST_F(ReportContinue, TheNewAgentIsPinnedToThisNodeInACluster) {
  const Uuid here = Uuid::v4(), elsewhere = Uuid::v4();
  struct Case {
    const char* name;
    std::optional<Uuid> this_node;
    std::optional<Uuid> asked;
    // The pin expected in the create request: this_node whenever it is set, otherwise none,
    // whatever was asked.
    std::optional<Uuid> pinned;
  };
  const Case cases[] = {
      {"standalone", std::nullopt, std::nullopt, std::nullopt},
      {"standalone, a pin asked", std::nullopt, elsewhere, std::nullopt},
      {"cluster", here, std::nullopt, here},
      {"cluster, another node asked", here, elsewhere, here},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler gets starts_ by pointer, so changing the node here takes effect on the next call
    // without a new fixture.
    starts_.this_node = c.this_node;
    created_.clear();
    // Each case needs a report of its own, since one already continued would be refused. created_
    // is cleared for a like reason: entry 0 must belong to this case.
    const Report r = post(run_as("alice"));
    // Built by hand because cont() has no parameter for a pin.
    cm::ContinueReportInAgent request{.report_id = r.id, .title = "t", .settings = {}, .text = "go"};
    request.settings.pinned_node_id = c.asked;
    auto replies = run(continue_report_in_agent(store_, &starts_, request));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].get<sm::AgentCreated>());
    ASSERT_EQ(created_.size(), 1u);
    EXPECT_EQ(created_[0].pinned_node_id, c.pinned);
  }
}

}  // namespace
}  // namespace wendro::daemon::reports
