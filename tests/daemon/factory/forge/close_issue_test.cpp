// A run filed from an issue closes that issue when its board is linked to the project's
// repository (on GitLab and Azure DevOps, whose repositories no board links, when it sits on the
// project's unlinked board), and only then; what cannot be closed stays a log line.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/issue_sync/sync.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

// Checks first which boards count as linked to a project's repository, then what close_run_issue
// sends for a run. The fixture stores a project, a board and a card in the engine, and
// run_of_issue returns a run that points at them. A test passes that run to close, or to close_as
// with another forge's credential. The call's result is not inspected, so the tests look at its
// effect: the issue and comments in the GitHub model, or the list of requests a fake received.
TEST(CloseRunIssue, TheBoardMustLinkTheProjectsRepository) {
  const Uuid account = Uuid::v4();
  FactoryProject project;
  project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
  struct Case {
    std::optional<FactoryIssueLink> link;
    bool links;
  };
  // The account must be the same and the repository name must match as a whole, ignoring case:
  // `ACME/Widget` links, `acme/widgets` does not.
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
  // A folder project has no repository of its own, so even a board with a link does not count.
  FactoryProject folder;
  folder.source.v = FactoryProjectSource::Folder{};
  FactoryProjectBoard linked;
  linked.link = FactoryIssueLink{account, "acme/widget", false, {}};
  EXPECT_FALSE(board_links_project_repo(folder, linked));
}

class CloseRunIssueFixture : public testing::EngineFixture {
 protected:
  forge_fakes::FakeForge fake;
  // Built from fake, so it has to be declared after it: members are initialized in declaration
  // order and destroyed in reverse.
  GithubModel model{fake, "t0k3n"};
  Uuid account = Uuid::v4();

  // A forge project whose main board is linked (or not) to its repository, and a run of a card
  // filed from issue #1.
  FactoryItem run_of_issue(bool linked) {
    // Puts issue #1 of acme/widget into the model, which issue_open later reads as still open or
    // closed.
    model.seed_widget();
    FactoryProject project = folder_project("widget");
    project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
    EXPECT_TRUE(store_project(*engine_, project));
    FactoryProjectBoard board;
    // The board takes the project's own id. The run itself names only its project and card, so the
    // board has to be found from what is stored here.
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

  void close(const FactoryItem& run) { close_as(run, FactoryForgeCredential{FactoryForgeCredential::Forge::Github, fake.base(), "t0k3n", {}}); }
  // The endpoints name the fixture's own fake. GitLab and Azure DevOps calls use the client inside
  // the credential's handle, so a test can direct them to a second fake.
  void close_as(const FactoryItem& run, const FactoryForgeCredential& credential) {
    forge::ForgeEndpoints e;
    e.github_api = fake.base();
    e.azure_devops_profile = fake.base();
    e.azure_devops_public = fake.base();
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, close_run_issue(*engine_, credential, e, run, "Closed by the Wendro factory: merged"),
                                   boost::asio::use_future);
    // Drains the coroutine before returning, so a test can check the forge right after the call;
    // get() rethrows an exception that escaped it.
    io.run();
    f.get();
  }
  bool issue_open() {
    return model.with([](GithubModel& m) { return m.issues_["acme/widget"][1].open; });
  }
  // Takes the forge as a parameter so that a test can use a fake without the GitHub routes, whose
  // request list then holds only the closing traffic.
  static FactoryForgeCredential gitlab_credential(const forge_fakes::FakeForge& forge) {
    forge::ForgeEndpoints e;
    GitlabAccountConfig config;
    config.base_url = forge.base();
    FactoryForgeCredential out{FactoryForgeCredential::Forge::Gitlab, forge.base(), "glpat-t0k3n", ""};
    out.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{
        forge::FactoryGitlab{config, GitlabToken{}, forge::gitlab_http_client(e, forge.base(), "glpat-t0k3n").value()}});
    return out;
  }
};

TEST_F(CloseRunIssueFixture, ALinkedBoardsIssueIsClosedWithTheComment) {
  close(run_of_issue(true));
  EXPECT_FALSE(issue_open());
  EXPECT_EQ(model.with([](GithubModel& m) { return m.comments_.begin()->second.body; }), "Closed by the Wendro factory: merged");
}

