// The first turn of a run's agent: the card's history and brief, the kept brief, what the
// owner's rules say about this kind of work, then the evidence instructions.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/stages/first_turn.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

class FirstTurnText : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    flags_.clear();  // no journal or goals: the brief alone
    FactoryEngine::AgentTurns turns;
    turns.create = [this](FactoryEngine::AgentTurns::NewAgent spec) -> boost::asio::awaitable<Result<Uuid>> {
      titles_.push_back(spec.title);
      co_return agent_with_result("");
    };
    turns.send = [this](Uuid, std::string text) -> boost::asio::awaitable<Result<void>> {
      sent_.push_back(std::move(text));
      co_return Result<void>{};
    };
    engine_->bind_agent_turns(std::move(turns));
  }
  std::string first_turn(const std::optional<std::string>& instructions) {
    RepoConfig rules;
    rules.instructions = instructions;
    return first_turn_of(run_of(saved(folder_project("first")), "Add a.c"), rules);
  }
  std::string first_turn_of(StoredRun run, const RepoConfig& rules, FirstTurn kept = FirstTurn{"the plan brief", "the code brief", true}) {
    run.internal.first_turn = std::move(kept);
    const RunPlace at = place();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, send_first_turn(*engine_, run.item, run.internal, rules, at), boost::asio::use_future);
    io.run();
    auto outcome = done.get();
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return sent_.empty() ? std::string() : sent_.back();
  }
  // The last steps of a run's start, once its clone stands (no set-up command, no evidence).
  Result<StepOutcome> finish_start(StoredRun& run) {
    const RunPlace at = place();
    RepoConfig rules;
    rules.setup.clear();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, finish_run_start(*engine_, run.item, run.internal, rules, at, std::nullopt),
                                      boost::asio::use_future);
    io.run();
    return done.get();
  }
  RunPlace place() const { return RunPlace{"someone", dir_.path() / "clone", "origin/main", "origin/main"}; }
  std::vector<std::string> sent_;
  std::vector<std::string> titles_;
};

TEST_F(FirstTurnText, TheOwnersInstructionsForThisKindOfWorkFollowTheBrief) {
  EXPECT_EQ(first_turn("  Use pnpm, never npm.\n"),
            "the code brief\n\nRepository instructions for this kind of work (from the owner):\nUse pnpm, never npm.");
  EXPECT_EQ(first_turn(" \n"), "the code brief") << "blank instructions add nothing";
  EXPECT_EQ(first_turn(std::nullopt), "the code brief");
  EXPECT_EQ(titles_.back(), "Factory: Add a.c") << "the run's agent is named by its run";
}

TEST_F(FirstTurnText, TheCardsHistoryAndBriefOpenItAndTheEvidenceInstructionsCloseIt) {
  flags_ = {"factory.card_journal", "factory.goals", "factory.evidence"};
  auto run = run_of(saved(folder_project("first")), "Add a.c");
  run.internal.capture_tools = {"vhs"};
  ASSERT_TRUE(add_card_comment(*engine_, run.item.card_id, "keep it short", FactoryEntryAuthor{FactoryEntryAuthor::Owner{}}, std::nullopt));
  RepoConfig rules;
  rules.instructions = "Use pnpm.";
  const std::string text = first_turn_of(run, rules);
  const std::size_t history = text.find("History of this card:"), said = text.find("keep it short"),
                    ledger = text.find("\n\nLedger lines: besides the lines the rules name"),
                    kept = text.find("\n\nthe code brief\n\nRepository instructions for this kind of work (from the owner):\nUse "
                                     "pnpm.\n\nEvidence for review: "),
                    tools = text.find("Capture tools on this machine: vhs.");
  EXPECT_EQ(history, 0u) << text;
  EXPECT_LT(said, ledger) << text;
  EXPECT_LT(ledger, kept) << text;
  EXPECT_LT(kept, tools) << text;
  EXPECT_NE(tools, std::string::npos) << text;

  // No evidence instructions where the evidence stage does not run, nor for a goal's verifier.
  struct Case {
    std::string label;
    bool verify;
  };
  for (const Case& c : {Case{"docs", false}, Case{"", true}}) {
    auto quiet = run_of(saved(folder_project("quiet")), "Fix the docs");
    if (!c.label.empty()) {
      FactoryCard card = stored(quiet.item.card_id);
      card.labels = {c.label};
      ASSERT_TRUE(update_card(*engine_, card, true, true, std::nullopt));
    }
    quiet.internal.verify = c.verify;
    const std::string sent = first_turn_of(quiet, RepoConfig{});
    EXPECT_EQ(sent.find("Evidence for review:"), std::string::npos) << c.label << c.verify << sent;
    EXPECT_TRUE(sent.ends_with("\n\nthe code brief")) << sent;
  }
}

