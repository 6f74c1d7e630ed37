// The card's GitHub issue as it reads now, for a run's first brief, read on the loopback GitHub
// with the account of the card's board's link (else the forge project's): a changed issue gets
// its section, one that cannot be read the fixed note, and a card the factory cannot look up on
// this node's GitHub accounts none.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/issues/current_issue.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

class CurrentIssue : public testing::EngineFixture {
 protected:
  forge_fakes::FakeForge fake;
  std::unique_ptr<GithubModel> model;
  Uuid account = Uuid::v4();

  void SetUp() override {
    EngineFixture::SetUp();
    model = std::make_unique<GithubModel>(fake, "t0k3n");
    model->seed_widget();  // issue #1 of acme/widget: "Print hello from the widget."
    auto access = std::make_shared<RunForgeAccess>();
    access->endpoints.github_api = fake.base();
    access->credentials = [base = fake.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, "t0k3n", {}, {}};
    };
    engine_->bind_run_forge(access);
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account, "gh", false, *node_, {"acme"}}};
    });
  }

  // A card filed from issue #1 (or not) on a project whose main board links `link`.
  std::optional<std::string> brief(bool forge_project, std::optional<FactoryIssueLink> link, bool from_issue, std::string made_from) {
    FactoryProject project = folder_project("widget");
    if (forge_project) project.source.v = FactoryProjectSource::Forge{account, "acme/widget"};
    EXPECT_TRUE(store_project(*engine_, project));
    FactoryProjectBoard board;
    board.id = project.id;
    board.project_id = project.id;
    board.name = "Main";
    board.link = std::move(link);
    EXPECT_TRUE(store_board(*engine_, board));
    FactoryCard filed = card(project, "#1 Add hello");
    if (from_issue) filed.source = FactorySource{FactorySource::Issue{1}};
    FactoryItem run;
    run.id = Uuid::v4();
    run.project_id = project.id;
    run.card_id = filed.id;
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, current_issue_brief(*engine_, run, filed, project, std::move(made_from)), boost::asio::use_future);
    io.run();
    auto got = done.get();
    EXPECT_TRUE(got) << got.error().to_string();
    return got.value_or(std::nullopt);
  }
};

TEST_F(CurrentIssue, AChangedIssueIsShownAndOneThatCannotBeReadGetsTheNote) {
  const FactoryIssueLink linked{account, "acme/widget", false, {}};
  const std::string as_made = "Print hello from the widget.";
  struct Case {
    const char* what;
    bool forge_project;
    std::optional<FactoryIssueLink> link;
    bool from_issue;
    std::string made_from;
    std::string expect;  // a text the section holds; empty: no section
  };
  const std::vector<Case> cases = {
      {"a card not filed from an issue", true, linked, false, "old text", ""},
      {"an issue as the card was made, without comments", true, linked, true, as_made, ""},
      {"an issue changed since", true, linked, true, "old text",
       "Issue description now (it changed since the card was made):\n```text\nPrint hello from the widget.\n```"},
      {"the forge project's repository without a link", true, std::nullopt, true, "old text", "## Current GitHub issue #1 (fetched "},
      {"a folder project's unlinked board", false, std::nullopt, true, "old text", ""},
      {"a folder project's board linked to the repository", false, linked, true, "old text", "Issue description now"},
      {"an account that is not this node's", true, FactoryIssueLink{Uuid::v4(), "acme/widget", false, {}}, true, "old text", ""},
      {"a link that is no owner/name", true, FactoryIssueLink{account, "widget", false, {}}, true, "old text",
       "## Current GitHub issue #1\n\nThe factory could not read the issue on GitHub just now, so edits and comments made after the card "
       "was created are not included. Work from the task above."},
      {"an issue GitHub does not have", true, FactoryIssueLink{account, "acme/other", false, {}}, true, "old text",
       "The factory could not read the issue on GitHub just now"},
  };
  for (const Case& c : cases) {
    const auto section = brief(c.forge_project, c.link, c.from_issue, c.made_from);
    if (c.expect.empty()) {
      EXPECT_EQ(section, std::nullopt) << c.what << ": " << section.value_or("");
    } else {
      ASSERT_TRUE(section) << c.what;
      EXPECT_NE(section->find(c.expect), std::string::npos) << c.what << ": " << *section;
    }
  }
}

}  // namespace
}  // namespace wendro::factory
