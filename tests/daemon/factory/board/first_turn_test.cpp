// The first turn of a run's agent: the kept brief, then what the owner's rules say about this
// kind of work.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/stages/first_turn.hpp"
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
    turns.create = [this](FactoryEngine::AgentTurns::NewAgent) -> boost::asio::awaitable<Result<Uuid>> {
      co_return agent_with_result("");
    };
    turns.send = [this](Uuid, std::string text) -> boost::asio::awaitable<Result<void>> {
      sent_.push_back(std::move(text));
      co_return Result<void>{};
    };
    engine_->bind_agent_turns(std::move(turns));
  }
  std::string first_turn(const std::optional<std::string>& instructions) {
    auto run = run_of(saved(folder_project("first")), "Add a.c");
    run.internal.first_turn = FirstTurn{"the plan brief", "the code brief"};
    RepoConfig rules;
    rules.instructions = instructions;
    const RunPlace place{"someone", dir_.path() / "clone", "origin/main", "origin/main"};
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, send_first_turn(*engine_, run.item, run.internal, rules, place), boost::asio::use_future);
    io.run();
    auto outcome = done.get();
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return sent_.empty() ? std::string() : sent_.back();
  }
  std::vector<std::string> sent_;
};

TEST_F(FirstTurnText, TheOwnersInstructionsForThisKindOfWorkFollowTheBrief) {
  EXPECT_EQ(first_turn("  Use pnpm, never npm.\n"),
            "the code brief\n\nRepository instructions for this kind of work (from the owner):\nUse pnpm, never npm.");
  EXPECT_EQ(first_turn(" \n"), "the code brief") << "blank instructions add nothing";
  EXPECT_EQ(first_turn(std::nullopt), "the code brief");
}

}  // namespace
}  // namespace wendro::factory
