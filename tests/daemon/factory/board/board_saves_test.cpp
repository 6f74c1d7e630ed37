// A project's boards: the name and link rules of a saved board, a deleted board taking its cards
// with it unless one is held or worked, and whether a repository is a forge project's own.

#include "daemon/factory/cards/board_checks.hpp"
#include "daemon/factory/handlers/board_requests.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using Kind = FactoryEngine::ForgeAccount::Kind;

// Checks the rules for saving a project's boards at two levels. check_board_save and
// same_repository are called on values built in memory, with forge_project making a project that
// is never stored. save_board_request then runs against the fixture's engine and store, where
// deleting a board also depends on its cards and a link depends on the bound forge accounts.
// Refusals are compared by their full text, so a change of wording or of which rule answers first
// fails here.
FactoryProject forge_project(const Uuid& account, std::string repo) {
  FactoryProject p;
  p.id = Uuid::v4();
  p.name = repo;
  p.source.v = FactoryProjectSource::Forge{account, std::move(repo)};
  return p;
}

TEST(BoardChecks, ASavedBoardIsMadePlainThenCheckedAgainstItsProject) {
  const Uuid account = Uuid::v4();
  const auto forge = forge_project(account, "owner/repo");
  FactoryProject folder;
  folder.id = Uuid::v4();
  folder.source.v = FactoryProjectSource::Folder{Uuid::v4(), "/srv/x", std::nullopt};
  // Links use the forge project's own account, so the table varies only the repository; the
  // account mismatch is tried separately at the end.
  auto link = [&](std::string repo, std::optional<std::string> label = std::nullopt) {
    return std::optional<FactoryIssueLink>(FactoryIssueLink{account, std::move(repo), false, std::move(label)});
  };
  // The name cases show that the limit counts characters, not bytes: 59 letters and "é" are 60
  // characters but 61 bytes in UTF-8, and pass, while 61 plain letters are refused. The link cases
  // show that a forge project accepts only its own repository, whatever the letter case or outer
  // spaces, while a folder project may link any well-formed one.
  struct Case {
    const char* what;
    const FactoryProject& project;
    std::string name;
    std::optional<FactoryIssueLink> link;
    std::string_view refusal;  // empty: saved
  } cases[] = {
      {"a name of 60 characters", folder, std::string(59, 'b') + "é", std::nullopt, ""},
      {"a name of 61 characters", folder, std::string(61, 'b'), std::nullopt, "a board needs a name of 1-60 characters"},
      {"a name of spaces", folder, "   ", std::nullopt, "a board needs a name of 1-60 characters"},
      {"its own repository in other letters", forge, "issues", link(" Owner/Repo "), ""},
      {"another repository of a forge project", forge, "issues", link("owner/other"), "a board of owner/repo can only link owner/repo's issues"},
      {"any repository of a folder project", folder, "issues", link("someone/else"), ""},
      {"a repository that is no owner/name", folder, "issues", link("just-a-name"), "'just-a-name' is not an owner/name repository"},
  };
  for (const auto& c : cases) {
    // Built anew for each case because the check writes the cleaned name and link back into the
    // board it is given.
    FactoryProjectBoard board{Uuid::v4(), c.project.id, c.name, c.link, false, {}, {}};
    auto r = check_board_save(board, c.project);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().to_string(), c.refusal) << c.what;
    }
  }
  // The cleaning is visible in the board itself after the check: the name loses its outer spaces
  // and the blank label becomes none.
  FactoryProjectBoard labelled{Uuid::v4(), forge.id, "  named  ", link("owner/repo", "  "), false, {}, {}};
  ASSERT_TRUE(check_board_save(labelled, forge));
  EXPECT_EQ(labelled.name, "named");
  EXPECT_EQ(labelled.link->label, std::nullopt) << "a label of spaces is no label";
  // Its project id is a fresh one, so it cannot match the project it is checked against.
  FactoryProjectBoard moved{Uuid::v4(), Uuid::v4(), "x", std::nullopt, false, {}, {}};
  EXPECT_EQ(check_board_save(moved, forge).error().to_string(), "a board cannot move to another project");

  // The repository is compared without regard to letter case, but the account has to match as
  // well: the same name through another account counts as a different source.
  EXPECT_TRUE(same_repository(forge, "OWNER/repo", account));
  EXPECT_FALSE(same_repository(forge, "owner/repo", Uuid::v4())) << "reached through another account";
  EXPECT_FALSE(same_repository(forge, std::nullopt, account));
  EXPECT_FALSE(same_repository(folder, "owner/repo", account)) << "a folder project has no repository of a forge";
}

