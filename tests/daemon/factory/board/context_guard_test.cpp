// The pass before a run's own work while its agent's turn runs: a usage-limit wait holds the
// run and its hour, and a conversation past its soft size goes through a written hand-off into
// a fresh one, the held-back turn coming after the hand-off.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/runs/context_watch.hpp"
#include "daemon/factory/stages/context_guard.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
using S = FactoryState;

class ContextGuard : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    FactoryEngine::AgentTurns turns;
    turns.send = [this](Uuid, std::string text) -> boost::asio::awaitable<Result<void>> {
      sent_.push_back(text);
      co_return Result<void>{};
    };
    turns.interrupt = [this](Uuid) -> boost::asio::awaitable<Result<void>> {
      ++interrupts_;
      co_return Result<void>{};
    };
    // As the agent layer does, a fresh start drops the agent's conversation.
    turns.start_fresh = [this](Uuid agent) -> boost::asio::awaitable<Result<void>> {
      ++fresh_starts_;
      co_return db::clear_agent_conversation_id(*db_, agent.to_string(), Timestamp::now());
    };
    turns.waits_for_usage_reset = [this](const Uuid&) { return waiting_; };
    engine_->bind_agent_turns(std::move(turns));
    project_ = saved(folder_project("guard"));
  }
  StoredRun coding_run() {
    auto run = run_of(project_, "grow");
    run.item.state = S::Coding;
    run.item.agent_id = agent_with_result("working");
    run.internal.turn_pending = true;
    return run;
  }
  void transcript_line(const Uuid& agent, const std::string& line) {
    AgentTranscriptEntry e{Uuid::v4(), Timestamp::now(), line};
    ASSERT_TRUE(db::insert_agent_transcript_entry(*db_, agent.to_string(), e));
  }
  // The run set up in a clone of this account, its target's rules read from the project's mirror.
  void set_up_place(StoredRun& run) {
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    run.internal.run_as = me->pw_name;
    run.internal.default_branch = "main";
    run.item.branch = "factory/grow";
    const std::filesystem::path work = dir_.path() / "work", mirror = folder_mirror_path(engine_->factory_dir(), project_.id);
    const std::string git = "git -c user.name=t -c user.email=t@t -C " + work.string();
    ASSERT_EQ(std::system(("mkdir -p " + work.string() + " && " + git + " init -q -b main && " + git + " commit -q --allow-empty -m init && git init -q --bare " +
                           mirror.string() + " && " + git + " push -q " + mirror.string() + " main")
                              .c_str()),
              0);
  }
  Result<std::string> prepare(const StoredRun& run, std::string text) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, compose_item_turn(std::move(text), *engine_, run.item, run.internal, *run.item.agent_id), boost::asio::use_future);
    io.run();
    return done.get();
  }
  std::optional<StepOutcome> guard(StoredRun& run) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, guard_agent_turn(*engine_, run.item, run.internal), boost::asio::use_future);
    io.run();
    auto r = done.get();
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(std::nullopt);
  }
  FactoryProject project_;
  std::vector<std::string> sent_;
  int interrupts_ = 0, fresh_starts_ = 0;
  bool waiting_ = false;
};

TEST_F(ContextGuard, AnAgentWaitingForItsUsageLimitHoldsTheRunAndItsHour) {
  auto run = coding_run();
  run.internal.turn_sent_at = Timestamp(Timestamp::now().seconds() - 7200, 0);
  waiting_ = true;
  ASSERT_TRUE(guard(run));
  EXPECT_EQ(run.item.detail, std::string(kUsageLimitText));
  EXPECT_GT(run.internal.turn_sent_at->seconds(), Timestamp::now().seconds() - 60) << "the turn's hour starts again";
  waiting_ = false;
  EXPECT_FALSE(guard(run));
  EXPECT_FALSE(run.item.detail);
}

