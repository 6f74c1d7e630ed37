#pragma once
// An Azure DevOps account of the cluster: its settings, the cluster-wide list of them, and who
// its credential signs in as (never the credential itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/forge/account_purpose.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The address of the public Azure DevOps service, the default of an account's `base_url`.
inline constexpr std::string_view kAzureDevopsPublicBaseUrl = "https://dev.azure.com";

enum class AzureDevopsMergeStrategy : std::uint8_t { NoFastForward, Squash, Rebase, RebaseMerge };
REC_DECLARE(AzureDevopsMergeStrategy)

// A personal access token, or a token from the Azure command-line sign-in on the host node.
enum class AzureDevopsAuthSource : std::uint8_t { Pat, AzCli };
REC_DECLARE(AzureDevopsAuthSource)

struct AzureDevopsAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;
  std::string base_url = std::string(kAzureDevopsPublicBaseUrl);
  std::vector<std::string> organizations;  // for a self-hosted server: its collections
  std::uint32_t poll_interval_secs = 60;
  AzureDevopsMergeStrategy merge_strategy = AzureDevopsMergeStrategy::Squash;
  bool delete_source_branch = true;
  std::vector<std::string> pinned;  // org/project/repo
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::Browse;
  bool operator==(const AzureDevopsAccountConfig&) const = default;
};
REC_DECLARE(AzureDevopsAccountConfig)

struct SharedAzureDevopsConfig {
  std::vector<AzureDevopsAccountConfig> accounts;
  std::int64_t updated_at = 0;
  bool operator==(const SharedAzureDevopsConfig&) const = default;
};
REC_DECLARE(SharedAzureDevopsConfig)

struct AzureDevopsAuth {
  bool token_set = false;
  std::optional<AzureDevopsAuthSource> source;
  std::optional<std::string> display_name;
  std::optional<std::string> unique_name;
  std::vector<std::string> user_ids;
};
REC_DECLARE(AzureDevopsAuth)

// The credential of an account as this node keeps it and hands it to the account's other
// serving nodes (an "az_cli" credential is bound to its node and never handed on).
struct AzureDevopsCredential {
  AzureDevopsAuthSource source = AzureDevopsAuthSource::Pat;
  std::optional<std::string> base_url;
  std::optional<std::string> token;  // a secret
  std::optional<std::string> run_as_user;
  std::optional<std::string> tenant;  // handed to the Azure command line as --tenant
  std::optional<std::string> display_name;
  std::optional<std::string> unique_name;
  std::optional<std::string> user_id;
  std::int64_t updated_at = 0;  // ms since the epoch of the last save
  bool operator==(const AzureDevopsCredential&) const = default;
};
REC_DECLARE(AzureDevopsCredential)

}  // namespace wendro
