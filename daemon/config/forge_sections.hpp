/*
 * Plain data for the three forge sections, with no behaviour beyond whole-value comparison. Each
 * section keeps its accounts in a list and its credentials in a separate map, so an account record
 * holds no secret itself. The member initialisers are what a freshly made record starts with.
 * Records come before the ones that contain them, because an optional or a map member needs the
 * complete type.
 */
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

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::config {

// Both defaults are string views, which do not convert to std::string implicitly, so the base_url
// members build their strings explicitly.
inline constexpr std::string_view kDefaultGitlabBaseUrl = "https://gitlab.com";
inline constexpr std::string_view kDefaultAzureDevopsBaseUrl = "https://dev.azure.com";

enum class ForgeAccountPurpose : std::uint8_t { browse, factory, both };
// The zero value is merge, but an account starts at squash through its initialiser; a
// value-initialised enum on its own would be merge. AzureDevopsMergeStrategy differs from its
// account default in the same way.
enum class GithubMergeMethod : std::uint8_t { merge, squash, rebase };
enum class GithubOwnerKind : std::uint8_t { organization, user };
enum class GithubTokenSource : std::uint8_t { pasted, wendro_account, gh_cli };
enum class AzureDevopsMergeStrategy : std::uint8_t { no_fast_forward, squash, rebase, rebase_merge };
enum class AzureDevopsAuthSource : std::uint8_t { pat, az_cli };

// ---- GitHub ----
struct GithubAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;  // failover order
  std::uint32_t poll_interval_secs = 60;
  GithubMergeMethod merge_method = GithubMergeMethod::squash;
  // Order matters to the comparison below: the same names listed differently make two accounts
  // unequal.
  std::vector<std::string> pinned;  // owner/name
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::browse;
  std::optional<std::string> org;
  GithubOwnerKind owner_kind = GithubOwnerKind::organization;
  std::optional<std::string> company_repo;
  std::optional<std::string> company_run_as;
  bool operator==(const GithubAccountConfig&) const = default;
};

// Lives inside GithubToken::app. An unset optional here is distinct from 0: a record without
// owner_id does not equal one whose owner_id is 0.
struct GithubAppKey {
  std::uint64_t app_id = 0;
  std::string slug;
  std::string owner;
  std::optional<std::uint64_t> owner_id;
  std::string private_key;  // secret, PEM text
  std::optional<std::uint64_t> installation_id;
  std::optional<std::uint64_t> repositories;
  std::optional<Timestamp> verified_at;
  bool operator==(const GithubAppKey&) const = default;
};

// The declaration does not require token here, unlike GitlabToken's, so a record may hold an app
// while its token stays empty.
struct GithubToken {
  std::string token;  // secret
  std::optional<std::string> login;
  std::int64_t updated_at = 0;
  std::optional<GithubAppKey> app;
  std::optional<GithubTokenSource> source;
  bool operator==(const GithubToken&) const = default;
};

struct GithubSection {
  std::vector<GithubAccountConfig> accounts;
  // Stays 0 until something sets it; it is a plain number, not a Timestamp like verified_at.
  std::int64_t updated_at = 0;
  std::map<std::string, GithubToken> tokens;  // account id text to credential
  bool operator==(const GithubSection&) const = default;
};

// ---- GitLab ----
struct GitlabAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;
  std::string base_url = std::string(kDefaultGitlabBaseUrl);
  std::optional<std::string> group;
  // Twice the 60 seconds that GitHub and Azure DevOps accounts start with.
  std::uint32_t poll_interval_secs = 120;
  // A flag where the other two forges have an enum; true gives the same default, squash.
  bool merge_squash = true;
  std::vector<std::string> pinned;
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::browse;
  bool operator==(const GitlabAccountConfig&) const = default;
};

struct GitlabToken {
  std::string token;  // secret
  // Unset stays distinguishable here, whereas an account's base_url starts at the default address.
  std::optional<std::string> base_url;
  std::optional<std::string> username;
  std::optional<std::uint64_t> user_id;
  std::int64_t updated_at = 0;
  bool operator==(const GitlabToken&) const = default;
};

struct GitlabSection {
  std::vector<GitlabAccountConfig> accounts;
  std::int64_t updated_at = 0;
  std::map<std::string, GitlabToken> tokens;
  bool operator==(const GitlabSection&) const = default;
};

// ---- Azure DevOps ----
struct AzureDevopsAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;
  std::string base_url = std::string(kDefaultAzureDevopsBaseUrl);
  std::vector<std::string> organizations;
  std::uint32_t poll_interval_secs = 60;
  AzureDevopsMergeStrategy merge_strategy = AzureDevopsMergeStrategy::squash;
  bool delete_source_branch = true;
  std::vector<std::string> pinned;
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::browse;
  bool operator==(const AzureDevopsAccountConfig&) const = default;
};

struct AzureDevopsCredential {
  // Starts as pat in code, but the declaration marks it required, so a credential being read has
  // to name its source.
  AzureDevopsAuthSource source = AzureDevopsAuthSource::pat;
  std::optional<std::string> base_url;
  std::optional<std::string> token;  // secret
  std::optional<std::string> run_as_user;
  std::optional<std::string> tenant;
  std::optional<std::string> display_name;
  std::optional<std::string> unique_name;
  std::optional<std::string> user_id;
  std::int64_t updated_at = 0;
  bool operator==(const AzureDevopsCredential&) const = default;
};

struct AzureDevopsSection {
  std::vector<AzureDevopsAccountConfig> accounts;
  std::int64_t updated_at = 0;
  // A std::map keeps its keys sorted, so the order in which credentials were added changes neither
  // iteration nor equality.
  std::map<std::string, AzureDevopsCredential> credentials;
  bool operator==(const AzureDevopsSection&) const = default;
};

// Each of these is matched by a REC_ENUM or REC_RECORD in forge_sections.cpp; a new type needs
// both.
REC_DECLARE(ForgeAccountPurpose)
REC_DECLARE(GithubMergeMethod)
REC_DECLARE(GithubOwnerKind)
REC_DECLARE(GithubTokenSource)
REC_DECLARE(AzureDevopsMergeStrategy)
REC_DECLARE(AzureDevopsAuthSource)
REC_DECLARE(GithubAccountConfig)
REC_DECLARE(GithubAppKey)
REC_DECLARE(GithubToken)
REC_DECLARE(GithubSection)
REC_DECLARE(GitlabAccountConfig)
REC_DECLARE(GitlabToken)
REC_DECLARE(GitlabSection)
REC_DECLARE(AzureDevopsAccountConfig)
REC_DECLARE(AzureDevopsCredential)
REC_DECLARE(AzureDevopsSection)

}  // namespace wendro::config