class BoardSaves : public testing::EngineFixture {};

TEST_F(BoardSaves, ADeletedBoardTakesItsCardsUnlessOneIsHeldOrWorked) {
  const auto project = saved(folder_project("boards"));
  FactoryProjectBoard side{Uuid::v4(), project.id, "side", std::nullopt, false, {}, {}};
  ASSERT_EQ(save_board_request(*engine_, side).value_or(""), "Saved");
  // Makes a card and then moves it to the side board with a second write. The copy returned is the
  // one from that write, so later updates start from current data.
  auto on_side = [&](std::string title) {
    auto c = card(project, std::move(title));
    c.board_id = side.id;
    auto r = update_card(*engine_, c, true, true, std::nullopt);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(FactoryCard{});
  };
  auto worked = on_side("worked");
  auto held = on_side("held");
  const auto plain = on_side("plain");
  // Two different things block the deletion: this card is claimed by a node, the next one is held
  // by the owner. The plain card blocks nothing, so the refusal counts 2 cards out of 3.
  worked.claimed_by = *node_;
  ASSERT_TRUE(update_card(*engine_, worked, true, true, std::nullopt));
  held.hold = FactoryHold{FactoryHolder{FactoryHolder::Owner{}}, Uuid::v4(), Timestamp::now(), std::nullopt, std::nullopt};
  ASSERT_TRUE(update_card(*engine_, held, false, true, std::nullopt));

  auto removed = side;
  removed.removed = true;
  EXPECT_EQ(save_board_request(*engine_, removed).error().to_string(),
            "stop or release the board's 2 running cards before deleting the board");
  // Both blockers are lifted before the second try. That these cards can still be updated also
  // shows that the refused deletion left them in place.
  worked.claimed_by.reset();
  ASSERT_TRUE(update_card(*engine_, worked, true, true, std::nullopt));
  held.hold.reset();
  ASSERT_TRUE(update_card(*engine_, held, false, true, std::nullopt));
  EXPECT_EQ(save_board_request(*engine_, removed).value_or(""), "Deleted");
  // Cards of a deleted board are marked as removed, not erased, so they can still be loaded by id.
  for (const auto& c : {worked, held, plain}) {
    auto now = load_card(*engine_, c.id);
    ASSERT_TRUE(now && *now);
    EXPECT_TRUE((*now)->removed) << c.title << " goes with its board";
  }
  // A second deletion is told apart from a board that never existed, so the store still knows the
  // deleted one.
  EXPECT_EQ(save_board_request(*engine_, removed).error().to_string(), "the board was deleted");

  // The main board is recognized by its id, which equals the project's id. It is refused although
  // it has no running cards.
  FactoryProjectBoard main{project.id, project.id, "Main", std::nullopt, true, {}, {}};
  EXPECT_EQ(save_board_request(*engine_, main).error().to_string(), "the main board cannot be deleted");
}

TEST_F(BoardSaves, ALinkReadsIssuesThroughAGithubAccountOfTheFactory) {
  // Each of the two refused accounts differs from the good one in a single respect: one is only
  // for browsing, the other is of another forge.
  const Uuid github = Uuid::v4(), browse = Uuid::v4(), gitlab = Uuid::v4();
  engine_->bind_forge_accounts([&] {
    return std::vector<FactoryEngine::ForgeAccount>{{Kind::Github, github, "gh", false, *node_},
                                                    {Kind::Github, browse, "looker", true, *node_},
                                                    {Kind::Gitlab, gitlab, "gl", false, *node_}};
  });
  const auto project = saved(folder_project("linked"));
  // Gives the answer or the refusal as one text. Every call uses a new board id, so no attempt is
  // an edit of an earlier board.
  auto save = [&](const Uuid& account) {
    FactoryProjectBoard board{Uuid::v4(), project.id, "issues", FactoryIssueLink{account, "acme/widgets", true, std::nullopt}, false, {}, {}};
    auto r = save_board_request(*engine_, board);
    return r ? *r : r.error().to_string();
  };
  EXPECT_EQ(save(github), "Saved");
  // The account is bound, but it is not a GitHub one, so it is answered as if it were unknown.
  EXPECT_EQ(save(gitlab), "no GitHub account " + gitlab.to_string());
  EXPECT_EQ(save(browse), "account 'looker' is for browsing only; the factory uses only accounts marked factory or both");
}

}  // namespace
}  // namespace wendro::factory
