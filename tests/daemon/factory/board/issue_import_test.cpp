// Issues filed as cards on a linked board: the card each issue becomes, an import that finds
// some issues filed already or closed, a second import that files nothing twice, and the links
// of the new cards to the issues they wait on.

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/handlers/import_requests.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

#include <map>
#include <set>

namespace wendro::factory {
namespace {

namespace cm = client_message;

// Each text is read as a card of acme/widgets, and the numbers are compared in the order found. A
// number counts only behind a waiting phrase: "thereafter" does not pass for "after", and #0 is no
// issue. In the second case the semicolon ends the list, so #8 is left out. A link counts only
// when it names the board's own repository, whatever its letter case.
TEST(IssueCards, TheIssuesACardsTextWaitsOn) {
  const struct {
    const char* text;
    // The order is part of the expectation, and a number named twice is listed once: "after #4.
    // Depends on #4 and #1" gives 4, 1.
    std::vector<std::uint64_t> numbers;
  } cases[] = {
      {"Depends on #12.", {12}},
      {"blocked by: #3, #4 & #5 and #6 or #7; #8", {3, 4, 5, 6, 7}},
      {"Waiting for https://www.github.com/Acme/Widgets/issues/9 and github.com/acme/widgets/issues/10", {9, 10}},
      {"requires https://github.com/other/repo/issues/11", {}},
      {"thereafter #2, blocked by #0", {}},
      {"after #4. Depends on #4 and #1", {4, 1}},  // phrase by phrase, "after" last
      {"waits on\t#6", {6}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(card_text_dependencies(c.text, "acme/widgets"), c.numbers) << c.text;
}

// Label case is ignored and the first status that is recognised decides, so review before done
// gives Ready, while the unknown "someday" is passed over for backlog. In progress and review both
// come back as Ready.
TEST(IssueCards, TheFactorysOwnLabelsAndMarkersStayOffTheCard) {
  struct Case {
    std::vector<std::string> labels;
    // Empty when no label names a status; the import below then files the card in Backlog.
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
  // The body is cut where the marker starts and everything behind it goes too, but the line break
  // before it stays.
  EXPECT_EQ(issue_body_text("Fix it.\n<!-- wendro-mirror title=x -->\nlists"), "Fix it.\n");
  EXPECT_EQ(issue_body_text("no marker"), "no marker");
}

// Runs imports against a stored board linked to acme/widgets, with lambdas in place of GitHub.
// They read the members at call time, so a test changes open_ or github_dependencies_ between
// imports to change what GitHub says.
class IssueImport : public testing::EngineFixture {
 protected:
  // The base runs first because the steps below use engine_ and node_. The board is stored last,
  // as it needs the saved project's id.
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account_, "gh", false, *node_}};
    });
    project_ = saved(folder_project("issues"));
    board_ = FactoryProjectBoard{Uuid::v4(), project_.id, "issues", FactoryIssueLink{account_, "acme/widgets", false, std::nullopt}, false, {}, {}};
    ASSERT_TRUE(store_board(*engine_, board_));
  }
  // Folds answer and error into one string, so a test compares either with a plain literal.
  std::string import(std::vector<std::uint64_t> numbers) {
    auto r = import_board_issues(*engine_, lister_, dependencies_, cm::ImportFactoryIssues{board_.id, std::move(numbers), "i"});
    return r ? *r : "refused: " + r.error().to_string();
  }
  // Removed cards stay in the store with a flag, so they are filtered out here. A failed load
  // reads as an empty board.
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
  // A wrong account or repository becomes an error, which shows up as a "refused:" answer in the
  // test that caused it.
  OpenIssueLister lister_ = [this](const Uuid& account, const std::string& repo) -> Result<std::vector<ListedIssue>> {
    if (account != account_ || repo != "acme/widgets") return fail("wrong repository");
    return open_;
  };
  // GitHub's dependency lists, by issue and kind; an absent entry fails the read.
  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::uint64_t>> github_dependencies_;
  std::vector<std::pair<std::uint64_t, std::string>> dependency_reads_;
  IssueDependencyReader dependencies_ = [this](const Uuid&, const std::string& repo, std::uint64_t number,
                                               std::string_view kind) -> Result<std::vector<std::uint64_t>> {
    // Recorded before the lookup, so a read that fails is still counted.
    dependency_reads_.emplace_back(number, std::string(kind));
    EXPECT_EQ(repo, "acme/widgets");
    const auto found = github_dependencies_.find({number, std::string(kind)});
    if (found == github_dependencies_.end()) return fail("GitHub answered 502");
    return found->second;
  };
  // Only for boards whose cards all come from issues, since the source is read unchecked. The map
  // holds copies and must be built again after an import.
  std::map<std::uint64_t, FactoryCard> cards_by_issue() {
    std::map<std::uint64_t, FactoryCard> out;
    for (auto& c : board_cards()) out[std::get<FactorySource::Issue>(c.source->v).number] = c;
    return out;
  }
};

