// The factory checkout names: the folder of a repository under a root, with the refusals of
// names that would leave it or are not owner/name, and the repository key by credential kind.

#include <gtest/gtest.h>

#include "daemon/files/checkout_names.hpp"

namespace wendro::daemon::files {
namespace {

TEST(CheckoutNames, ARepositoryFolderStaysUnderTheRoot) {
  const std::filesystem::path root = "/srv/checkouts";
  struct Case {
    std::string repo;
    std::string want;  // the path, or the error
  } cases[] = {
      {" acme/widget ", "/srv/checkouts/acme/widget"},
      {"group/sub/widget", "/srv/checkouts/group/sub/widget"},
      {"acme", "'acme' is not an owner/name repository"},
      {"acme//widget", "'acme//widget' is not a repository name"},
      {"acme/../widget", "'acme/../widget' is not a repository name"},
      {"acme/./widget", "'acme/./widget' is not a repository name"},
      {"acme\\x/widget", "'acme\\x/widget' is not a repository name"},
      {"/acme/widget", "'/acme/widget' is not a repository name"},
      {"acme/widget/", "'acme/widget/' is not a repository name"},
      {"", "'' is not a repository name"},
  };
  for (const auto& c : cases) {
    auto got = repo_checkout_path(root, c.repo);
    EXPECT_EQ(got ? got->string() : got.error().to_string(), c.want) << c.repo;
  }
}

TEST(CheckoutNames, TheKeyIsLowerCasedByTheCredentialsForge) {
  EXPECT_EQ(checkout_repo_key(FactoryCredentialKind::github, " Acme/ÉCOLE_1 "), (CheckoutRepoKey{" acme/école_1 ", false}));
  EXPECT_EQ(checkout_repo_key(FactoryCredentialKind::azure_devops, "Org/Proj/Repo"), (CheckoutRepoKey{"org/proj/repo", true}));
  EXPECT_EQ(checkout_repo_key(FactoryCredentialKind::gitlab, "acme/widget"), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon::files
