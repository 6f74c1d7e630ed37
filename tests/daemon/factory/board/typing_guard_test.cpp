// Typing into an agent's shell is refused while the factory runs the agent on an unfinished
// item, and allowed once the item is done or for an agent the factory does not run.

#include "daemon/factory/runs/typing_guard.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;

class TypingGuard : public testing::JournalFixture {};

TEST_F(TypingGuard, OnlyAnUnfinishedRunOfTheAgentRefuses) {
  const auto project = saved(folder_project("typing"));
  const std::pair<S, bool> cases[] = {
      {S::Coding, true}, {S::Queued, true}, {S::WaitingOwner, true}, {S::Merged, false}, {S::Failed, false}, {S::Abandoned, false},
  };
  for (const auto& [state, refused] : cases) {
    auto run = run_of(project, "a run");
    run.item.state = state;
    run.item.agent_id = Uuid::v4();
    save(run);
    const auto reason = typing_block_reason(*engine_, *run.item.agent_id);
    EXPECT_EQ(reason, refused ? std::optional<std::string>(kFactoryRunsThisAgent) : std::nullopt) << static_cast<int>(state);
  }
  EXPECT_EQ(typing_block_reason(*engine_, Uuid::v4()), std::nullopt) << "an agent the factory does not run";
}

}  // namespace
}  // namespace wendro::factory