// GitLab comments on the issue and closes it; Azure DevOps comments on the work item only.
TEST_F(CloseRunIssueFixture, GitlabClosesTheIssueAndAzureDevopsCommentsOnTheWorkItem) {
  forge_fakes::FakeForge other;
  forge::ForgeEndpoints e;
  e.azure_devops_profile = other.base();
  e.azure_devops_public = other.base();
  const FactoryForgeCredential gitlab = gitlab_credential(other);
  AzureDevopsAccountConfig azure_config;
  azure_config.base_url = other.base() + "/";
  FactoryForgeCredential azure{FactoryForgeCredential::Forge::AzureDevops, other.base(), "", "Basic eDphZG9wYXQ="};
  azure.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{forge::FactoryAzureDevops{
      azure_config, forge::azure_devops_http_client(e, azure_config.base_url, forge::AzureDevopsPat{"adopat"}, forge::AzCli{})}});
  const std::string issue = "/api/v4/projects/acme%2Fwidget/issues/1";
  other.route("POST", issue + "/notes", forge_fakes::Reply::json(R"({"id":5})", 201));
  other.route("PUT", issue, forge_fakes::Reply::json(R"({"iid":1,"state":"closed"})"));
  other.route("POST", "/org/proj/_apis/wit/workItems/1/comments", forge_fakes::Reply::json(R"({"id":6})"));

  FactoryItem run = run_of_issue(true);
  close_as(run, gitlab);
  // Only the run's repository changes; the stored board stays linked to the project's repository.
  // The work item is addressed by organization and project, so the repository part does not appear
  // in the expected path.
  run.repo = "org/proj/repo";
  close_as(run, azure);
  const auto got = other.received();
  // Two requests for GitLab, the comment before the close, and a single one for Azure DevOps,
  // whose work item keeps its state.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method + " " + got[0].path, "POST " + issue + "/notes");
  EXPECT_NE(got[0].body.find("Closed by the Wendro factory: merged"), std::string::npos) << got[0].body;
  EXPECT_EQ(got[1].method + " " + got[1].path, "PUT " + issue);
  EXPECT_NE(got[1].body.find("\"state_event\":\"close\""), std::string::npos) << got[1].body;
  EXPECT_EQ(got[2].method + " " + got[2].path, "POST /org/proj/_apis/wit/workItems/1/comments");
}

// A board links only to GitHub repositories: on GitLab the project's unlinked board answers the
// issue of the project's own repository, and never one of another repository.
TEST_F(CloseRunIssueFixture, OnGitlabTheProjectsUnlinkedBoardAnswersOnlyItsOwnRepositorysIssue) {
  forge_fakes::FakeForge other;
  const std::string issue = "/api/v4/projects/acme%2Fwidget/issues/1";
  other.route("POST", issue + "/notes", forge_fakes::Reply::json(R"({"id":5})", 201));
  other.route("PUT", issue, forge_fakes::Reply::json(R"({"iid":1,"state":"closed"})"));
  // Without a link, the match between the run's repository and the project's is what decides here.
  FactoryItem run = run_of_issue(false);
  close_as(run, gitlab_credential(other));
  EXPECT_EQ(other.count("POST", issue + "/notes"), 1u);
  EXPECT_EQ(other.count("PUT", issue), 1u);
  run.repo = "acme/other";
  close_as(run, gitlab_credential(other));
  // Still the two requests of the first call: for `acme/other` neither a comment nor a close went
  // out.
  EXPECT_EQ(other.received().size(), 2u);
}

TEST_F(CloseRunIssueFixture, AnUnlinkedBoardOrATaskRunTouchesNothing) {
  FactoryItem run = run_of_issue(false);
  // The run is for the project's own repository, yet on GitHub an unlinked board is not enough.
  close(run);
  EXPECT_TRUE(issue_open());
  // A task run carries no issue number, so there is nothing to close.
  run.source.v = FactorySource::Task{"t", "b"};
  close(run);
  // Covers both calls, and reads as well as writes: GitHub was not contacted at all.
  EXPECT_TRUE(fake.received().empty());
}

}  // namespace
}  // namespace wendro::factory
