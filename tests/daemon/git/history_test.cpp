// References and reference operations on a real repository: the references snapshot (branches,
// annotated tags by their commit, remotes with their passwords masked, a merge under way), a
// conflicting merge reported by its CONFLICT line and aborted, and branch names git refuses.

#include <gtest/gtest.h>

#include "daemon/git/handlers.hpp"
#include "daemon/git/history/history.hpp"
#include "daemon/git/runner.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;

// Each helper waits for the daemon's reply and hands it back in a form that a test can compare in
// one line. The requests carry project_ from the fixture, so a test only names what differs.
class History : public GitFixture {
 public:
  // Takes any of the GitRefOp kinds and moves it into the request's variant. The coroutine refers
  // to the local request, which lives until serve has returned the reply.
  template <class Variant>
  ServerMessage op(Variant o) {
    cm::GitRefOperation request;
    request.project_id = project_;
    request.op.v = std::move(o);
    return serve([&] { return serve_git_ref_operation(services_, request); });
  }
  // A reply of another kind records a failure with its JSON and yields an empty snapshot, so the
  // calling test goes on without dereferencing null.
  GitRefsSnapshot refs() {
    cm::GitRefs request;
    request.request_id = "r";
    request.project_id = project_;
    auto reply = serve([&] { return serve_git_refs(services_, request); });
    EXPECT_TRUE(reply.get<sm::GitRefsResult>()) << to_json(reply);
    return reply.get<sm::GitRefsResult>() ? reply.get<sm::GitRefsResult>()->snapshot : GitRefsSnapshot{};
  }
  // The prefix keeps a success and an error with the same text apart. Any other reply comes back
  // as its whole JSON, so a failed comparison shows what arrived.
  static std::string message(const ServerMessage& m) {
    if (const auto* r = m.get<sm::GitActionResult>()) return "ok: " + r->message;
    if (const auto* e = m.get<sm::GitActionError>()) return "error: " + e->message;
    return to_json(m);
  }
};

TEST_F(History, RefsSnapshotAndAConflictingMergeAborted) {
  init_repo();
  git({"tag", "-a", "-m", "release", "v1"});
  git({"remote", "add", "origin", "https://u:pw@example.invalid/r.git"});
  EXPECT_EQ(message(op(GitRefOp::CreateBranch{"other", "main", true})), "ok: Created and checked out branch other");
  write("README", "other\n");
  // With -a git stages tracked files only, so this relies on README being in the first commit.
  git({"commit", "-q", "-am", "other side"});
  EXPECT_EQ(message(op(GitRefOp::Checkout{"main"})), "ok: Checked out main");
  // Both branches now replace README with different text from the same starting commit, which git
  // cannot merge by itself.
  write("README", "main\n");
  git({"commit", "-q", "-am", "main side"});

  // The failed merge stays under way in the repository; the snapshot checks below need that state,
  // so the abort comes after them.
  auto merged = message(op(GitRefOp::Merge{"other"}));
  EXPECT_TRUE(merged.starts_with("error: CONFLICT")) << merged;
  auto snapshot = refs();
  EXPECT_TRUE(snapshot.is_repo);
  EXPECT_EQ(snapshot.head, "main");
  EXPECT_EQ(snapshot.in_progress, GitInProgressOp::Merge);
  ASSERT_EQ(snapshot.remotes.size(), 1u);
  // User and password are masked together: "u:pw" becomes "***", while host and path stay
  // readable.
  EXPECT_EQ(snapshot.remotes[0].url, "https://***@example.invalid/r.git");
  // main~1 is the commit before "main side", where main stood when v1 was created. The output of
  // rev-parse ends in a newline, hence the one added to the hash below.
  const std::string first = git({"rev-parse", "main~1"});
  bool tag_seen = false;
  for (const auto& r : snapshot.refs)
    if (r.kind == GitRefKind::Tag && r.name == "v1") {
      tag_seen = true;
      EXPECT_EQ(r.hash + "\n", first);  // the commit the annotated tag points at
    }
  EXPECT_TRUE(tag_seen);
  EXPECT_EQ(message(op(GitRefOp::Abort{})), "ok: Aborted the merge");
  EXPECT_FALSE(refs().in_progress);
  // The first abort ended the merge, so a second one finds no operation and must say so.
  EXPECT_EQ(message(op(GitRefOp::Abort{})), "error: nothing to abort");
}

