// A card moved to another project tidies its old repository on the loopback GitHub: the issue it
// came from gets the comment that names the new project and is closed, the branches of its
// ended runs are deleted through the mirror, and what cannot be tidied comes back as notes
// while the move stands.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/handlers/journal_run_requests.hpp"
#include "daemon/factory/runs/items.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "util/base64.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

// One value feeds the GitHub model, the credential callback and the Basic header handed to the git
// server, so API calls and git traffic in these tests use the same token.
constexpr std::string_view kToken = "t0k3n";

// SetUp leaves an engine whose forge access points at the loopback server, a bare git repository
// behind that same server, two projects, and a card with two ended runs. Each test then links a
// board, breaks or swaps what it needs, calls move() and checks both the answer text and what the
// forge holds afterwards.
class RelocationTidying : public testing::EngineFixture {
 protected:
  forge_fakes::FakeForge fake;
  std::unique_ptr<GithubModel> model;
  Uuid account = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  // This flag and other_forge are read each time the credential callback runs, so a test can still
  // set them after SetUp. The flag is checked first and wins over other_forge.
  bool credential_fails = false;
  std::optional<FactoryForgeCredential> other_forge;  // the account's credential on another forge
  // The helpers read these at call time. A test that replaces them must do so before link_board()
  // and move(), or the board and the move would use the earlier project and card.
  FactoryProject from, to;
  FactoryCard moving;
  std::filesystem::path bare;

  void SetUp() override {
    EngineFixture::SetUp();
    model = std::make_unique<GithubModel>(fake, std::string(kToken));
    model->seed_widget();  // issue #1 of acme/widget
    auto access = std::make_shared<RunForgeAccess>();
    access->endpoints.github_api = fake.base();
    access->endpoints.github_web = fake.base();
    // The account id is ignored: whichever account asks gets the same answer. The lambda holds the
    // fixture by pointer so that it sees later changes to the two switches, while the base address
    // is copied.
    access->credentials = [this, base = fake.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      if (credential_fails) co_return fail("no GitHub token is set for the factory account");
      if (other_forge) co_return *other_forge;
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}, {}};
    };
    engine_->bind_run_forge(access);
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account, "gh", false, *node_, {"acme"}}};
    });

    // The forge's repository with the branch a failed run pushed.
    const std::filesystem::path root = dir_.path() / "git";
    // The path under root mirrors the repository name, so acme/widget is found as acme/widget.git.
    bare = root / "acme" / "widget.git";
    const std::string seed = forge_fakes::shell_word((dir_.path() / "seed").string());
    // The empty commit gives the second branch something to point at, and the inline user name and
    // email let it succeed on a machine without a git identity. The branch has to exist before the
    // bare clone, which copies main and wendro/add-hello.
    ASSERT_EQ(std::system(("git init -q -b main " + seed + " && git -C " + seed + " -c user.name=o -c user.email=o@o commit -q --allow-empty -m one" +
                           " && git -C " + seed + " branch wendro/add-hello && git clone -q --bare " + seed + " " +
                           forge_fakes::shell_word(bare.string()))
                              .c_str()),
              0);
    forge_fakes::serve_git_repositories(fake, root, "basic " + base64::encode("x-access-token:" + std::string(kToken)));

    from = forge("widget", "acme/widget");
    to = forge("gadget", "acme/gadget");
    moving = card(from, "#1 Add hello");
    // The source holds only the issue number. The repository comes from the board's link, which is
    // why the same card is recorded as acme/widget#1 in one test and acme/docs#1 in another.
    moving.source = FactorySource{FactorySource::Issue{1}};
    moving.body = "Print hello.";
    ASSERT_TRUE(store_card(*engine_, moving));
    ended_run(FactoryState::Failed, "wendro/add-hello");
    // This branch was never created in the bare repository. The tests that expect exactly "Moved
    // to gadget" therefore also show that a branch already gone adds no note.
    ended_run(FactoryState::Abandoned, "wendro/already-gone");  // the forge no longer has it
  }

  FactoryProject forge(std::string name, std::string repo) {
    FactoryProject p = folder_project(std::move(name));
    p.source.v = FactoryProjectSource::Forge{account, std::move(repo)};
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  }
  // Left out of SetUp because the linked repository is what the tests vary.
  void link_board(std::string repo) {
    FactoryProjectBoard board;
    board.id = from.id;
    board.project_id = from.id;
    board.name = "Main";
    board.link = FactoryIssueLink{account, std::move(repo), false, {}};
    ASSERT_TRUE(store_board(*engine_, board));
  }
  // The run names acme/widget itself, whatever the board links to, so its branch can be deleted
  // even when the issue is left alone. The pushed commit is forty b's rather than the seed's real
  // commit, so the deletion these tests expect does not depend on the two matching.
  void ended_run(FactoryState state, std::string branch) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.project_id = from.id;
    item.card_id = moving.id;
    item.account_id = account;
    item.repo = "acme/widget";
    item.state = state;
    item.branch = std::move(branch);
    Internal internal;
    internal.pushed_sha = std::string(40, 'b');
    ASSERT_TRUE(save_item(*engine_, item, internal));
  }

  // run() returns once the coroutine has finished, so get() does not wait. A refused move comes
  // back with the prefix "error: ", which none of the expected answers has.
  std::string move() {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(
        io, move_factory_card_to_project(*engine_, client_message::MoveFactoryCardToProject{moving.id, to.id, std::nullopt, "m"}),
        boost::asio::use_future);
    io.run();
    auto answer = f.get();
    return answer ? *answer : "error: " + answer.error().to_string();
  }
  // A missing repository also makes git exit with a nonzero status, so false alone does not prove
  // that a branch was deleted.
  bool forge_has_branch(const std::string& branch) {
    return std::system(("git -C " + forge_fakes::shell_word(bare.string()) + " show-ref -q --verify refs/heads/" + branch).c_str()) == 0;
  }
  bool issue_open() {
    return model->with([](GithubModel& m) { return m.issues_["acme/widget"][1].open; });
  }
};

