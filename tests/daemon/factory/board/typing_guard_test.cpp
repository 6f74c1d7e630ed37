// Typing into an agent's shell is refused for a company employee's agent and while the factory
// runs the agent on an unfinished item, and allowed once the item is done or for an agent the
// factory does not run.

#include "daemon/db/factory/company.hpp"
#include "daemon/factory/runs/typing_guard.hpp"
#include "protocol/company/state.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"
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

TEST_F(TypingGuard, ACompanyEmployeesAgentIsRefusedWhateverItsRuns) {
  const Uuid employee_agent = Uuid::v4(), other_agent = Uuid::v4();
  CompanyState state;
  state.employees["dev"].agent_id = employee_agent;
  state.employees["idle"];  // no agent yet
  ASSERT_TRUE(db::save_company_state(*db_, "acct-1", json::to_compact(rec::to_value(state))));
  ASSERT_TRUE(db::save_company_state(*db_, "acct-2", "not a state"));  // names no agent

  const auto project = saved(folder_project("company"));
  auto run = run_of(project, "a finished run");
  run.item.state = S::Merged;
  run.item.agent_id = employee_agent;
  save(run);
  EXPECT_EQ(typing_block_reason(*engine_, employee_agent), std::optional<std::string>(kCompanyEmployeesAgent));
  EXPECT_EQ(typing_block_reason(*engine_, other_agent), std::nullopt);
}

}  // namespace
}  // namespace wendro::factory
