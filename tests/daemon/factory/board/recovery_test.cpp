// After a restart: runs whose agent turn was open are settled once before the first tick; an
// agent whose turn ended lets its waiting runs go on; a step's outcome reaches the owner as a
// notification, and a forge outage shows its own text instead of the raw error.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/runs/recovery.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
using S = FactoryState;

// Stores runs with an open agent turn, lets recover_runs or finish_agent_turn act on them and
// reads the stored runs again. Agent turns are faked: sent messages land in sent_, and the last
// transcript line decides whether a turn was cut off. For ended turns the engine's idle list is
// the link: note_agent_idle fills it, take_idle_agents empties it, and an agent whose run is
// marked in flight comes back when the mark is cleared. The last two tests call apply_step_result
// on local values and need no stored run.
class Recovery : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    FactoryEngine::AgentTurns turns;
    // Takes its arguments by value, so they live in the coroutine's own frame, and reports success
    // at once without a real agent.
    turns.send = [this](Uuid agent, std::string text) -> boost::asio::awaitable<Result<void>> {
      sent_.emplace_back(agent, text);
      co_return Result<void>{};
    };
    // The fixture's transcripts end in a result: a line "open" marks a turn still open.
    turns.cut_off = [](AgentProvider, const std::vector<std::string>& lines) { return lines.back().find("open") != std::string::npos; };
    engine_->bind_agent_turns(std::move(turns));
    project_ = saved(folder_project("recovery"));
  }
  // Leaves a run as a stop in mid-turn would: turn_pending is set, and the agent's transcript ends
  // in the given text. Text containing "open" reads as cut off, other text as finished.
  StoredRun open_turn(S state, const std::string& last_result) {
    auto run = run_of(project_, "interrupted");
    run.item.state = state;
    run.item.agent_id = agent_with_result(last_result);
    run.internal.turn_pending = true;
    save(run);
    return run;
  }
  // Stands for one restart. The context runs until the coroutine is done, and get() rethrows what
  // it threw. The engine stays the same between calls; what was stored decides what a second call
  // does.
  void recover() {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, recover_runs(*engine_), boost::asio::use_future);
    io.run();
    done.get();
  }
  FactoryProject project_;
  std::vector<std::pair<Uuid, std::string>> sent_;
};

TEST_F(Recovery, EachOpenTurnIsSettledOnce) {
  struct Case {
    const char* name;
    S state;
    std::string transcript;
    S after;
    bool pending, resent, resume_sent;
  };
  // A finished turn is just closed. A cut-off working turn stays open and gets the resume message,
  // while a cut-off plan or review goes back to the state before it and starts over with no
  // message.
  const Case cases[] = {
      {"a turn that finished", S::Coding, "all done", S::Coding, false, false, false},
      {"a cut-off working turn", S::Coding, "still open", S::Coding, true, true, true},
      {"a cut-off plan", S::Planning, "still open", S::Queued, false, false, false},
      {"a cut-off review", S::Reviewing, "still open", S::SelfVerify, false, false, false},
  };
  for (const auto& test : cases) {
    sent_.clear();
    auto run = open_turn(test.state, test.transcript);
    // Both values are set so that their clearing can be seen when recovery moves the run to
    // another state.
    run.internal.reviewed_sha = "abc";
    run.item.stage = "lint";
    save(run);
    recover();
    const auto after = stored_run(run.item.id);
    EXPECT_EQ(after.item.state, test.after) << test.name;
    EXPECT_EQ(after.internal.turn_pending, test.pending) << test.name;
    EXPECT_EQ(after.internal.resent, test.resent) << test.name;
    if (test.after != test.state) {
      EXPECT_FALSE(after.internal.reviewed_sha) << test.name;
      EXPECT_FALSE(after.item.stage) << test.name;
    }
    EXPECT_EQ(sent_.size(), test.resume_sent ? 1u : 0u) << test.name;
    if (test.resume_sent) {
      EXPECT_EQ(sent_[0].second, std::string(resume_message())) << test.name;
    }
    // Settled: a second restart sends nothing more.
    sent_.clear();
    // Matters most for the resumed turn, which is still pending: the resent flag is what tells it
    // from one not yet handled.
    recover();
    EXPECT_TRUE(sent_.empty()) << test.name;
    // The rows share one store, so a settled run is taken out of play before the next row's
    // recovery could pick it up.
    auto done = stored_run(run.item.id);
    done.item.state = S::Abandoned;
    save(done);
  }
}