TEST_F(RelocationTidying, TheOldIssueIsCommentedOnAndClosedAndTheOldBranchesDeleted) {
  link_board("acme/widget");  // the old project's own repository
  EXPECT_EQ(move(), "Moved to gadget");
  const FactoryCard moved = stored(moving.id);
  EXPECT_EQ(moved.project_id, to.id);
  EXPECT_EQ(moved.body, "Print hello.\n\nMoved from acme/widget#1.");

  std::vector<std::string> comments;
  model->with([&](GithubModel& m) {
    for (const auto& [id, c] : m.comments_) comments.push_back(c.body);
    return 0;
  });
  EXPECT_EQ(comments, std::vector<std::string>{"Moved by the Wendro factory to the project gadget: the work continues there."});
  EXPECT_FALSE(issue_open());
  // Each matching PATCH overwrites the flag, so the last one decides, and with no PATCH at all it
  // stays false.
  bool completed = false;
  for (const auto& r : fake.received())
    if (r.method == "PATCH" && r.path == "/repos/acme/widget/issues/1") completed = r.body.find("\"state_reason\":\"completed\"") != std::string::npos;
  EXPECT_TRUE(completed);
  EXPECT_FALSE(forge_has_branch("wendro/add-hello"));
  // With main still present, the missing branch above means a deletion and not a lost repository.
  EXPECT_TRUE(forge_has_branch("main"));
}

TEST_F(RelocationTidying, ABoardLinkedElsewhereLeavesTheIssueButStillDeletesTheBranches) {
  link_board("acme/docs");
  EXPECT_EQ(move(), "Moved to gadget");
  EXPECT_EQ(stored(moving.id).body, "Print hello.\n\nMoved from acme/docs#1.");
  // The counts are summed, so zero means that neither the linked repository nor the project's own
  // got a comment.
  EXPECT_EQ(fake.count("POST", "/repos/acme/docs/issues/1/comments") + fake.count("POST", "/repos/acme/widget/issues/1/comments"), 0u);
  EXPECT_TRUE(issue_open());
  EXPECT_FALSE(forge_has_branch("wendro/add-hello"));
}

TEST_F(RelocationTidying, WithoutACredentialTheMoveStandsWithOneNote) {
  link_board("acme/widget");
  credential_fails = true;
  EXPECT_EQ(move(), "Moved to gadget; the old repository was not tidied (no GitHub token is set for the factory account)");
  EXPECT_EQ(stored(moving.id).project_id, to.id);
  // Git is served by the same fake, so an empty list rules out clones and pushes as well as API
  // calls.
  EXPECT_TRUE(fake.received().empty());
}

TEST_F(RelocationTidying, AnIssueAndARepositoryThatAreGoneEachLeaveANote) {
  link_board("acme/widget");
  // The two breakages are independent: the erased issue makes the comment fail and the removed
  // repository makes the clone fail. The answer must carry both notes, the issue's first, so one
  // failure does not stop the other step.
  model->with([](GithubModel& m) { return m.issues_["acme/widget"].erase(1); });
  std::filesystem::remove_all(bare);
  const std::string answer = move();
  EXPECT_TRUE(answer.starts_with("Moved to gadget; acme/widget#1 stays open (could not comment on the issue: ")) << answer;
  EXPECT_NE(answer.find("; old branches stay (could not clone the repository: git clone failed: "), std::string::npos) << answer;
  EXPECT_EQ(stored(moving.id).project_id, to.id);
}

// An Azure DevOps work item gets the comment through the account's client and stays open.
TEST_F(RelocationTidying, AnAzureDevopsWorkItemIsCommentedOnButNotClosed) {
  forge_fakes::FakeForge ado;
  forge::ForgeEndpoints e;
  e.azure_devops_profile = ado.base();
  e.azure_devops_public = ado.base();
  AzureDevopsAccountConfig config;
  config.base_url = ado.base() + "/";
  // The handle starts out null and is filled in on the next statement with a client that carries
  // its own token and points at the second fake server.
  other_forge = FactoryForgeCredential{FactoryForgeCredential::Forge::AzureDevops, ado.base(), "", "Basic eDphZG9wYXQ=", nullptr};
  other_forge->handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{
      forge::FactoryAzureDevops{config, forge::azure_devops_http_client(e, config.base_url, forge::AzureDevopsPat{"adopat"}, forge::AzCli{})}});
  ado.route("POST", "/org/proj/_apis/wit/workItems/7/comments", forge_fakes::Reply::json(R"({"id":6})"));

  from = forge("boards", "org/proj/repo");
  to = forge("tools", "org/proj/tools");
  // The ended runs from SetUp belong to the earlier card's id, so this card has no branches to
  // tidy.
  moving = card(from, "Fix the build");
  moving.source = FactorySource{FactorySource::Issue{7}};
  ASSERT_TRUE(store_card(*engine_, moving));
  link_board("org/proj/repo");
  EXPECT_EQ(move(), "Moved to tools");
  const auto got = ado.received();
  // The comment is the only request allowed; an update that closed the work item would make it
  // two.
  ASSERT_EQ(got.size(), 1u) << "no close";
  EXPECT_EQ(got[0].method + " " + got[0].path + "?" + got[0].query,
            "POST /org/proj/_apis/wit/workItems/7/comments?api-version=7.1-preview.4");
  EXPECT_NE(got[0].body.find("Moved by the Wendro factory to the project tools: the work continues there."), std::string::npos)
      << got[0].body;
}

}  // namespace
}  // namespace wendro::factory