// The run starts from the task it was queued with (the owner's note on the last attempt
// included), and a card deleted since it was queued is no error.
TEST_F(FirstTurnText, ARunStartsFromItsQueuedTaskEvenWhenItsCardIsGone) {
  for (const bool deleted : {false, true}) {
    sent_.clear();
    const FactoryProject project = saved(folder_project(deleted ? "gone" : "kept"));
    FactoryCard made = card(project, "Add b.c", FactoryColumn::Ready);
    made.note = "use the other header";
    ASSERT_TRUE(update_card(*engine_, made, true, true, std::nullopt));
    auto id = start_run(*engine_, stored(made.id), project, std::nullopt, std::nullopt, Internal{}, std::nullopt);
    ASSERT_TRUE(id) << id.error().to_string();
    StoredRun run = stored_run(*id);
    if (deleted) {
      FactoryCard gone = stored(made.id);
      gone.removed = true;
      ASSERT_TRUE(update_card(*engine_, gone, true, true, std::nullopt));
    }
    auto outcome = finish_start(run);
    ASSERT_TRUE(outcome) << deleted << " " << outcome.error().to_string();
    const auto* moved = std::get_if<StepOutcome::SetState>(&outcome->v);
    ASSERT_NE(moved, nullptr) << deleted << " " << outcome->v.index();
    EXPECT_EQ(moved->state, FactoryState::Coding) << deleted;
    ASSERT_FALSE(sent_.empty());
    EXPECT_TRUE(sent_.back().starts_with("You are the factory's engineer.")) << deleted << sent_.back();
    EXPECT_NE(sent_.back().find("The owner's note on the last attempt: use the other header"), std::string::npos) << sent_.back();
    EXPECT_FALSE(run.internal.first_turn) << "the kept briefs went out";
  }
}

// A run kept waiting (in triage) across an upgrade holds a first turn written whole, with the
// card's history, its brief and the evidence instructions already in it: it goes out as it was
// kept, with only the owner's instructions after it.
TEST_F(FirstTurnText, AFirstTurnKeptWholeByAnEarlierVersionIsNotGivenItsFrameTwice) {
  flags_ = {"factory.card_journal", "factory.goals", "factory.evidence"};
  auto run = run_of(saved(folder_project("kept")), "Add a.c");
  run.internal.capture_tools = {"vhs"};
  ASSERT_TRUE(add_card_comment(*engine_, run.item.card_id, "keep it short", FactoryEntryAuthor{FactoryEntryAuthor::Owner{}}, std::nullopt));
  const std::string whole = "History of this card: keep it short\n\nthe code brief\n\nEvidence for review: as before";
  auto kept = rec::read_text<Internal>(fmt::format(R"({{"first_turn":{{"plan":"the plan","code":{}}}}})", rec::to_json(whole)));
  ASSERT_TRUE(kept && kept->first_turn) << (kept ? "" : kept.error().message());
  EXPECT_FALSE(kept->first_turn->briefs_only);
  RepoConfig rules;
  rules.instructions = "Use pnpm.";
  EXPECT_EQ(first_turn_of(run, rules, *kept->first_turn),
            whole + "\n\nRepository instructions for this kind of work (from the owner):\nUse pnpm.");
}

}  // namespace
}  // namespace wendro::factory
