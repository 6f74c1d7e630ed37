#pragma once
// What the accepted actions of an employee's reply do: board messages, the owner's
// notifications and questions, memory notes, sleep, tasks filed on the board of the project
// (a project team) or of the named repository (an organisation), and an organisation's
// proposals of new repositories.
// A failure reaches the employee as a notice in its next brief and never stops the next action.

#include <optional>
#include <string>
#include <vector>

#include "daemon/factory/company/action_block.hpp"
#include "daemon/factory/company/state.hpp"

namespace wendro::factory {

struct ActionContext {
  const FactoryEngine& engine;
  Uuid company_id;
  CompanyScope scope;
  const RosterEmployee& employee;
  const std::vector<RosterEmployee>& roster;
  LoadedCompany& company;
  std::uint8_t hops = 1;
  std::optional<Uuid> about;
  bool owner_asked = false;
  const FactoryProject* project = nullptr;  // the folder project of a project scope; none for an organisation
  Timestamp now;
};

void apply_company_action(ActionContext& ctx, const Action& action);

// The card of a task on the project's board: in Ready when it starts at once, else in Backlog
// labelled "proposed". Its id. With checklists and goals on, a task naming a `goal` (its id or
// a prefix) is filed inside that open goal, and a task without one whose title is that of an
// open top-level card is not filed again: that card's id is returned.
Result<Uuid> file_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                               const CompanyProposal& proposal, const std::optional<std::string>& goal, bool start);
// The proposal's Backlog card moves to the end of Ready, or a new card is filed in Ready; the
// proposal is then started with its card. A failure is queued as a notice of its author.
bool start_company_task(const FactoryEngine& engine, const FactoryProject& project, const RosterEmployee& employee,
                        CompanyState& state, CompanyProposal& proposal, const std::optional<std::string>& goal = std::nullopt);

}  // namespace wendro::factory