TEST_F(ContextGuard, AConversationPastItsSoftSizeHandsOffAndGoesOnFresh) {
  auto run = coding_run();
  transcript_line(*run.item.agent_id, R"({"type":"wendro_user","text":"Fix it."})");
  transcript_line(*run.item.agent_id,
                  R"({"type":"assistant","message":{"id":"m1","content":[],"usage":{"input_tokens":200000,"output_tokens":1}}})");
  run.internal.fix_trigger = FixTrigger::Review;
  // The running turn is interrupted for the hand-off.
  ASSERT_TRUE(guard(run));
  EXPECT_EQ(interrupts_, 1);
  EXPECT_EQ(run.internal.context.checkpoint, (Checkpoint{Checkpoint::Interrupted{}}));
  EXPECT_TRUE(run.internal.context.notified);
  EXPECT_EQ(run.item.context.tokens, 200001u);
  // Once it stopped, the agent is asked for its hand-off.
  run.internal.turn_pending = false;
  ASSERT_TRUE(guard(run));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], kHandoffRequest);
  EXPECT_EQ(run.internal.context.checkpoint, (Checkpoint{Checkpoint::Writing{std::nullopt}}));
  // Its answer starts the fresh conversation, whose first turn restates the task (the card and
  // the engineer's rules for the run's clone) in front of the hand-off.
  set_up_place(run);
  transcript_line(*run.item.agent_id, R"({"type":"result","result":"Goal: a.c says good"})");
  run.internal.turn_pending = false;
  ASSERT_TRUE(guard(run));
  EXPECT_EQ(fresh_starts_, 1);
  ASSERT_EQ(sent_.size(), 2u);
  // With goals on, the goal section of the card's brief comes first.
  EXPECT_NE(sent_[1].find("\n\nYou are the factory's engineer. This task continues in a new conversation, so here it is again.\n\n"
                          "Task: grow\n\n"),
            std::string::npos)
      << sent_[1];
  EXPECT_NE(sent_[1].find("on the branch `factory/grow`"), std::string::npos) << sent_[1];
  EXPECT_NE(sent_[1].find("\n\n---\n\nThis task continues in a fresh conversation"), std::string::npos) << sent_[1];
  EXPECT_NE(sent_[1].find("Goal: a.c says good\n\n---\n\nContinue the task where you left off."), std::string::npos) << sent_[1];
  EXPECT_FALSE(run.internal.context.checkpoint);
  EXPECT_EQ(run.internal.context.refreshes_used, 1u);
  EXPECT_EQ(run.item.context.refreshes, 1u);
  EXPECT_EQ(run.item.context.tokens, 0u);
  EXPECT_EQ(run.internal.fix_trigger, FixTrigger::Review);
  EXPECT_TRUE(run.internal.turn_pending);
}

TEST_F(ContextGuard, OnlyAnAgentWithoutAConversationHasItsTaskRestated) {
  auto run = coding_run();
  EXPECT_EQ(prepare(run, "Go.").value_or("(failed)"), "Go.") << "its conversation has started";
  ASSERT_TRUE(db::clear_agent_conversation_id(*db_, run.item.agent_id->to_string(), Timestamp::now()));
  auto unplaced = prepare(run, "Go.");
  ASSERT_FALSE(unplaced);
  EXPECT_EQ(unplaced.error().to_string(), "the item was never set up");
  set_up_place(run);
  run.item.branch.reset();
  auto unbranched = prepare(run, "Go.");
  ASSERT_FALSE(unbranched);
  EXPECT_EQ(unbranched.error().to_string(), "the item has no branch yet");
  run.item.branch = "factory/grow";
  auto restated = prepare(run, "Go.");
  ASSERT_TRUE(restated) << restated.error().to_string();
  EXPECT_NE(restated->find("\n\nYou are the factory's engineer."), std::string::npos) << *restated;
  EXPECT_TRUE(restated->ends_with("\n\n---\n\nGo.")) << *restated;
  // An agent that keeps its history in its transcript never starts afresh.
  db::NewAgent n;
  n.title = "factory worker";
  n.workspace_dir = "/w";
  n.provider = AgentProvider::OpenRouter;
  auto created = db::create_agent(*db_, n);
  ASSERT_TRUE(created);
  run.item.agent_id = Uuid::parse(created->id).value();
  EXPECT_EQ(prepare(run, "Go.").value_or("(failed)"), "Go.");
}

