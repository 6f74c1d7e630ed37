/*
 * Builds and finds the cards that stand for a project not yet created. Nothing is stored here: the
 * search works on the list it is given, and the builders return a card for the caller to save.
 */
#include "daemon/factory/cards/proposal_cards.hpp"

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::factory {

// Removed and done proposals are passed over, so they do not hide the lack of an open one. The
// result is a copy, independent of `cards`.
std::optional<FactoryCard> find_open_proposal(const std::vector<FactoryCard>& cards, const Uuid& project_id, std::string_view repo) {
  for (const auto& card : cards)
    if (!card.removed && card.project_id == project_id && card.column != FactoryColumn::Done && card.proposal &&
        text::iequals_ascii(card.proposal->repo, repo))
      return card;
  return std::nullopt;
}

FactoryCard new_proposal_card(const FactoryProject& project, FactoryProjectProposal proposal, FactoryCardAuthor author,
                              std::string body, Timestamp now) {
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = project.id;
  card.board_id = project.id;
  // Must come before `proposal` is moved into the card below, as the title reads its repository
  // name.
  card.title = fmt::format("New project {}", proposal.repo);
  card.body = std::move(body);
  card.labels = {"proposed"};
  card.column = FactoryColumn::Backlog;
  card.proposal = std::move(proposal);
  card.author = std::move(author);
  card.created_at = card.updated_at = now;
  return card;
}

FactoryCard other_repository_proposal(const FactoryProject& project, std::string_view repo, const Uuid& card_id, Timestamp now) {
  FactoryProjectProposal proposal;
  proposal.repo = std::string(repo);
  // The waiting card is recorded by id in the proposal; the card itself is not touched here.
  proposal.move_cards = {card_id};
  std::string body = fmt::format(
      "An agent found that its card belongs in `{}`, which has no factory project. Approving creates the repository (private) "
      "when it is missing and a project with the settings of {}, then moves the waiting cards there.",
      repo, project.name);
  return new_proposal_card(project, std::move(proposal), FactoryCardAuthor{FactoryCardAuthor::Planner{}}, std::move(body), now);
}

}  // namespace wendro::factory
