// One commit opened from the history: the readers of git's show and diff-tree output, the 4 MiB
// cut of a patch, the streamed run that stops git early, and details and patches of root,
// renaming and merge commits on a real repository.

#include <gtest/gtest.h>

#include "daemon/git/history/commit.hpp"
#include "daemon/git/history/support.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;

const std::string kId(40, 'a');

TEST(CommitReaders, ShowOutput) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    std::string message;
    std::size_t parents = 0;
  };
  const std::string head = kId + "\x1f" + std::string(40, 'b') + " " + std::string(40, 'c') +
                           "\x1f" "Ann\x1f" "a@x\x1f" "100\x1f" "Cid\x1f" "c@x\x1f" " 200 \x1f";
  const Case cases[] = {
      {"message loses trailing blank lines, keeps its indentation", head + "  subject\n\nbody\n\n\n", true, "  subject\n\nbody", 2},
      {"a separator inside the message stays in it", head + "a\x1f" "b", true, "a\x1f" "b", 2},
      {"root commit", kId + "\x1f\x1f" "A\x1f" "a\x1f" "1\x1f" "C\x1f" "c\x1f" "2\x1f" "m", true, "m", 0},
      {"eight fields", kId + "\x1f\x1f" "A\x1f" "a\x1f" "1\x1f" "C\x1f" "c\x1f" "2", false, ""},
      {"id not hexadecimal", "HEAD\x1f\x1f" "A\x1f" "a\x1f" "1\x1f" "C\x1f" "c\x1f" "2\x1f" "m", false, ""},
      {"time not a number", kId + "\x1f\x1f" "A\x1f" "a\x1f" "x1\x1f" "C\x1f" "c\x1f" "2\x1f" "m", false, ""},
  };
  for (const auto& c : cases) {
    auto d = parse_show_output(c.text);
    ASSERT_EQ(d.has_value(), c.parses) << c.name;
    if (!d) continue;
    EXPECT_EQ(d->message, c.message) << c.name;
    EXPECT_EQ(d->parents.size(), c.parents) << c.name;
  }
  auto d = parse_show_output(head + "m");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->author_name, "Ann");
  EXPECT_EQ(d->author_time, 100);
  EXPECT_EQ(d->committer_email, "c@x");
  EXPECT_EQ(d->committer_time, 200);
  EXPECT_EQ(commit_range_args(*d)[0], std::string(40, 'b'));  // a merge against its first parent
  d->parents.clear();
  EXPECT_EQ(commit_range_args(*d)[0], "--root");
}

TEST(CommitReaders, NameStatus) {
  using namespace std::string_literals;
  auto changes = parse_name_status("R087\0old.txt\0new.txt\0m\0a.txt\0\0A\0b.txt\0C\0x\0"s);
  ASSERT_EQ(changes.size(), 3u);  // the copy without its second path is dropped
  EXPECT_EQ(changes[0].status, "R");
  EXPECT_EQ(changes[0].path, "new.txt");
  EXPECT_EQ(changes[0].old_path, "old.txt");
  EXPECT_EQ(changes[1].status, "M");
  EXPECT_FALSE(changes[1].old_path);
  EXPECT_EQ(changes[2].path, "b.txt");
}

TEST(CommitReaders, PatchCutAtFourMebibytes) {
  const std::string whole(kMaxPatchBytes, 'x');
  EXPECT_EQ(patch_text(whole), whole);
  auto cut = patch_text(whole + "y");
  EXPECT_EQ(cut, whole + "\n[patch truncated at 4 MiB]\n");
  // A character split by the cut becomes U+FFFD.
  auto split = patch_text(std::string(kMaxPatchBytes - 1, 'x') + "\xc3\xa9" + "z");
  EXPECT_TRUE(split.ends_with("x\xef\xbf\xbd\n[patch truncated at 4 MiB]\n"));
}

TEST(CommitReaders, TrackCountsAndHashes) {
  EXPECT_EQ(parse_track_counts("ahead 2, behind 3"), std::make_pair(2u, 3u));
  EXPECT_EQ(parse_track_counts("behind +4"), std::make_pair(0u, 4u));
  EXPECT_EQ(parse_track_counts("gone"), std::make_pair(0u, 0u));
  EXPECT_EQ(parse_track_counts("ahead x"), std::make_pair(0u, 0u));
  EXPECT_FALSE(check_commit_hash("abcd"));
  EXPECT_EQ(check_commit_hash("abc"), "invalid commit hash: abc");
  EXPECT_EQ(check_commit_hash("HEAD"), "invalid commit hash: HEAD");
}

class CommitHistory : public GitFixture {
 public:
  ServerMessage details(std::string hash) {
    cm::GitCommitDetails request{"r", project_, std::nullopt, std::move(hash)};
    return serve([&] { return serve_git_commit_details(services_, request); });
  }
  ServerMessage diff(std::string hash, std::optional<std::string> path = std::nullopt) {
    cm::GitCommitDiff request{"r", project_, std::nullopt, std::move(hash), std::move(path)};
    return serve([&] { return serve_git_commit_diff(services_, request); });
  }
  std::string patch(std::string hash, std::optional<std::string> path = std::nullopt) {
    auto reply = diff(std::move(hash), std::move(path));
    const auto* r = reply.get<sm::GitCommitDiffResult>();
    EXPECT_TRUE(r) << to_json(reply);
    return r ? r->patch : "";
  }
  static std::string error(const ServerMessage& m) {
    const auto* e = m.get<sm::GitHistoryError>();
    return e ? e->message : to_json(m);
  }
  std::string rev(const std::string& name) {
    auto out = git({"rev-parse", name});
    return out.substr(0, out.find('\n'));
  }
  GitContext context() { return GitContext{work_, std::nullopt}; }
};

