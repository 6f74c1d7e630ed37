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

}  // namespace
}  // namespace wendro::factory
