#pragma once
// Cards that propose a new project: the open one already filed for a repository, a new one
// waiting in the backlog for the owner's approval, and the one filed when an agent finds that
// its card belongs in a repository that has no project.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

// The first card of the project, not removed and not done, that proposes `repo` (any letter case).
std::optional<FactoryCard> find_open_proposal(const std::vector<FactoryCard>& cards, const Uuid& project_id, std::string_view repo);

// "New project {repo}" in the backlog, labelled "proposed", without a place yet (empty rank).
FactoryCard new_proposal_card(const FactoryProject& project, FactoryProjectProposal proposal, FactoryCardAuthor author,
                              std::string body, Timestamp now);

// The proposal to move the card to `repo`, filed by the planner on the card's project.
FactoryCard other_repository_proposal(const FactoryProject& project, std::string_view repo, const Uuid& card_id, Timestamp now);

}  // namespace wendro::factory