TEST_F(Recovery, ARunWaitingOnAnotherStateIsNotACandidate) {
  // The transcript is that of the cut-off working turn above, so the state is what keeps this run
  // out.
  auto run = open_turn(S::CiWait, "still open");
  recover();
  EXPECT_TRUE(stored_run(run.item.id).internal.turn_pending);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(Recovery, AnEndedTurnLetsTheAgentsWaitingRunsGoOn) {
  auto coding = open_turn(S::Coding, "done");
  auto ci = run_of(project_, "ci");
  ci.item.state = S::CiWait;
  // Both runs wait on the same agent, so the one idle note has to reach the first and pass over
  // the second.
  ci.item.agent_id = coding.item.agent_id;
  ci.internal.turn_pending = true;
  save(ci);
  engine_->note_agent_idle(*coding.item.agent_id);
  for (const auto& agent : engine_->take_idle_agents()) finish_agent_turn(*engine_, agent);
  EXPECT_FALSE(stored_run(coding.item.id).internal.turn_pending);
  EXPECT_TRUE(stored_run(ci.item.id).internal.turn_pending) << "not an agent-working state";
  EXPECT_TRUE(engine_->take_idle_agents().empty());
}

TEST_F(Recovery, AnEndOfTurnWhileTheRunIsMarkedIsLookedAtOnceTheMarkGoes) {
  // A step or an owner's answer holds the mark while it sends a turn and stores the run after:
  // an agent that ends the turn at once must not leave the run waiting for it.
  auto coding = open_turn(S::Coding, "done");
  // Held across the agent's end of turn, as a step would hold it while sending.
  ASSERT_TRUE(engine_->try_mark_inflight(coding.item.id));
  engine_->note_agent_idle(*coding.item.agent_id);
  for (const auto& agent : engine_->take_idle_agents()) finish_agent_turn(*engine_, agent);
  EXPECT_TRUE(stored_run(coding.item.id).internal.turn_pending);
  // Putting the agent straight back on the list would make a loop that drains it spin for as long
  // as the mark is held.
  EXPECT_TRUE(engine_->take_idle_agents().empty()) << "deferred, not looping";
  // Releasing the mark brings the deferred agent back, with no second idle note needed.
  engine_->clear_inflight(coding.item.id);
  const auto again = engine_->take_idle_agents();
  ASSERT_EQ(again, std::vector<Uuid>{*coding.item.agent_id});
  finish_agent_turn(*engine_, again[0]);
  EXPECT_FALSE(stored_run(coding.item.id).internal.turn_pending);
}

TEST_F(Recovery, AStepsOutcomeReachesTheOwner) {
  struct Case {
    StepOutcome outcome;
    std::optional<std::string> notice;
  };
  // An ended run gives a notice when the card goes to Ready or Review and none when it is Done.
  // With an empty detail, Review falls back to a standing text.
  const Case cases[] = {
      {{StepOutcome::Continue{}}, std::nullopt},
      {{StepOutcome::WaitOwner{"check the keys"}}, "Factory needs you: check the keys"},
      {{StepOutcome::End{FactoryColumn::Ready, "split in two"}}, "Factory card split in two"},
      {{StepOutcome::End{FactoryColumn::Review, ""}}, "Factory goal to review: Acceptance checks verified"},
      {{StepOutcome::End{FactoryColumn::Done, "merged elsewhere"}}, std::nullopt},
      {{StepOutcome::Blocked{"no compiler", std::nullopt}}, "Factory is blocked: no compiler"},
  };
  const Timestamp now(1'800'000'000, 0);
  for (const auto& test : cases) {
    // New values for each row, so no detail or outage carries over from the row before.
    FactoryItem item;
    item.state = S::Coding;
    Internal internal;
    std::optional<std::string> notice;
    (void)apply_step_result(item, internal, item.state, item.detail, test.outcome, now, std::nullopt, notice);
    EXPECT_EQ(notice, test.notice);
  }
}

TEST_F(Recovery, AForgeOutageShowsItsTextAndRewritesItAtMostEveryTenMinutes) {
  FactoryItem item;
  item.state = S::CiWait;
  item.detail = "Waiting for CI";
  // The same item and internal pass through all the calls below, because the time of the last try
  // and the detail that was replaced have to carry over.
  Internal internal;
  std::optional<std::string> notice;
  const Result<StepOutcome> timed_out = std::unexpected(Error("timed out after 30 s").context("failed to reach GitHub for checks"));
  EXPECT_TRUE(is_transient_error(timed_out.error()));
  EXPECT_FALSE(is_transient_error(Error("not found").context("HTTP 404")));
  // The status decides, not the wording around it: 502 and 503 count as passing trouble, while
  // 403, 404 and 405 do not.
  EXPECT_TRUE(is_transient_error(Error("HTTP 503 Service Unavailable")));
  // The forge clients' own form of a refused status.
  EXPECT_TRUE(is_transient_error(Error("GitHub GET failed with 502: Bad Gateway")));
  EXPECT_FALSE(is_transient_error(Error("GitHub PUT failed with 405: Merge conflict")));
  // git's words for a forge that answers 5xx on a fetch or push.
  EXPECT_TRUE(is_transient_error(Error("fatal: unable to access 'http://127.0.0.1:1/acme/widget.git/': The requested URL returned error: 502")
                                     .context("could not fetch the repository")));
  EXPECT_FALSE(is_transient_error(Error("fatal: unable to access 'x': The requested URL returned error: 403")));
  const Timestamp t0(1'800'000'000, 0);  // 2027-01-15 08:00 UTC
  const auto forge = std::optional<std::string>("GitHub");
  (void)apply_step_result(item, internal, item.state, item.detail, timed_out, t0, forge, notice);
  const std::string first =
      "Could not reach GitHub, retrying (last tried 2027-01-15 08:00 UTC). This is a temporary connection or service problem; "
      "the note clears once GitHub answers.";
  EXPECT_EQ(item.detail, first);
  (void)apply_step_result(item, internal, item.state, item.detail, timed_out, Timestamp(t0.seconds() + 599, 0), forge, notice);
  EXPECT_EQ(item.detail, first) << "within 600 s the text stays";
  (void)apply_step_result(item, internal, item.state, item.detail, timed_out, Timestamp(t0.seconds() + 600, 0), forge, notice);
  // The limit is inclusive: at 599 s the old text stood, at exactly 600 s it is written anew with
  // the time of this try, 08:10.
  EXPECT_NE(item.detail, first);
  EXPECT_NE(item.detail->find("08:10 UTC"), std::string::npos);
  const auto before = item.detail;
  (void)apply_step_result(item, internal, item.state, before, StepOutcome{StepOutcome::Continue{}}, t0, std::nullopt, notice);
  EXPECT_EQ(item.detail, "Waiting for CI") << "the detail from before the outage is back";

  // A raw forge failure the step left with no streak behind it is cleared.
  item.detail = "failed to reach GitLab for pipelines: reset";
  (void)apply_step_result(item, internal, item.state, item.detail, StepOutcome{StepOutcome::Continue{}}, t0, std::nullopt, notice);
  // No earlier detail was put aside this time, so the field ends up empty instead of going back to
  // an older text.
  EXPECT_FALSE(item.detail);
}

}  // namespace
}  // namespace wendro::factory
