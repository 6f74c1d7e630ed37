#pragma once
// GitHub repositories the factory makes for itself (a proposal's new project, a company's own
// repository): created private with a first commit under the account's organisation or the
// token's own user when missing, and the labels of a repository read for copying. Calls block.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/factory/github_texts.hpp"
#include "daemon/forge/github/api/client.hpp"

namespace wendro::forge {

// Whether GET "/repos/{repository}" answers (404: it does not exist; any other failure is one).
ForgeResult<bool> github_repo_exists(GithubClient& client, std::string_view repository);

// True when this call created the repository, false when it was there already.
ForgeResult<bool> create_github_repo(GithubClient& client, std::string_view repository, std::string_view description,
                                     bool owner_is_user);
// The first page (100) of the repository's labels.
ForgeResult<std::vector<RepoLabel>> read_repo_labels(GithubClient& client, std::string_view repository);
// The same labels' names.
ForgeResult<std::vector<std::string>> read_repository_labels(GithubClient& client, std::string_view repository);

}  // namespace wendro::forge
