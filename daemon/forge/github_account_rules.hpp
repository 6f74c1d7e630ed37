#pragma once
// The checks a GitHub account passes before it is saved: its name, poll interval, pinned and
// hidden repositories, and what a factory account needs (its organization, the company user).

#include "protocol/github/github_account.hpp"
#include "util/error.hpp"

namespace wendro::forge {

// The name trimmed, the lists trimmed of white space.
GithubAccountConfig normalize_github_account(GithubAccountConfig account);
Result<void> validate_github_account(const GithubAccountConfig& account);

}  // namespace wendro::forge
