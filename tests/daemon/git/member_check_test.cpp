// What a team member may run as git on a project of this node, against real folders: a project
// of another node or one nobody knows, the run-as account matched against the member's OS
// users, a repository folder that cannot be resolved counting as the daemon's own account; and
// what HEAD of a folder is, with real git.

#include <gtest/gtest.h>

#include "daemon/git/history/support.hpp"
#include "daemon/git/member_check.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

class MemberGitCheck : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    fs::create_directories(work_ / "sub");
    services_.node_id = here_;
    services_.find_project_folder = [this](const Uuid& id) -> std::optional<ProjectFolder> {
      if (id == project_) return ProjectFolder{work_.string(), run_as_, node_};
      return std::nullopt;
    };
  }
  std::optional<std::string> check(std::vector<std::string> users, std::optional<std::string> repo = std::nullopt,
                                   std::optional<Uuid> project = std::nullopt) {
    MemberIdentity member{.account_id = "ann@example", .display_name = "Ann", .os_users = std::move(users)};
    return check_member_git_user(services_, "git_status", member, project.value_or(project_), repo);
  }
  Uuid here_ = Uuid::v4();
  std::optional<std::string> run_as_ = "alice";
  std::optional<Uuid> node_;
};

const std::string kElsewhere =
    "git_status is refused: a team member controls work only on the node they connected to. Connect to that node directly.";

TEST_F(MemberGitCheck, TheAccountMustBeOneOfTheMembersOsUsersHere) {
  EXPECT_EQ(check({"bob", "alice"}), std::nullopt);
  EXPECT_EQ(check({"alice"}, "sub"), std::nullopt);
  EXPECT_EQ(check({"bob"}),
            "git_status is refused: it would run as alice, but Ann may run work only as bob on this node. Ask the node owner "
            "to change your OS users under Settings > Members.");
  // A repository folder outside the project resolves to nothing: the daemon's own account.
  EXPECT_EQ(check({"alice"}, "../"),
            "git_status is refused: it would run as the daemon's own account, but Ann may run work only as alice on this "
            "node. Ask the node owner to change your OS users under Settings > Members.");
  // The wording of a member without OS users here is the fixed text of the refusal, as it stands.
  run_as_.reset();
  EXPECT_EQ(check({}),
            "git_status is refused: it would run as the daemon's own account, but Ann may run work only as no OS user on "
            "this node on this node. Ask the node owner to change your OS users under Settings > Members.");
}

TEST_F(MemberGitCheck, AProjectOfAnotherNodeOrOfNobodyIsRefusedBeforeTheAccount) {
  EXPECT_EQ(check({"alice"}, std::nullopt, Uuid::v4()), kElsewhere);
  node_ = Uuid::v4();
  EXPECT_EQ(check({"alice"}), kElsewhere);
  node_ = here_;
  EXPECT_EQ(check({"alice"}), std::nullopt);
  // A node running alone does not compare node ids.
  node_ = Uuid::v4();
  services_.node_id.reset();
  EXPECT_EQ(check({"alice"}), std::nullopt);
}

TEST_F(GitFixture, HeadCommitTellsAPlainFolderFromAFreshRepositoryAndACommit) {
  auto plain = read_head_commit(GitContext{work_, std::nullopt});
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->kind, GitHeadKind::not_a_repository);

  git({"init", "-q", "-b", "main"});
  auto fresh = read_head_commit(GitContext{work_, std::nullopt});
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(fresh->kind, GitHeadKind::unborn);

  git({"config", "user.email", "t@example.invalid"});
  git({"config", "user.name", "T"});
  git({"commit", "-q", "--allow-empty", "-m", "first"});
  auto head = read_head_commit(GitContext{work_, std::nullopt});
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->kind, GitHeadKind::commit);
  EXPECT_EQ(head->commit + "\n", git({"rev-parse", "HEAD"}));
}

}  // namespace
}  // namespace wendro::daemon::git::testing
