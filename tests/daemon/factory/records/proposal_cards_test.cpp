// Cards proposing a new project: the open one found for a repository in any letter case, and
// the card an agent's other repository gets.

#include <gtest/gtest.h>

#include "daemon/factory/cards/proposal_cards.hpp"

namespace wendro::factory {
namespace {

// Builds the proposal card for a repository that has no project, then looks it up again among
// other cards. The new card's board, column, label, author and text are checked first, since the
// lookup cases are copies of that card. The copies then show what keeps a proposal from being
// found.
TEST(ProposalCards, OpenProposalsAndTheOtherRepositoryCard) {
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "widget";
  const Uuid moved = Uuid::v4();
  const Timestamp now(1700000000, 0);
  const FactoryCard card = other_repository_proposal(project, "Acme/Tool", moved, now);
  EXPECT_EQ(card.title, "New project Acme/Tool");
  EXPECT_EQ(card.board_id, project.id);
  EXPECT_EQ(card.column, FactoryColumn::Backlog);
  EXPECT_EQ(card.labels, std::vector<std::string>{"proposed"});
  EXPECT_EQ(card.rank, "");
  ASSERT_TRUE(card.proposal);
  // The waiting card's id is carried in the proposal itself, because the text below promises to
  // move that card after approval.
  EXPECT_EQ(card.proposal->move_cards, std::vector<Uuid>{moved});
  EXPECT_EQ(card.proposal->description, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<FactoryCardAuthor::Planner>(card.author.v));
  EXPECT_EQ(card.body,
            "An agent found that its card belongs in `Acme/Tool`, which has no factory project. Approving creates the repository "
            "(private) when it is missing and a project with the settings of widget, then moves the waiting cards there.");

  // Each copy changes one field: finished, removed, or another project_id. board_id still matches
  // in all three, so it alone does not make a proposal open.
  FactoryCard done = card, removed = card, elsewhere = card;
  done.column = FactoryColumn::Done;
  removed.removed = true;
  elsewhere.project_id = Uuid::v4();
  EXPECT_EQ(find_open_proposal({done, removed, elsewhere}, project.id, "acme/tool"), std::nullopt);
  EXPECT_EQ(find_open_proposal({done, card}, project.id, "acme/tool").value().id, card.id);
  EXPECT_EQ(find_open_proposal({card}, project.id, "acme/other"), std::nullopt);
}

}  // namespace
}  // namespace wendro::factory
