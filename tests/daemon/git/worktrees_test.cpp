// Worktrees on real git: a project cloned from a bare repository, worktrees made from a branch
// or from a pull request's ref on that remote, listed and removed; the refusals before git
// runs, and a fetch from a remote that never answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/git/worktrees/steps.hpp"
#include "daemon/git/worktrees/worktrees.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace cm = client_message;
namespace sm = server_message;

// Runs the worktree requests against a working repository whose origin is a bare repository in the
// same temporary folder, so fetches and pushes are real but stay local. The helpers build one
// request each and return the raw reply, and error_of turns a reply into comparable text. Most
// tests go from a request to its reply and then ask git or the file system whether the effect is
// there. The steps test calls the lower functions directly, where a returned text means a refusal
// or failure and an empty optional means success.
class Worktrees : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    remote_ = temp_ / "remote.git";
    // The remote must exist before it is added and pushed to below.
    git({"init", "-q", "--bare", "-b", "master", remote_.string()});
    init_repo();
    git({"branch", "-m", "master"});
    git({"remote", "add", "origin", remote_.string()});
    // The push also creates origin/master locally, which later tests compare with.
    git({"push", "-q", "-u", "origin", "master"});
  }

  // A commit on the remote under `ref` only, as a forge keeps a pull request's head.
  std::string push_pull_ref(const std::string& ref, const std::string& file) {
    // Each side branch starts from master and is named after its file, so two calls give sibling
    // commits: the second one does not contain the first one's file.
    git({"checkout", "-q", "-b", "side-" + file});
    write(file, file + "\n");
    git({"add", file});
    git({"commit", "-q", "-m", "pr " + file});
    // The plus sign forces the update. A second commit for the same ref is no descendant of the
    // first, and a plain push would be rejected.
    git({"push", "-q", "origin", "+HEAD:" + ref});
    std::string sha = git({"rev-parse", "HEAD"});
    // Going back to master gives the next call the same starting point and takes the file out of
    // the main checkout.
    git({"checkout", "-q", "master"});
    // Cuts the newline that git prints after the id.
    return sha.substr(0, sha.find('\n'));
  }

  ServerMessage create(std::string desc, std::optional<std::string> base) {
    cm::CreateWorktree r;
    r.project_id = project_;
    r.short_desc = std::move(desc);
    r.base_ref = std::move(base);
    return serve([&] { return serve_create_worktree(services_, r); });
  }
  ServerMessage pull(std::uint64_t number, std::optional<std::string> source) {
    cm::CreatePullWorktree r{project_, number, std::move(source)};
    return serve([&] { return serve_create_pull_worktree(services_, r); });
  }
  ServerMessage remove(const fs::path& path, bool force = false) {
    cm::RemoveWorktree r;
    r.project_id = project_;
    r.path = path.string();
    r.force = force;
    return serve([&] { return serve_remove_worktree(services_, r); });
  }
  std::vector<WorktreeInfo> list() {
    auto reply = serve([&] { return handle_list_worktrees(services_, cm::ListWorktrees{project_}); });
    EXPECT_TRUE(reply.get<sm::WorktreeList>()) << to_json(reply);
    // An unexpected reply has already failed the check above; the empty list lets the test go on
    // without reading through a null pointer.
    return reply.get<sm::WorktreeList>() ? reply.get<sm::WorktreeList>()->worktrees : std::vector<WorktreeInfo>{};
  }
  static std::string error_of(const ServerMessage& m) {
    // A reply that is no error becomes a text holding its JSON, so a failed comparison shows what
    // came instead.
    return m.get<sm::WorktreeError>() ? m.get<sm::WorktreeError>()->message : "(no error: " + to_json(m) + ")";
  }

  fs::path remote_;
};

