// Issues filed as cards on a linked board: the card each issue becomes, an import that finds
// some issues filed already or closed, and a second import that files nothing twice.

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/handlers/import_requests.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;

TEST(IssueCards, TheFactorysOwnLabelsAndMarkersStayOffTheCard) {
  struct Case {
    std::vector<std::string> labels;
    std::optional<FactoryColumn> column;
  } cases[] = {
      {{"bug"}, std::nullopt},
      {{"Wendro: In Progress"}, FactoryColumn::Ready},
      {{"wendro: review", "wendro: done"}, FactoryColumn::Ready},
      {{"WENDRO: DONE"}, FactoryColumn::Done},
      {{"wendro: blocked"}, FactoryColumn::Blocked},
      {{"wendro: someday", "wendro: backlog"}, FactoryColumn::Backlog},
  };
  for (const auto& c : cases) EXPECT_EQ(label_column(c.labels), c.column) << c.labels.front();
  EXPECT_TRUE(factory_label("Wendro-Factory"));
  EXPECT_TRUE(factory_label("wendro: anything"));
  EXPECT_FALSE(factory_label("wendro"));
  EXPECT_EQ(issue_body_text("Fix it.\n<!-- wendro-mirror title=x -->\nlists"), "Fix it.\n");
  EXPECT_EQ(issue_body_text("no marker"), "no marker");
}

class IssueImport : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account_, "gh", false, *node_}};
    });
    project_ = saved(folder_project("issues"));
    board_ = FactoryProjectBoard{Uuid::v4(), project_.id, "issues", FactoryIssueLink{account_, "acme/widgets", false, std::nullopt}, false, {}, {}};
    ASSERT_TRUE(store_board(*engine_, board_));
  }
  std::string import(std::vector<std::uint64_t> numbers) {
    auto r = import_issues_request(*engine_, lister_, cm::ImportFactoryIssues{board_.id, std::move(numbers), "i"});
    return r ? *r : "refused: " + r.error().to_string();
  }
  std::vector<FactoryCard> board_cards() {
    std::vector<FactoryCard> out;
    for (auto& c : load_cards(*engine_).value_or(std::vector<FactoryCard>{}))
      if (c.board_id == board_.id && !c.removed) out.push_back(std::move(c));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
    return out;
  }

  Uuid account_ = Uuid::v4();
  FactoryProject project_;
  FactoryProjectBoard board_;
  std::vector<ListedIssue> open_ = {
      {12, "Newest", "Body.<!-- wendro-mirror x -->", {"wendro-factory", " backend ", std::string(60, 'l')}},
      {7, "Oldest", "Old body", {"wendro: ready", "bug"}},
      {9, "Not asked", "", {}},
  };
  OpenIssueLister lister_ = [this](const Uuid& account, const std::string& repo) -> Result<std::vector<ListedIssue>> {
    if (account != account_ || repo != "acme/widgets") return fail("wrong repository");
    return open_;
  };
};

TEST_F(IssueImport, AskedOpenIssuesBecomeCardsOnceOldestFirst) {
  EXPECT_EQ(import({12, 7, 7, 40}), "Imported 2 issues, 1 not open");
  auto cards = board_cards();
  ASSERT_EQ(cards.size(), 2u);
  const auto& oldest = cards[0].source && std::get<FactorySource::Issue>(cards[0].source->v).number == 7 ? cards[0] : cards[1];
  const auto& newest = &oldest == &cards[0] ? cards[1] : cards[0];
  EXPECT_EQ(oldest.title, "#7 Oldest");
  EXPECT_EQ(oldest.column, FactoryColumn::Ready) << "its status label";
  EXPECT_EQ(oldest.labels, (std::vector<std::string>{"bug"}));
  EXPECT_EQ(newest.title, "#12 Newest");
  EXPECT_EQ(newest.body, "Body.");
  EXPECT_EQ(newest.column, FactoryColumn::Backlog);
  EXPECT_EQ(newest.labels, (std::vector<std::string>{"backend", std::string(50, 'l')}));

  EXPECT_EQ(import({12, 7}), "Imported 0 issues, 2 already on the board");
  auto removed = newest;
  removed.removed = true;
  ASSERT_TRUE(update_card(*engine_, removed, true, true, std::nullopt));
  EXPECT_EQ(import({12}), "Imported 1 issue") << "a removed card's issue is filed again";

  lister_ = [](const Uuid&, const std::string&) -> Result<std::vector<ListedIssue>> { return fail("no GitHub token is set for this account"); };
  EXPECT_EQ(import({1}), "refused: no GitHub token is set for this account");
}

}  // namespace
}  // namespace wendro::factory