TEST_F(IssueImport, AskedOpenIssuesBecomeCardsOnceOldestFirst) {
  // 7 is asked twice but filed once, and 40 is not in the open list: two imported, one not open.
  // Issue 9 is open but was not asked for.
  EXPECT_EQ(import({12, 7, 7, 40}), "Imported 2 issues, 1 not open");
  auto cards = board_cards();
  ASSERT_EQ(cards.size(), 2u);
  // The cards are told apart by issue number, not by their place in the rank order, because they
  // sit in different columns.
  const auto& oldest = cards[0].source && std::get<FactorySource::Issue>(cards[0].source->v).number == 7 ? cards[0] : cards[1];
  const auto& newest = &oldest == &cards[0] ? cards[1] : cards[0];
  EXPECT_EQ(oldest.title, "#7 Oldest");
  EXPECT_EQ(oldest.column, FactoryColumn::Ready) << "its status label";
  EXPECT_EQ(oldest.labels, (std::vector<std::string>{"bug"}));
  EXPECT_EQ(newest.title, "#12 Newest");
  EXPECT_EQ(newest.body, "Body.");
  EXPECT_EQ(newest.column, FactoryColumn::Backlog);
  // The factory's own label is dropped, " backend " is trimmed and the 60-character label is cut
  // to 50.
  EXPECT_EQ(newest.labels, (std::vector<std::string>{"backend", std::string(50, 'l')}));

  EXPECT_EQ(import({12, 7}), "Imported 0 issues, 2 already on the board");
  auto removed = newest;
  removed.removed = true;
  ASSERT_TRUE(update_card(*engine_, removed, true, true, std::nullopt));
  EXPECT_EQ(import({12}), "Imported 1 issue") << "a removed card's issue is filed again";

  lister_ = [](const Uuid&, const std::string&) -> Result<std::vector<ListedIssue>> { return fail("no GitHub token is set for this account"); };
  EXPECT_EQ(import({1}), "refused: no GitHub token is set for this account");
}

TEST_F(IssueImport, NewCardsWaitOnTheIssuesTheirTextAndGithubName) {
  // The texts: 1 waits on 2, 2 on 4, 4 on 3. GitHub, linked after the texts: 3 blocked by 2 and
  // 2 blocking 4, both of which would close a cycle.
  open_ = {{4, "four", "Blocked by #3", {}, 0, 0},
           {3, "three", "", {}, 1, 0},
           {2, "two", "depends on #4", {}, 0, 1},
           {1, "one", "Depends on #2 and #99", {}, 0, 0},
           {5, "five", "", {}, 1, 1}};
  github_dependencies_ = {{{3, "blocked_by"}, {2}}, {{2, "blocking"}, {4}}};
  EXPECT_EQ(import({1, 2, 3, 4, 5}), "Imported 5 issues") << "a failed dependency read changes nothing in the answer";
  EXPECT_EQ(dependency_reads_, (std::vector<std::pair<std::uint64_t, std::string>>{
                                   {3, "blocked_by"}, {2, "blocking"}, {5, "blocked_by"}, {5, "blocking"}}))
      << "only the counts GitHub gave are read";
  auto cards = cards_by_issue();
  // Turns the card ids in depends_on back into issue numbers. It captures cards by reference, so
  // it follows the reload further down.
  auto waits_on = [&](std::uint64_t issue) {
    std::set<std::uint64_t> out;
    for (const auto& id : cards[issue].depends_on)
      for (const auto& [n, c] : cards)
        if (c.id == id) out.insert(n);
    return out;
  };
  // Issue 99 has no card on the board, so that part of the text gives no link.
  EXPECT_EQ(waits_on(1), (std::set<std::uint64_t>{2}));
  EXPECT_EQ(waits_on(2), (std::set<std::uint64_t>{4}));
  EXPECT_EQ(waits_on(4), (std::set<std::uint64_t>{3})) << "2 already reaches 4";
  // Linking 3 to 2 would run 3, 2, 4 and back to 3.
  EXPECT_TRUE(waits_on(3).empty()) << "a link that closes a cycle is left out";

  // A later import links an old card to the new issue its text names.
  open_ = {{6, "six", "", {}, 0, 0}};
  // Stored while issue 6 has no card yet. The next import asks for 6 alone, so card 5 gains its
  // link only if the texts of older cards are read again.
  cards[5].body = "after #6";
  ASSERT_TRUE(store_card(*engine_, cards[5]));
  EXPECT_EQ(import({6}), "Imported 1 issue");
  cards = cards_by_issue();
  EXPECT_EQ(waits_on(5), (std::set<std::uint64_t>{6}));
}

}  // namespace
}  // namespace wendro::factory