TEST_F(Worktrees, RefusalsBeforeAnyGitRunAndGitsOwnRefusal) {
  struct Case {
    std::string desc;
    std::optional<std::string> base;
    std::string message;
  };
  // After "origin/" a plain branch name has to follow. A colon would turn the rest into a refspec
  // with its own destination, here the local master, and a leading '-' could be taken for an
  // option.
  const Case cases[] = {
      {"", std::nullopt, "short_desc must be 1 to 64 characters"},
      {"-x", std::nullopt, "short_desc may not start with '-' or '.'"},
      {"a/b", std::nullopt, "short_desc may hold only letters, digits, '-' and '_'"},
      {"ok", std::string("-x"), "base_ref must be a branch, tag or commit"},
      {"ok", std::string(""), "base_ref must be a branch, tag or commit"},
      {"ok", std::string("origin/"), "base_ref must name a branch after origin/"},
      {"ok", std::string("origin/-x"), "base_ref must name a branch after origin/"},
      {"ok", std::string("origin/master:refs/heads/master"), "base_ref must name a branch after origin/"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(create(c.desc, c.base)), c.message) << c.desc;
  // Not one of the refused requests may have created the folder for worktrees.
  EXPECT_FALSE(fs::exists(work_ / "worktrees"));

  ASSERT_TRUE(create("twice", std::string("master")).get<sm::WorktreeCreated>());
  // The add passes "-b": an existing branch is git's refusal.
  EXPECT_TRUE(error_of(create("twice", std::string("master"))).starts_with("git worktree add failed (code "));
}

TEST_F(Worktrees, DefaultStartFetchesMasterFromOriginAndIsListedAndRemoved) {
  auto made = create("fix-login_2", std::nullopt);
  ASSERT_TRUE(made.get<sm::WorktreeCreated>()) << to_json(made);
  const auto& info = made.get<sm::WorktreeCreated>()->worktree;
  EXPECT_EQ(info.path, (work_ / "worktrees" / "fix-login_2").string());
  EXPECT_EQ(info.branch, "wt/fix-login_2");
  // A full id has 40 hex digits; substr drops the newline after it.
  EXPECT_EQ(info.head_sha, git({"rev-parse", "origin/master"}).substr(0, 40));
  EXPECT_EQ(info.base_sha, info.head_sha);

  // An untracked file is enough to make the worktree dirty, and git then refuses to remove it
  // without force.
  std::ofstream(work_ / "worktrees" / "fix-login_2" / "dirty.txt") << "x\n";
  auto listed = list();
  ASSERT_EQ(listed.size(), 1u);  // never the main checkout
  EXPECT_EQ(listed[0].branch, "wt/fix-login_2");
  EXPECT_TRUE(listed[0].dirty);

  // Without force git refuses a worktree with changes; branch and folder stay.
  EXPECT_TRUE(error_of(remove(info.path)).starts_with("git worktree remove failed (code "));
  EXPECT_NE(git({"branch", "--list", "wt/fix-login_2"}), "");
  auto removed = remove(info.path, true);
  ASSERT_TRUE(removed.get<sm::WorktreeRemoved>()) << to_json(removed);
  EXPECT_FALSE(fs::exists(info.path));
  // Removing the worktree also deletes its branch, so the same short_desc can be used again.
  EXPECT_EQ(git({"branch", "--list", "wt/fix-login_2"}), "");
  EXPECT_TRUE(list().empty());
}

TEST_F(Worktrees, RemovalRefusesTheMainCheckoutAndFoldersOutsideAndKeepsBranchOfDetached) {
  // The project folder itself, a folder outside it and a path that leaves it through ".." all get
  // the same answer.
  EXPECT_EQ(error_of(remove(work_)), "path is not a worktree inside this project");
  EXPECT_EQ(error_of(remove(temp_ / "")), "path is not a worktree inside this project");
  EXPECT_EQ(error_of(remove(work_ / ".." / "elsewhere")), "path is not a worktree inside this project");

  // A detached worktree has no branch of its own. "keep" points at the same commit, so choosing a
  // branch to delete by commit would wrongly take it.
  git({"worktree", "add", "-q", "--detach", "--", "worktrees/loose", "master"});
  git({"branch", "keep"});
  auto removed = remove(work_ / "worktrees" / "loose");
  ASSERT_TRUE(removed.get<sm::WorktreeRemoved>()) << to_json(removed);
  EXPECT_NE(git({"branch", "--list", "keep"}), "");
}

TEST_F(Worktrees, PullRequestIsFetchedAndCheckedOutAndFollowedOnASecondCall) {
  EXPECT_EQ(error_of(pull(0, std::nullopt)), "pull request number must be positive");
  // "refs/heads/" is taken off before the name is checked, which is why the message shows only the
  // rest.
  EXPECT_EQ(error_of(pull(7, std::string("refs/heads/bad..name"))), "'bad..name' is not a valid branch name");
  EXPECT_EQ(error_of(pull(7, std::string("-x"))), "'-x' is not a valid branch name");

  const std::string first = push_pull_ref("refs/pull/7/head", "a.txt");
  auto made = pull(7, std::nullopt);
  ASSERT_TRUE(made.get<sm::WorktreeCreated>()) << to_json(made);
  const auto& info = made.get<sm::WorktreeCreated>()->worktree;
  EXPECT_EQ(info.path, (work_ / "worktrees" / "pr-7").string());
  EXPECT_EQ(info.branch, "wt/pr-7");
  EXPECT_EQ(info.head_sha, first);
  EXPECT_TRUE(fs::exists(work_ / "worktrees" / "pr-7" / "a.txt"));
  // The fetched head is also kept under a ref of its own, apart from the local branches.
  EXPECT_EQ(git({"rev-parse", "refs/wendro/pr-7"}).substr(0, 40), first);

  // The pull request moves on (even by a forced push): the same worktree follows it.
  const std::string second = push_pull_ref("refs/pull/7/head", "b.txt");
  // The new head does not build on the old one, so a fast-forward could not reach it. With a.txt
  // gone, the worktree stands exactly at the second commit instead of holding a merge of both.
  auto again = pull(7, std::nullopt);
  ASSERT_TRUE(again.get<sm::WorktreeCreated>()) << to_json(again);
  EXPECT_EQ(again.get<sm::WorktreeCreated>()->worktree.head_sha, second);
  EXPECT_TRUE(fs::exists(work_ / "worktrees" / "pr-7" / "b.txt"));
  EXPECT_FALSE(fs::exists(work_ / "worktrees" / "pr-7" / "a.txt"));

  // A named source branch is fetched as that branch.
  const std::string feature = push_pull_ref("refs/heads/feature/x", "c.txt");
  // The remote has no refs/pull/8/head, so this can succeed only through the named branch.
  auto named = pull(8, std::string("refs/heads/feature/x"));
  ASSERT_TRUE(named.get<sm::WorktreeCreated>()) << to_json(named);
  EXPECT_EQ(named.get<sm::WorktreeCreated>()->worktree.head_sha, feature);

  // Nothing was pushed for 9. The message names the refspec, whose plus sign lets the local ref
  // move to an unrelated commit.
  const std::string missing = error_of(pull(9, std::nullopt));
  EXPECT_TRUE(missing.starts_with("pull request #9: git fetch origin +refs/pull/9/head:refs/wendro/pr-9 failed (code "))
      << missing;
}

TEST_F(Worktrees, StepsOutsideARepositoryAndAgainstARemoteThatNeverAnswers) {
  const fs::path plain = temp_ / "plain";
  fs::create_directories(plain);
  // A set value is the refusal text; the same call on the real repository below returns none.
  auto refused = ensure_git_repo(std::nullopt, plain);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, plain.string() + " is not a git repository. Pick a project that is a git checkout");
  // Outside a repository these two answer with an empty id and "not dirty" instead of an error.
  EXPECT_EQ(worktree_head_sha(std::nullopt, plain), "");
  EXPECT_FALSE(worktree_is_dirty(std::nullopt, plain));
  EXPECT_FALSE(ensure_git_repo(std::nullopt, work_));

  // A listener that never accepts: git connects and waits for an answer that never comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname reads it
  // back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The system completes connections for a listening socket by itself, up to the backlog, so git
  // connects although accept is not called.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  git({"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r.git"});
  // The socket must stay open until the fetch returns: closed earlier, the connection would be
  // refused at once and the time limit not reached.
  auto silent = fetch_origin_branch(std::nullopt, work_, "master", std::chrono::seconds(1));
  ::close(fd);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->starts_with("git fetch origin master gave no answer in 1s. If the remote needs credentials"))
      << *silent;
}

TEST(BranchNames, GitsRulesForAClientsBranchName) {
  for (std::string_view ok : {"main", "feature/x", "a.b", "fix-1_2", "v1.0"}) EXPECT_TRUE(is_valid_branch_name(ok)) << ok;
  // Besides forbidden characters this covers position: '-', '+' and '/' at the start, '/', '.' and
  // ".lock" at the end. The last two names hold a tab and the DEL byte, both control characters.
  for (std::string_view bad : {"", "-x", "+x", "/x", "x/", "x.", "x.lock", "a..b", "a b", "a~1", "a^", "a:b", "a?",
                               "a*", "a[", "a\\b", "a\tb", "a\x7f"})
    EXPECT_FALSE(is_valid_branch_name(bad)) << bad;
  // 255 characters is the longest name taken.
  EXPECT_TRUE(is_valid_branch_name(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_branch_name(std::string(256, 'a')));
}

}  // namespace
}  // namespace wendro::daemon::git::testing