// The expected texts are compared whole, so each case also pins down which check refused the
// request.
TEST_F(History, NamesAndRevisionsCheckedBeforeTheOperation) {
  init_repo();
  // Two dots are git's range syntax and cannot be part of a branch name.
  EXPECT_EQ(message(op(GitRefOp::CreateBranch{"a..b", "main", false})), "error: invalid branch name: a..b");
  // This is git's shorthand for the previously checked out branch, so it must be refused as a name
  // and not expanded.
  EXPECT_EQ(message(op(GitRefOp::CreateBranch{"@{-1}", "main", false})), "error: invalid branch name: @{-1}");
  EXPECT_EQ(message(op(GitRefOp::CreateBranch{"a b", "main", false})),
            "error: branch name may not contain whitespace or control characters");
  // Git would read a target with a leading dash as an option.
  EXPECT_EQ(message(op(GitRefOp::Reset{"--hard", GitResetMode::Hard})), "error: reset target may not start with '-'");
  EXPECT_EQ(message(op(GitRefOp::CherryPick{"xyz"})), "error: invalid commit id: xyz");
  EXPECT_EQ(message(op(GitRefOp::Fetch{std::string("upstream")})), "error: no remote named upstream");
  EXPECT_EQ(message(op(GitRefOp::Reword{"  "})), "error: commit message cannot be empty");
  EXPECT_EQ(message(op(GitRefOp::CreateTag{"v2", "main", std::string("  ")})), "ok: Created tag v2");
  EXPECT_EQ(git({"cat-file", "-t", "v2"}), "commit\n");  // a blank message makes a lightweight tag
}

// No init_repo here: the plain folder must still get a regular GitRefsResult, which refs() checks,
// and not an error reply.
TEST_F(History, RefsOfAFolderThatIsNoRepository) {
  auto snapshot = refs();
  EXPECT_FALSE(snapshot.is_repo);
  EXPECT_TRUE(snapshot.refs.empty());
}

// The history dispatcher answers each of its kinds with that kind's reply, and refuses the rest.
TEST_F(History, TheHistoryDispatcherServesItsKindsOnly) {
  init_repo();
  cm::GitRefs refs_request;
  refs_request.request_id = "r1";
  refs_request.project_id = project_;
  auto refs = serve([&] { return serve_git_history(services_, ClientMessage::make(refs_request)); });
  EXPECT_TRUE(refs.get<sm::GitRefsResult>()) << to_json(refs);
  // A status request is a git request too, but not one of the history kinds.
  cm::GitStatus status_request;
  status_request.project_id = project_;
  auto refused = serve([&] { return serve_git_history(services_, ClientMessage::make(status_request)); });
  EXPECT_NE(to_json(refused).find("is not a git history request"), std::string::npos) << to_json(refused);
}

// A repository subfolder stays inside the project, also through links.
TEST_F(History, RepositorySubfoldersStayInsideTheProject) {
  fs::create_directories(work_ / "sub" / "repo");
  fs::create_directories(temp_ / "outside");
  // The name "away" lies inside the project but its target does not, while "inner" below leads to
  // a folder within it. Only the resolved path tells them apart.
  fs::create_directory_symlink(temp_ / "outside", work_ / "away");
  fs::create_directory_symlink(work_ / "sub", work_ / "inner");
  struct Case {
    std::string repo;
    std::string error;  // empty: accepted
  };
  // The escaping paths show that counting folders matters: "sub/../../outside" enters sub, returns
  // to the project and then climbs above it to a folder that exists. "missing" stays inside, so it
  // gets the other error.
  for (const Case& c : std::vector<Case>{{"sub/repo", ""},
                                         {"./sub/./repo", ""},
                                         {"inner/repo", ""},
                                         {"../work/sub", "is outside the project"},
                                         {"sub/../../outside", "is outside the project"},
                                         {"/etc", "is outside the project"},
                                         {"away", "is outside the project"},
                                         {"missing", "not found"}}) {
    auto dir = resolve_repo_dir(work_, c.repo);
    if (c.error.empty()) {
      EXPECT_TRUE(dir) << c.repo << ": " << dir.error().to_string();
    } else {
      // The assertion ends the test when a path is wrongly accepted, because error() below may
      // only be read from a failed result.
      ASSERT_FALSE(dir) << c.repo;
      EXPECT_NE(dir.error().to_string().find(c.error), std::string::npos) << c.repo << ": " << dir.error().to_string();
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::git::testing
