#pragma once
// Repositories the factory makes on GitHub for a company or a proposal: created private with a
// first commit under the account's organisation (or the token's own user), once, and the
// labels a repository already has. Blocking.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/github/api/client.hpp"

namespace wendro::factory {

// GET "/repos/{}": an answer means yes, 404 no, anything else is the error.
forge::ForgeResult<bool> github_repo_exists(forge::GithubClient& client, std::string_view repo);

// False when it existed already; true once this call created it.
forge::ForgeResult<bool> create_github_repository(forge::GithubClient& client, std::string_view repo, std::string_view description,
                                                  bool owner_is_user);

// At most the first 100 label names, in the forge's order.
forge::ForgeResult<std::vector<std::string>> read_repository_labels(forge::GithubClient& client, std::string_view repo);

}  // namespace wendro::factory
