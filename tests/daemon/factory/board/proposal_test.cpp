// A card's proposal of a new project: what a proposal may hold when its card is saved, what the
// owner's approval checks before it would make anything, and the proposed cards filed in Ready.

#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/handlers/card_requests.hpp"

#include <map>
#include "daemon/factory/handlers/proposal_requests.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

// Puts proposals through the validator alone, through the owner's approval and through the filing
// of cards, comparing refusals word for word where the wording is fixed. A proposed card names the
// cards it waits on by zero-based position in the proposal, while refusals count cards from 1;
// filing turns the positions into the ids of the cards it makes. The fixture binds one GitHub and
// one GitLab account, so a project's account id decides how far its approval gets.
FactoryProposedCard proposed(std::string title, std::vector<std::uint64_t> depends_on = {}) {
  // Built before title is moved from in the next line; the filing test compares against this exact
  // text.
  std::string body = "body of " + title;
  return {std::move(title), std::move(body), std::move(depends_on)};
}

TEST(ProjectProposal, WhatAProposalMayHold) {
  std::vector<FactoryProposedCard> thirty(30, proposed("t"));
  auto thirty_one = thirty;
  thirty_one.push_back(proposed("t"));
  // A dependency has to be smaller than the card's own position. For the second card, at position
  // 1, 0 passes and 2 is refused; for the first card even 0 is refused, since that is the card
  // itself. A title of blanks counts as none, and 30 cards pass where 31 do not.
  const struct {
    FactoryProjectProposal proposal;
    std::string refusal;  // empty: it passes
  } cases[] = {
      {{"acme/new", std::nullopt, {proposed("a"), proposed("b", {0})}, {}}, ""},
      {{"acme/new", std::nullopt, thirty, {}}, ""},
      {{"acme/new", std::nullopt, thirty_one, {}}, "a proposal files at most 30 cards"},
      {{"new", std::nullopt, {}, {}}, "'new' is not an owner/name repository"},
      {{"acme/new", std::nullopt, {proposed("a"), proposed("  ")}, {}}, "proposed card 2 has no title"},
      {{"acme/new", std::nullopt, {proposed("a", {0})}, {}}, "proposed card 1 may wait only on earlier cards"},
      {{"acme/new", std::nullopt, {proposed("a"), proposed("b", {2})}, {}}, "proposed card 2 may wait only on earlier cards"},
  };
  for (const auto& c : cases) {
    auto r = validate_project_proposal(c.proposal);
    // A pass is turned into an empty string, so one comparison catches a wrong refusal and a
    // missing one alike.
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.refusal);
  }
}

class Proposals : public testing::EngineFixture {
 protected:
  using Kind = FactoryEngine::ForgeAccount::Kind;
  void SetUp() override {
    // Runs first, because the binding below needs the engine.
    EngineFixture::SetUp();
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{Kind::Github, github_, "gh", false, *node_, {"acme"}},
                                                      {Kind::Gitlab, gitlab_, "gl", false, *node_, {"acme"}}};
    });
  }
  FactoryProject forge_project(const Uuid& account) {
    FactoryProject p = folder_project("forge");
    p.source.v = FactoryProjectSource::Forge{account, "acme/old"};
    p.delivery.v = FactoryDelivery::PullRequest{};
    p.runner.node_id = *node_;
    p.created_at = p.updated_at = Timestamp::now();
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  }
  // Stores the card directly: save_card refuses a proposal that does not validate, and the
  // approval test needs such a card in the store.
  FactoryCard proposing(const FactoryProject& project, FactoryProjectProposal proposal, FactoryColumn column = FactoryColumn::Backlog) {
    FactoryCard c = card(project, "proposes");
    c.proposal = std::move(proposal);
    c.column = column;
    auto r = store_card(*engine_, c);
    EXPECT_TRUE(r);
    return c;
  }
  // Folds success and refusal into one text, so each case is a single comparison.
  std::string approve(const Uuid& card_id) {
    auto r = approve_project_proposal(*engine_, card_id, std::nullopt);
    return r ? *r : r.error().to_string();
  }
  Uuid github_ = Uuid::v4(), gitlab_ = Uuid::v4();
};