TEST_F(ContextGuard, ARestatedTaskCarriesTheCardsHistoryGoalAndEvidenceRules) {
  auto run = coding_run();
  set_up_place(run);
  flags_.insert("factory.evidence");
  run.internal.capture_tools = {"vhs"};
  FactoryCard card = stored(run.item.card_id);
  card.acceptance = {{Uuid::v4(), "a.c says good", std::nullopt}};
  ASSERT_TRUE(update_card(*engine_, card, true, true, std::nullopt));
  ASSERT_TRUE(add_card_comment(*engine_, card.id, "keep it short", FactoryEntryAuthor{FactoryEntryAuthor::Owner{}}, std::nullopt));
  ASSERT_TRUE(db::clear_agent_conversation_id(*db_, run.item.agent_id->to_string(), Timestamp::now()));

  auto restated = prepare(run, "Go.");
  ASSERT_TRUE(restated) << restated.error().to_string();
  // The history first, then the goal's section, then the restatement and the turn.
  const std::size_t history = restated->find("History of this card:"), said = restated->find("keep it short"),
                    goal = restated->find("Acceptance checks of the goal"), header = restated->find("You are the factory's engineer.");
  ASSERT_EQ(history, 0u) << *restated;
  EXPECT_LT(history, said);
  EXPECT_LT(said, goal);
  EXPECT_LT(goal, header);
  EXPECT_NE(restated->find("- a.c says good"), std::string::npos) << *restated;
  const std::size_t rules = restated->find("Rules:\n"), evidence = restated->find("\n\nEvidence for review:"),
                    tools = restated->find("Capture tools on this machine: vhs."), end = restated->find("\n\n---\n\nGo.");
  EXPECT_LT(header, rules);
  EXPECT_LT(rules, evidence) << "the evidence rules follow the engineer's rules";
  EXPECT_LT(evidence, tools);
  EXPECT_LT(tools, end);
  EXPECT_TRUE(restated->ends_with("\n\n---\n\nGo.")) << *restated;
  // The ledger lines the goal's journal reads; no colleagues without a company roster.
  const std::size_t ledger = restated->find("Ledger lines: besides the lines the rules name");
  EXPECT_LT(goal, ledger);
  EXPECT_LT(ledger, header);
  EXPECT_EQ(restated->find("Colleagues:"), std::string::npos) << *restated;
  // The folder team's members who work in this project, as the roster names them; a name a
  // `Message:` line cannot carry is not offered.
  LocalTeam team;
  team.id = folder_team_id();
  team.roster =
      "[[employee]]\nid = \"ada\"\nname = \"Ada\"\nrole = \"roles/ada.md\"\n\n[[employee]]\nid = \"bo\"\nrole = "
      "\"roles/bo.md\"\n\n[[employee]]\nid = \"cy\"\nname = \"Cy Dee\"\nrole = \"roles/cy.md\"\n\n[[employee]]\nid = "
      "\"di\"\nrole = \"roles/di.md\"\nrepos = [\"elsewhere\"]\n";
  team.roles = {{"roles/ada.md", "a"}, {"roles/bo.md", "b"}, {"roles/cy.md", "c"}, {"roles/di.md", "d"}};
  ASSERT_TRUE(db::save_local_team(*db_, rec::to_value(team)));
  auto with_team = prepare(run, "Go.");
  ASSERT_TRUE(with_team) << with_team.error().to_string();
  EXPECT_NE(with_team->find("Colleagues: Ada, bo."), std::string::npos) << *with_team;

  // A goal's verifier is never asked for evidence.
  run.internal.verify = true;
  auto verifying = prepare(run, "Go.");
  ASSERT_TRUE(verifying) << verifying.error().to_string();
  EXPECT_EQ(verifying->find("Evidence for review:"), std::string::npos) << *verifying;

  // A card that is gone leaves the run's own title, with no details.
  run.internal.verify = false;
  flags_.erase("factory.evidence");
  flags_.erase("factory.card_journal");
  flags_.erase("factory.goals");
  run.item.card_id = Uuid::v4();
  run.item.title = "the run's own title";
  auto orphan = prepare(run, "Go.");
  ASSERT_TRUE(orphan) << orphan.error().to_string();
  EXPECT_TRUE(orphan->starts_with("You are the factory's engineer. This task continues in a new conversation, so here it is again.\n\n"
                                  "Task: the run's own title\n\nRules:"))
      << *orphan;
}

TEST_F(ContextGuard, ATurnToAGoneAgentIsRefused) {
  auto run = coding_run();
  const Uuid gone = Uuid::v4();
  run.item.agent_id = gone;
  auto refused = prepare(run, "Go.");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "agent " + gone.to_string() + " not found");
}

}  // namespace
}  // namespace wendro::factory
