/*
 * Checks the path from a remote URL to a host-specific name. remote_repo_key() reduces the
 * spellings of a remote to one key, and github_repo_slug() or azure_devops_repo_triple() then
 * takes that key apart. The second step may give nothing for a valid key of another host.
 */
#include "protocol/git/repo_key.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

TEST(RemoteRepoKey, EveryFormOfOneRemoteGivesOneKey) {
  struct Case {
    const char* remote;
    const char* key;  // "" for none
  };
  // User, default port, case, outer blanks, a trailing slash and repeated .git suffixes all drop
  // out. A host without a repository path gives no key, even if the path is just ".git".
  const Case cases[] = {
      {"https://User@GitHub.com:443/Owner/Repo.git", "github.com/owner/repo"},
      {"ssh://git@github.com:22/owner/repo.git", "github.com/owner/repo"},
      {"git@github.com:Owner/Repo.git", "github.com/owner/repo"},
      {"  https://github.com/owner/repo/  ", "github.com/owner/repo"},
      {"https://github.com/owner/repo.git.git", "github.com/owner/repo"},
      {"https://github.com", ""},
      {"https://github.com/", ""},
      {"https://github.com/.git", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_repo_key(c.remote).value_or(""), c.key) << c.remote;
}

TEST(RemoteRepoKey, GithubSlugs) {
  EXPECT_EQ(github_repo_slug("github.com/owner/repo").value_or(""), "owner/repo");
  // A slug needs exactly two parts after the exact host github.com; a host that merely begins
  // alike is refused.
  EXPECT_FALSE(github_repo_slug("github.com/owner/repo/extra"));
  EXPECT_FALSE(github_repo_slug("github.com/owner"));
  EXPECT_FALSE(github_repo_slug("github.company.com/owner/repo"));
  EXPECT_FALSE(github_repo_slug("gitlab.com/owner/repo"));
}

TEST(RemoteRepoKey, AzureDevopsTriples) {
  struct Case {
    const char* remote;
    const char* triple;  // "" for none
  };
  // With nothing between the organisation and _git, the repository name doubles as the project.
  // DefaultCollection is skipped, %20 is decoded, and the cut-off escape %2 gives no triple.
  const Case cases[] = {
      {"https://org@dev.azure.com/org/My%20Project/_git/repo", "org/my project/repo"},
      {"git@ssh.dev.azure.com:v3/org/proj/repo", "org/proj/repo"},
      {"https://org.visualstudio.com/DefaultCollection/proj/_git/repo", "org/proj/repo"},
      {"https://org.visualstudio.com/proj/_git/repo", "org/proj/repo"},
      {"https://org.visualstudio.com/_git/repo", "org/repo/repo"},
      {"https://dev.azure.com/org/_git/repo", "org/repo/repo"},
      {"https://tfs.example.com/tfs/collection/proj/_git/repo", "collection/proj/repo"},
      {"https://dev.azure.com/org/proj/repo", ""},
      {"https://dev.azure.com/org/p%2/_git/r", ""},
      {"https://github.com/owner/repo", ""},
  };
  for (const Case& c : cases) {
    const auto key = remote_repo_key(c.remote);
    // Fatal, since the key is dereferenced next. Rows without a triple must still have a key.
    ASSERT_TRUE(key) << c.remote;
    EXPECT_EQ(azure_devops_repo_triple(*key).value_or(""), c.triple) << c.remote << " -> " << *key;
  }
}

}  // namespace
}  // namespace wendro