TEST_F(CommitHistory, RootRenameAndMergeCommits) {
  init_repo();
  const auto root = rev("HEAD");
  auto reply = details(root);
  const auto* d = reply.get<sm::GitCommitDetailsResult>();
  ASSERT_TRUE(d) << to_json(reply);
  EXPECT_EQ(d->details.hash, root);
  EXPECT_TRUE(d->details.parents.empty());
  EXPECT_EQ(d->details.author_name, "T");
  EXPECT_EQ(d->details.message, "first");
  ASSERT_EQ(d->details.files.size(), 1u);
  EXPECT_EQ(d->details.files[0].status, "A");
  EXPECT_TRUE(patch(root).find("Subject: [PATCH] first") != std::string::npos);  // format-patch
  EXPECT_TRUE(patch(root, "README").find("+hello") != std::string::npos);         // against --root

  // A move asked for by its new path shows as a rename; by its old path it is that path alone.
  git({"mv", "README", "README.md"});
  git({"commit", "-q", "-m", "rename"});
  const auto renamed = rev("HEAD");
  reply = details(renamed.substr(0, 7));
  d = reply.get<sm::GitCommitDetailsResult>();
  ASSERT_TRUE(d) << to_json(reply);
  ASSERT_EQ(d->details.files.size(), 1u);
  EXPECT_EQ(d->details.files[0].status, "R");
  EXPECT_EQ(d->details.files[0].old_path, "README");
  auto by_new = diff(renamed.substr(0, 7), "README.md");
  ASSERT_TRUE(by_new.get<sm::GitCommitDiffResult>()) << to_json(by_new);
  EXPECT_EQ(by_new.get<sm::GitCommitDiffResult>()->hash, renamed.substr(0, 7));  // echoed as sent
  EXPECT_TRUE(by_new.get<sm::GitCommitDiffResult>()->patch.find("rename from README") != std::string::npos);
  EXPECT_TRUE(patch(renamed, "README").find("deleted file") != std::string::npos);
  EXPECT_EQ(patch(renamed, "nothing-here"), "");

  git({"checkout", "-q", "-b", "side"});
  write("side.txt", "side\n");
  git({"add", "side.txt"});
  git({"commit", "-q", "-m", "side"});
  git({"checkout", "-q", "main"});
  write("main.txt", "main\n");
  git({"add", "main.txt"});
  git({"commit", "-q", "-m", "main"});
  git({"merge", "-q", "--no-edit", "side"});
  const auto merge = rev("HEAD");
  reply = details(merge);
  d = reply.get<sm::GitCommitDetailsResult>();
  ASSERT_TRUE(d) << to_json(reply);
  EXPECT_EQ(d->details.parents.size(), 2u);
  ASSERT_EQ(d->details.files.size(), 1u);  // against the first parent: what the side brought
  EXPECT_EQ(d->details.files[0].path, "side.txt");
  auto whole = patch(merge);
  EXPECT_TRUE(whole.starts_with("From " + merge)) << whole.substr(0, 200);
  EXPECT_TRUE(whole.find("+side") != std::string::npos);
}

TEST_F(CommitHistory, RefusalsAndFailures) {
  init_repo();
  EXPECT_EQ(error(details("HEAD")), "invalid commit hash: HEAD");
  EXPECT_EQ(error(diff("main")), "invalid commit hash: main");
  EXPECT_TRUE(error(details("deadbeef")).starts_with("git show failed: ")) << error(details("deadbeef"));
  EXPECT_EQ(error(diff(rev("HEAD"), "../outside")), "path escapes project root");
  cm::GitCommitDetails unknown{"r", Uuid::v4(), std::nullopt, rev("HEAD")};
  auto reply = serve([&] { return serve_git_commit_details(services_, unknown); });
  EXPECT_TRUE(error(reply).starts_with("project ")) << error(reply);
}

TEST_F(CommitHistory, ALargePatchIsCutAndGitStopped) {
  init_repo();
  std::string big;
  for (int i = 0; big.size() < 5 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  write("big.txt", big);
  git({"add", "big.txt"});
  git({"commit", "-q", "-m", "big"});
  auto text = patch(rev("HEAD"));
  EXPECT_TRUE(text.ends_with("\n[patch truncated at 4 MiB]\n"));
  EXPECT_LE(text.size(), kMaxPatchBytes + 40);
}

TEST_F(CommitHistory, StreamedRuns) {
  init_repo();
  int calls = 0;
  auto stopped = run_git_streamed(context(), argv("log", "-p"), [&](std::string_view) {
    ++calls;
    return StreamControl::Stop;
  });
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_TRUE(stopped->stopped());
  EXPECT_EQ(calls, 1);

  calls = 0;
  auto silent = run_git_streamed(context(), argv("log", "--max-count=0"), [&](std::string_view) {
    ++calls;
    return StreamControl::Continue;
  });
  ASSERT_TRUE(silent && silent->exited);
  EXPECT_EQ(silent->exited->exit_code, 0);
  EXPECT_EQ(calls, 0);

  auto failed = run_git_streamed(context(), argv("show", "no-such-revision"), [](std::string_view) {
    return StreamControl::Continue;
  });
  ASSERT_TRUE(failed && failed->exited);
  EXPECT_NE(failed->exited->exit_code, 0);
  EXPECT_TRUE(failed->exited->stderr_text.find("fatal:") != std::string::npos) << failed->exited->stderr_text;
}

}  // namespace
}  // namespace wendro::daemon::git::testing