TEST_F(Proposals, TheApprovalIsCheckedBeforeAnythingIsMade) {
  const FactoryProjectProposal good{"acme/new", std::nullopt, {proposed("a")}, {}};
  const auto on_github = forge_project(github_);
  const auto on_gitlab = forge_project(gitlab_);
  const auto folder = saved(folder_project("folder"));
  EXPECT_EQ(approve(card(on_github, "plain").id), "the card proposes no project");
  // The Done column is what marks a proposal as approved; the proposal itself is the good one used
  // elsewhere.
  EXPECT_EQ(approve(proposing(on_github, good, FactoryColumn::Done).id), "the proposal was approved already");
  EXPECT_EQ(approve(proposing(on_github, {"acme/new", std::nullopt, {proposed("a", {0})}, {}}).id),
            "proposed card 1 may wait only on earlier cards");
  EXPECT_EQ(approve(proposing(folder, good).id), "only a forge project's factory account creates repositories; this project is a folder");
  EXPECT_NE(approve(proposing(on_github, {"elsewhere/new", std::nullopt, {}, {}}).id).find("elsewhere"), std::string::npos)
      << "outside the account's organisation";
  EXPECT_EQ(approve(proposing(on_gitlab, good).id), "creating repositories works with GitHub factory accounts only");
  // Nothing is wrong with this request: it gets past the checks above and stops because this node
  // does not create repositories.
  EXPECT_EQ(approve(proposing(on_github, good).id),
            "this node does not create GitHub repositories for the factory yet; create acme/new on GitHub, then add its project");
  // Position 0 makes this a prefix test, as the rest of the text depends on a random id.
  EXPECT_EQ(approve(Uuid::v4()).rfind("no factory card ", 0), 0u);
}

TEST_F(Proposals, ProposedCardsAreFiledInReadyWaitingOnTheEarlierOnes) {
  const auto from = saved(folder_project("from"));
  const auto to = saved(folder_project("to"));
  auto carrier = card(from, "carrier");
  carrier.author.v = FactoryCardAuthor::Owner{};
  const FactoryProjectProposal proposal{"acme/new", std::nullopt, {proposed("first"), proposed("second", {0}), proposed("third", {0, 1})}, {}};
  // The cards go to the project given here, not to the carrier's; the carrier supplies their
  // author.
  auto filed = file_proposed_cards(*engine_, proposal, carrier, to.id);
  ASSERT_TRUE(filed) << filed.error().to_string();
  EXPECT_EQ(*filed, 3u);
  std::map<std::string, FactoryCard> by_title;
  for (auto& c : load_cards(*engine_).value_or(std::vector<FactoryCard>{}))
    if (c.project_id == to.id) by_title[c.title] = c;
  // Has to hold before the lookups by title below, since operator[] on the map would add an empty
  // card for a title that is not there.
  ASSERT_EQ(by_title.size(), 3u);
  for (const auto& [title, c] : by_title) {
    EXPECT_EQ(c.column, FactoryColumn::Ready) << title;
    EXPECT_EQ(c.board_id, to.id) << title;
    EXPECT_EQ(c.body, "body of " + title);
    EXPECT_EQ(c.author, carrier.author);
  }
  EXPECT_TRUE(by_title["first"].depends_on.empty());
  EXPECT_EQ(by_title["second"].depends_on, std::vector<Uuid>{by_title["first"].id});
  // Positions 0 and 1 became the two ids, in the order given.
  EXPECT_EQ(by_title["third"].depends_on, (std::vector<Uuid>{by_title["first"].id, by_title["second"].id}));
  EXPECT_LT(by_title["first"].rank, by_title["third"].rank) << "each after the column's last card";

  // A card saved with a proposal that does not read is refused.
  FactoryCard bad;
  bad.id = Uuid::v4();
  bad.project_id = bad.board_id = from.id;
  bad.title = "bad";
  // The name has no owner part, so save_card answers with the validator's own refusal.
  bad.proposal = FactoryProjectProposal{"nope", std::nullopt, {}, {}};
  auto refused = save_card(*engine_, bad, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "'nope' is not an owner/name repository");
}

}  // namespace
}  // namespace wendro::factory
