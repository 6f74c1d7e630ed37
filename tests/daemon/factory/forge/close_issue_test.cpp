// A run filed from an issue closes that issue when its board is linked to the project's
// repository, and only then; what cannot be closed stays a log line.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/issue_sync/sync.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

TEST(CloseRunIssue, TheBoardMustLinkTheProjectsRepository) {
  const Uuid account = Uuid::v4();
  FactoryProject project;
  project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
  struct Case {
    std::optional<FactoryIssueLink> link;
    bool links;
  };
  const Case cases[] = {
      {FactoryIssueLink{account, "ACME/Widget", false, {}}, true},
      {FactoryIssueLink{Uuid::v4(), "acme/widget", false, {}}, false},
      {FactoryIssueLink{account, "acme/widgets", false, {}}, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    FactoryProjectBoard board;
    board.link = c.link;
    EXPECT_EQ(board_links_project_repo(project, board), c.links);
  }
  EXPECT_FALSE(board_links_project_repo(project, std::nullopt));
  FactoryProject folder;
  folder.source.v = FactoryProjectSource::Folder{};
  FactoryProjectBoard linked;
  linked.link = FactoryIssueLink{account, "acme/widget", false, {}};
  EXPECT_FALSE(board_links_project_repo(folder, linked));
}

class CloseRunIssueFixture : public testing::EngineFixture {
 protected:
  forge_fakes::FakeForge fake;
  GithubModel model{fake, "t0k3n"};
  Uuid account = Uuid::v4();

  // A forge project whose main board is linked (or not) to its repository, and a run of a card
  // filed from issue #1.
  FactoryItem run_of_issue(bool linked) {
    model.seed_widget();
    FactoryProject project = folder_project("widget");
    project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
    EXPECT_TRUE(store_project(*engine_, project));
    FactoryProjectBoard board;
    board.id = project.id;
    board.project_id = project.id;
    board.name = "Main";
    if (linked) board.link = FactoryIssueLink{account, "acme/widget", false, {}};
    EXPECT_TRUE(store_board(*engine_, board));
    FactoryCard filed = card(project, "#1 Add hello");
    FactoryItem run;
    run.id = Uuid::v4();
    run.project_id = project.id;
    run.card_id = filed.id;
    run.repo = "acme/widget";
    run.source.v = FactorySource::Issue{1};
    return run;
  }

  void close(const FactoryItem& run) {
    FactoryForgeCredential credential{FactoryForgeCredential::Forge::Github, fake.base(), "t0k3n", {}};
    forge::ForgeEndpoints e;
    e.github_api = fake.base();
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, close_run_issue(*engine_, credential, e, run, "Closed by the Wendro factory: merged"),
                                   boost::asio::use_future);
    io.run();
    f.get();
  }
  bool issue_open() {
    return model.with([](GithubModel& m) { return m.issues_["acme/widget"][1].open; });
  }
};

TEST_F(CloseRunIssueFixture, ALinkedBoardsIssueIsClosedWithTheComment) {
  close(run_of_issue(true));
  EXPECT_FALSE(issue_open());
  EXPECT_EQ(model.with([](GithubModel& m) { return m.comments_.begin()->second.body; }), "Closed by the Wendro factory: merged");
}

TEST_F(CloseRunIssueFixture, AnUnlinkedBoardOrATaskRunTouchesNothing) {
  FactoryItem run = run_of_issue(false);
  close(run);
  EXPECT_TRUE(issue_open());
  run.source.v = FactorySource::Task{"t", "b"};
  close(run);
  EXPECT_TRUE(fake.received().empty());
}

}  // namespace
}  // namespace wendro::factory
