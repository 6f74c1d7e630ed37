// A working folder's repository read from git's files: the remote chosen from a configuration,
// the slug of an address, the nearest ".git" above a folder, a linked worktree's common folder,
// and git files that are links or folders left unread.

#include <gtest/gtest.h>

#include "daemon/git/repo_identity.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

// Goes from pure text to real folders: first the choice of a remote in a configuration and the
// slug of an address, then origin_repo_slug on a repository made by git, which needs both. The
// last test covers read_git_file alone, with files that are refused without an error, as an empty
// optional.
TEST(RemoteUrlFromGitConfig, OriginFirstElseTheFirstRemote) {
  struct Case {
    const char* config;
    std::optional<std::string> url;
  };
  // Origin wins even when it stands second, and a carriage return after its header does no harm. A
  // url counts only inside a remote's section: the one under core, the pushurl and the one after
  // the branch header are passed over.
  const Case cases[] = {
      {"[remote \"upstream\"]\n\turl = u.git\n[remote \"origin\"]\r\n\turl = o.git\n", "o.git"},
      {"[remote \"fork\"]\n  url=f.git  \n[remote \"other\"]\n url = x.git\n", "f.git"},
      {"[core]\n\turl = no.git\n[remote \"origin\"]\n\tpushurl = p.git\n\tfetch = +refs/*\n", std::nullopt},
      {"[remote \"origin\"]\n[branch \"main\"]\n\turl = stray.git\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_url_from_git_config(c.config), c.url) << c.config;
}

TEST(RemoteUrlSlug, OwnerAndNameOfEveryAddressForm) {
  struct Case {
    const char* url;
    std::optional<std::string> slug;
  };
  // The slug is the last two path segments, so group/sub/n gives "sub/n". A plain path has no host
  // and gives none, even with two segments.
  const Case cases[] = {
      {"https://github.com/Owner/Name.git", "Owner/Name"},
      {"https://u:p@github.com/o/n/", "o/n"},
      {"ssh://git@host:22/o/n.git", "o/n"},
      {"git@github.com:o/n.git", "o/n"},
      {"https://gitlab.example/group/sub/n.git", "sub/n"},
      {"https://github.com/only", std::nullopt},
      {"https://github.com", std::nullopt},
      {"/srv/repo.git", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_url_slug(c.url), c.slug) << c.url;
}

class RepoIdentity : public GitFixture {};

TEST_F(RepoIdentity, NearestRepositoryLinkedWorktreeAndOutside) {
  init_repo();
  // Added before origin, so taking simply the first remote would give "up/stream".
  git({"remote", "add", "upstream", "https://github.com/up/stream.git"});
  git({"remote", "add", "origin", "git@github.com:me/app.git"});
  fs::create_directories(work_ / "deep" / "er");
  EXPECT_EQ(origin_repo_slug(work_ / "deep" / "er"), "me/app");
  // A linked worktree has a ".git" file that points into the main repository, where the shared
  // configuration with the remotes lies.
  git({"worktree", "add", "-q", "--detach", (temp_ / "wt").string()});
  EXPECT_EQ(origin_repo_slug(temp_ / "wt"), "me/app");
  fs::create_directories(temp_ / "plain");
  EXPECT_EQ(origin_repo_slug(temp_ / "plain"), std::nullopt);
}

TEST_F(RepoIdentity, GitFilesThatAreLinksFoldersOrTooLargeAreNotRead) {
  std::ofstream(temp_ / "secret") << "[remote \"origin\"]\n url = https://github.com/x/y\n";
  fs::create_directories(temp_ / "g");
  // The target is a regular, readable file, as the direct read below shows, so the refusal is due
  // to the link.
  fs::create_symlink(temp_ / "secret", temp_ / "g" / "config");
  EXPECT_EQ(read_git_file(temp_ / "g" / "config"), std::nullopt);
  EXPECT_EQ(read_git_file(temp_ / "g"), std::nullopt);
  EXPECT_EQ(read_git_file(temp_ / "missing"), std::nullopt);
  EXPECT_EQ(read_git_file(temp_ / "secret").value_or("").substr(0, 8), "[remote ");
  // The limit is inclusive at 1 MiB: 1048577 bytes are refused, and 1048576 are read in full.
  std::ofstream(temp_ / "big") << std::string((1 << 20) + 1, 'x');
  EXPECT_EQ(read_git_file(temp_ / "big"), std::nullopt);
  std::ofstream(temp_ / "edge") << std::string(1 << 20, 'x');
  EXPECT_EQ(read_git_file(temp_ / "edge").value_or("").size(), std::size_t(1) << 20);
}

}  // namespace
}  // namespace wendro::daemon::git::testing
