// A card's board links a repository only when the board is there, linked to the same account and
// a repository of the same name in any case.

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/board_links.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;

class BoardLinks : public EngineFixture {};

TEST_F(BoardLinks, SameAccountAndRepositoryInAnyCase) {
  const FactoryProject project = saved(folder_project("linked"));
  const Uuid account = Uuid::v4();
  FactoryProjectBoard board;
  board.id = Uuid::v4();
  board.project_id = project.id;
  board.name = "Issues";
  board.link = FactoryIssueLink{account, "Acme/App", false, std::nullopt};
  board.created_at = board.updated_at = Timestamp::now();
  ASSERT_TRUE(store_board(*engine_, board));
  FactoryCard on_linked = card(project, "on the linked board");
  on_linked.board_id = board.id;
  const FactoryCard on_main = card(project, "on the Main board");
  FactoryCard nowhere = on_main;
  nowhere.board_id = Uuid::v4();

  auto forge = [](Uuid id, std::string repo) { return FactoryProjectSource{FactoryProjectSource::Forge{id, std::move(repo)}}; };
  struct Case {
    const char* name;
    FactoryProjectSource repo;
    const FactoryCard* card;
    bool links;
  };
  const Case cases[] = {
      {"same repository, other case", forge(account, "acme/app"), &on_linked, true},
      {"other repository", forge(account, "acme/api"), &on_linked, false},
      {"other account", forge(Uuid::v4(), "Acme/App"), &on_linked, false},
      {"a folder source", FactoryProjectSource{FactoryProjectSource::Folder{Uuid::v4(), "/srv", std::nullopt}}, &on_linked,
       false},
      {"an unlinked board", forge(account, "Acme/App"), &on_main, false},
      {"a missing board", forge(account, "Acme/App"), &nowhere, false},
  };
  for (const Case& c : cases) {
    auto links = board_links_repo(*engine_, c.repo, *c.card);
    ASSERT_TRUE(links) << c.name << ": " << links.error().to_string();
    EXPECT_EQ(*links, c.links) << c.name;
  }
  board.removed = true;
  board.updated_at = Timestamp::now();
  ASSERT_TRUE(store_board(*engine_, board));
  EXPECT_EQ(board_links_repo(*engine_, forge(account, "Acme/App"), on_linked), false);
}

TEST(RemoteLinks, AGitRemotesAddressNamesItsGithubRepository) {
  struct Case {
    std::string_view address;
    std::optional<std::string_view> link, repo;
  } cases[] = {
      {"https://github.com/Acme/App.git\n", "github.com/Acme/App", "Acme/App"},
      {"git@GitHub.com:acme/app.git", "github.com/acme/app", "acme/app"},
      {"ssh://git@github.com:22/acme/app/", "github.com/acme/app", "acme/app"},
      {"https://token@github.com/acme/app", "github.com/acme/app", "acme/app"},
      {"https://gitlab.com/acme/app.git", "gitlab.com/acme/app", std::nullopt},
      {"https://github.com/acme", "github.com/acme", std::nullopt},
      {"/srv/git/app.git", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto link = remote_link(c.address);
    EXPECT_EQ(link, c.link ? std::optional<std::string>(*c.link) : std::nullopt) << c.address;
    const auto repo = link ? github_repo_of_link(*link) : std::nullopt;
    EXPECT_EQ(repo, c.repo ? std::optional<std::string>(*c.repo) : std::nullopt) << c.address;
  }
}

TEST_F(BoardLinks, ANewFolderProjectsMainBoardFollowsItsRepositorysIssues) {
  const Uuid account = Uuid::v4();
  auto with_link = checks();
  with_link.folder_issue_link = [&](std::string_view) { return std::optional<FactoryIssueLink>(FactoryIssueLink{account, "Acme/App", true, std::nullopt}); };
  auto project = save_project_request(*engine_, folder_project("linked"), with_link);
  ASSERT_TRUE(project) << project.error().to_string();
  auto main = load_board(*engine_, project->id);
  ASSERT_TRUE(main && *main);
  ASSERT_TRUE((*main)->link);
  EXPECT_EQ((*main)->link->repo, "Acme/App");
  EXPECT_TRUE((*main)->link->auto_import);

  // Saving it again leaves the board as it is.
  (*main)->link.reset();
  ASSERT_TRUE(store_board(*engine_, **main));
  ASSERT_TRUE(save_project_request(*engine_, *project, with_link));
  EXPECT_FALSE((*load_board(*engine_, project->id))->link);
}

}  // namespace
}  // namespace wendro::factory
