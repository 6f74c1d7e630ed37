#pragma once
// `[github]`, `[gitlab]` and `[azure_devops]`: the forge accounts the cluster shares and the
// credentials this node holds for them. Accounts and credentials also travel as JSON; where
// the two forms differ, the declaration gives the JSON rule and TOML leaves out every unset
// optional.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::config {

inline constexpr std::string_view kDefaultGitlabBaseUrl = kGitlabPublicBaseUrl;
inline constexpr std::string_view kDefaultAzureDevopsBaseUrl = kAzureDevopsPublicBaseUrl;

// The accounts and credentials are the protocol's records: the same values travel between
// nodes and to clients.
using wendro::AzureDevopsAccountConfig;
using wendro::AzureDevopsAuthSource;
using wendro::AzureDevopsCredential;
using wendro::AzureDevopsMergeStrategy;
using wendro::ForgeAccountPurpose;
using wendro::GithubAccountConfig;
using wendro::GithubAppKey;
using wendro::GithubMergeMethod;
using wendro::GithubOwnerKind;
using wendro::GithubToken;
using wendro::GithubTokenSource;
using wendro::GitlabAccountConfig;
using wendro::GitlabToken;

struct GithubSection {
  std::vector<GithubAccountConfig> accounts;
  std::int64_t updated_at = 0;
  std::map<std::string, GithubToken> tokens;  // account id text to credential
  bool operator==(const GithubSection&) const = default;
};

struct GitlabSection {
  std::vector<GitlabAccountConfig> accounts;
  std::int64_t updated_at = 0;
  std::map<std::string, GitlabToken> tokens;
  bool operator==(const GitlabSection&) const = default;
};

struct AzureDevopsSection {
  std::vector<AzureDevopsAccountConfig> accounts;
  std::int64_t updated_at = 0;
  std::map<std::string, AzureDevopsCredential> credentials;
  bool operator==(const AzureDevopsSection&) const = default;
};

REC_DECLARE(GithubSection)
REC_DECLARE(GitlabSection)
REC_DECLARE(AzureDevopsSection)

}  // namespace wendro::config
