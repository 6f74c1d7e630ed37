#pragma once
// An employee's backlog duty: the Backlog cards of its project it may rewrite into buildable
// briefs (refine) and move to Ready (promote), as its brief lists them.

#include <map>
#include <string>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::factory {

inline constexpr std::size_t kBacklogBodyChars = 1200;

// Live, free Backlog cards of the project that the duty's label filters keep, by rank then
// creation; none without a duty.
std::vector<FactoryCard> backlog_duty_cards(const std::vector<FactoryCard>& cards, const Uuid& project_id, const RosterEmployee& employee);
std::vector<FactoryCard> backlog_duty_cards(const std::vector<FactoryCard>& cards, const std::vector<Uuid>& project_ids,
                                            const RosterEmployee& employee);
// The projects whose Backlog the employee's duty covers: a project team's own project, or the
// account's live projects of an organisation employee's repositories.
Result<std::vector<Uuid>> duty_projects(const FactoryEngine& engine, const CompanyScope& scope, const RosterEmployee& employee);

struct BacklogEntry {
  std::string id;  // the first 8 characters
  std::string title;
  std::vector<std::string> labels;
  std::string body;  // at most 1,200 characters and "..."
  std::vector<std::string> waits_on;
};
// "Waits on" texts of a card: for each dependency, in order, that is still open on the board (a
// card there, not removed, not Done), its short id (8 characters), one blank and its title.
std::vector<std::string> first_open_dependency(const std::vector<Uuid>& depends_on, const std::vector<FactoryCard>& cards);
std::vector<BacklogEntry> backlog_entries(const std::vector<FactoryCard>& listed, const std::vector<FactoryCard>& board);

// The card's title once refined or moved to Ready; why not otherwise (nothing is stored).
Result<std::string> refine_backlog_card(const FactoryEngine& engine, const Uuid& project_id, const RosterEmployee& employee,
                                        std::string_view reference, const std::optional<std::string>& title,
                                        const std::optional<std::string>& body, const std::vector<std::string>& add_labels);
Result<std::string> promote_backlog_card(const FactoryEngine& engine, const Uuid& project_id, const RosterEmployee& employee,
                                         std::string_view reference);
// The same over the Backlog of several projects (an organisation employee's repositories).
Result<std::string> refine_backlog_card(const FactoryEngine& engine, const Uuid& company_id, const std::vector<Uuid>& project_ids,
                                        const RosterEmployee& employee, std::string_view reference,
                                        const std::optional<std::string>& title, const std::optional<std::string>& body,
                                        const std::vector<std::string>& add_labels);
Result<std::string> promote_backlog_card(const FactoryEngine& engine, const Uuid& company_id, const std::vector<Uuid>& project_ids,
                                         const RosterEmployee& employee, std::string_view reference);

}  // namespace wendro::factory
