// The pure pieces of git on projects: porcelain v2 parsing, the path and argument checks, the
// log record and decoration readers, and the clone address checks.

#include <gtest/gtest.h>

#include "daemon/git/worktrees/clone.hpp"
#include "daemon/git/history/history.hpp"
#include "daemon/git/runner.hpp"
#include "daemon/git/changes/status.hpp"

namespace wendro::daemon::git {
namespace {

using namespace std::string_literals;

TEST(StatusPorcelain, BranchCountsAndEveryRecordForm) {
  const std::string out =
      "# branch.oid 1234\0# branch.head main\0# branch.upstream origin/main\0# branch.ab +2 -3\0"
      "1 MM N... 100644 100644 100644 aaa bbb a file.txt\0"
      "2 R. N... 100644 100644 100644 aaa bbb R100 new name.txt\0old name.txt\0"
      "u UU N... 100644 100644 100644 100644 aaa bbb ccc conflict.txt\0"
      "? untracked dir/\0! ignored.log\0"s;
  server_message::GitStatusResult s;
  parse_porcelain_status(out, s);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 2u);
  EXPECT_EQ(s.behind, 3u);
  ASSERT_EQ(s.staged.size(), 2u);
  EXPECT_EQ(s.staged[0].path, "a file.txt");
  EXPECT_EQ(s.staged[1].status, "R");
  EXPECT_EQ(s.staged[1].path, "new name.txt");
  EXPECT_EQ(s.staged[1].old_path, "old name.txt");
  ASSERT_EQ(s.unstaged.size(), 2u);
  EXPECT_EQ(s.unstaged[0].status, "M");
  EXPECT_EQ(s.unstaged[1].status, "U");
  EXPECT_EQ(s.unstaged[1].path, "conflict.txt");
  EXPECT_EQ(s.untracked, std::vector<std::string>{"untracked dir/"});
  EXPECT_EQ(s.ignored, std::vector<std::string>{"ignored.log"});
}

TEST(StatusPorcelain, DetachedHeadAndCappedIgnoredList) {
  std::string out = "# branch.head (detached)\0"s;
  for (int i = 0; i < 2500; ++i) out += "! f" + std::to_string(i) + '\0';
  server_message::GitStatusResult s;
  parse_porcelain_status(out, s);
  EXPECT_FALSE(s.branch);
  EXPECT_EQ(s.ignored.size(), kMaxIgnored);
  EXPECT_EQ(s.ignored.back(), "f1999");
}

TEST(PathChecks, RelativePathsAndLiteralPathspecs) {
  struct Case {
    std::string path;
    bool escapes;
    std::string spec;
  };
  for (const auto& c : std::vector<Case>{{"src/a b.txt", false, ":(top,literal)src/a b.txt"},
                                         {"src\\x", false, ":(top,literal)src/x"},
                                         {"./a/./b", false, ":(top,literal)a/b"},
                                         {"", false, "."},
                                         {".", false, "."},
                                         {"*", false, ":(top,literal)*"},
                                         {"../x", true, ""},
                                         {"a/../../x", true, ""},
                                         {"/etc/passwd", true, ""},
                                         {"C:/x", true, ""}}) {
    EXPECT_EQ(check_relative_path(c.path).has_value(), c.escapes) << c.path;
    if (!c.escapes) {
      EXPECT_EQ(literal_pathspec(c.path), c.spec) << c.path;
    }
  }
  EXPECT_EQ(check_relative_path("../x"), "path escapes project root");
}

TEST(ArgumentChecks, RevisionsAndHashes) {
  EXPECT_EQ(check_git_arg("start point", "-x"), "start point may not start with '-'");
  EXPECT_EQ(check_git_arg("revision", ""), "revision may not be empty");
  EXPECT_EQ(check_git_arg("branch name", "a b"), "branch name may not contain whitespace or control characters");
  EXPECT_FALSE(check_git_arg("revision", "origin/main~2"));
  EXPECT_TRUE(is_commit_hash("abcd"));
  EXPECT_FALSE(is_commit_hash("abc"));
  EXPECT_FALSE(is_commit_hash("abcg"));
}

TEST(GitOutputSummary, FirstLineOfOutputThenErrorThenFallback) {
  EXPECT_EQ(git_action_message("\n  [main 1234567] add new\nmore", "warn", "fallback"), "[main 1234567] add new");
  EXPECT_EQ(git_action_message(" \n", "\nfatal: no upstream\n", "fallback"), "fatal: no upstream");
  EXPECT_EQ(git_action_message("", "", "git Push exited with code 128"), "git Push exited with code 128");
  EXPECT_EQ(git_action_message("", "fatal: unable to access 'https://u:pw@h/r.git/'", "x"),
            "fatal: unable to access 'https://***@h/r.git/'");
}

TEST(UrlCredentials, MaskedWhereverAnAddressStands) {
  EXPECT_EQ(strip_url_credentials("http://u:s3cret@127.0.0.1:80/demo.git"), "http://***@127.0.0.1:80/demo.git");
  EXPECT_EQ(strip_url_credentials("see https://tok@github.com/a/b and ssh://git@h/x"),
            "see https://***@github.com/a/b and ssh://***@h/x");
  EXPECT_EQ(strip_url_credentials("https://github.com/a/b"), "https://github.com/a/b");
  EXPECT_EQ(strip_url_credentials("git@github.com:a/b"), "git@github.com:a/b");
  // A raw '?' or '#' in a password does not end the part that is masked.
  const std::pair<std::string_view, std::string_view> raw_marks[] = {
      {"https://u:pa?ss@h.test/r.git", "https://***@h.test/r.git"},
      {"https://u:pa#ss@h.test", "https://***@h.test"},
      {"'https://u:a?b#c@h.test/x' failed", "'https://***@h.test/x' failed"},
      {"https://h.test?q=1 and more", "https://h.test?q=1 and more"},
  };
  for (const auto& [text, want] : raw_marks) EXPECT_EQ(strip_url_credentials(text), want) << text;
}

TEST(RemoteLines, FetchAddressesOnly) {
  using Remote = std::optional<std::pair<std::string, std::string>>;
  const std::pair<std::string_view, Remote> cases[] = {
      {"origin\thttps://example.test/a.git (fetch)", Remote{{"origin", "https://example.test/a.git"}}},
      {"origin\thttps://example.test/a.git (push)", std::nullopt},
      {"origin https://example.test/a.git (fetch)", std::nullopt},  // no tab
      {"up\tgit@host:a b (fetch)", Remote{{"up", "git@host:a b"}}},
      {"\t (fetch)", Remote{{"", ""}}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_git_remote_fetch_line(line), want) << line;
}

TEST(LogRecords, FieldsAndDecorations) {
  auto c = parse_log_record(
      "0123456789abcdef0123456789abcdef01234567\x1f" "aaaa bbbb\x1fT\x1ft@x\x1f" "1700000000\x1f"
      "HEAD -> refs/heads/main, refs/remotes/origin/main, refs/remotes/origin/HEAD, tag: refs/tags/v1\x1f"
      "subject \x1f with separator");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->parents.size(), 2u);
  EXPECT_EQ(c->author_time, 1700000000);
  EXPECT_EQ(c->subject, "subject \x1f with separator");
  ASSERT_EQ(c->refs.size(), 3u);
  EXPECT_EQ(c->refs[0].name, "main");
  EXPECT_EQ(c->refs[0].kind, GitRefKind::Local);
  EXPECT_EQ(c->refs[1].name, "origin/main");
  EXPECT_EQ(c->refs[2].kind, GitRefKind::Tag);
  EXPECT_FALSE(parse_log_record("nothex\x1f\x1f\x1f\x1f" "1\x1f\x1fs"));
  EXPECT_FALSE(parse_log_record("abcd\x1f\x1f\x1f\x1fnot-a-time\x1f\x1fs"));
  EXPECT_EQ(parse_decorations("HEAD").at(0).kind, GitRefKind::Head);
}

TEST(CloneChecks, AddressesFoldersAndCredentials) {
  struct Case {
    std::string url;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"https://github.com/a/b.git", true},
                                         {"ssh://git@host/x", true},
                                         {"git@github.com:owner/name.git", true},
                                         {"-uhttps://x", false},
                                         {"file:///etc", false},
                                         {"/srv/repo", false},
                                         {"ext::sh -c touch", false},
                                         {"https://a b", false},
                                         {"git@host:/abs", false},
                                         {std::string("https://x/\xc2\xa0"), false}})
    EXPECT_EQ(is_valid_clone_url(c.url), c.ok) << c.url;

  EXPECT_EQ(validate_new_folder("rel/x").error().message(), "the folder must be an absolute path");
  EXPECT_EQ(validate_new_folder("/tmp/../x").error().message(), "the folder must be an absolute path");
  EXPECT_EQ(validate_new_folder("/tmp").error().message(), "/tmp already exists");
  EXPECT_EQ(validate_new_folder("/no-such-parent-here/x").error().message(),
            "the folder above /no-such-parent-here/x does not exist");

  auto split = split_clone_credentials(" http://u:s3cret@127.0.0.1:8080/demo.git ");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->url, "http://127.0.0.1:8080/demo.git");
  ASSERT_EQ(split->env.size(), 3u);
  EXPECT_EQ(split->env[1].second, "http.http://127.0.0.1:8080/.extraHeader");
  EXPECT_EQ(split->env[2].second, "Authorization: Basic dTpzM2NyZXQ=");
  // Credentials over plain http go to this machine only; a name that merely starts like a
  // loopback address is another host.
  for (const char* local : {"http://u:p@localhost/r.git", "http://u:p@LOCALHOST:80/r.git", "http://u:p@[::1]:8080/r.git",
                            "http://u:p@127.0.0.2/r.git"})
    EXPECT_TRUE(split_clone_credentials(local)) << local;
  for (const char* remote : {"http://u:p@example.com/r.git", "http://u:p@127.evil.example/r.git", "http://u:p@[fe80::1]/r.git"})
    EXPECT_FALSE(split_clone_credentials(remote)) << remote;
  EXPECT_TRUE(split_clone_credentials("https://u:p@example.com/r.git"));
  EXPECT_TRUE(split_clone_credentials("ssh://git@example.com/r.git")->env.empty());
  EXPECT_TRUE(is_git_auth_failure("fatal: Authentication failed for 'x'"));
  EXPECT_TRUE(is_git_auth_failure("remote: Repository NOT found."));
  EXPECT_FALSE(is_git_auth_failure("fatal: destination path exists"));
  EXPECT_EQ(repo_name_from_url("git@github.com:owner/name.git"), "name");
  EXPECT_FALSE(repo_name_from_url("https://h/.git"));
}

}  // namespace
}  // namespace wendro::daemon::git
