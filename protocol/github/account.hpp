#pragma once
// A GitHub account of the cluster: its settings, the cluster-wide list of them, and the state
// of its sign-in as the daemon reports it (never the credential itself).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/forge/account_purpose.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class GithubMergeMethod : std::uint8_t { Merge, Squash, Rebase };
REC_DECLARE(GithubMergeMethod)

enum class GithubOwnerKind : std::uint8_t { Organization, User };
REC_DECLARE(GithubOwnerKind)

// Where a stored token came from: pasted by a user, delivered through the user's account with
// this system's own service, or read from the gh program on the host node.
enum class GithubTokenSource : std::uint8_t { Pasted, WendroAccount, GhCli };
REC_DECLARE(GithubTokenSource)

struct GithubAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;  // in failover order
  std::uint32_t poll_interval_secs = 60;
  GithubMergeMethod merge_method = GithubMergeMethod::Squash;
  std::vector<std::string> pinned;  // owner/name
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::Browse;
  std::optional<std::string> org;  // the organization or user the account works in
  GithubOwnerKind owner_kind = GithubOwnerKind::Organization;
  std::optional<std::string> company_repo;
  std::optional<std::string> company_run_as;
  bool operator==(const GithubAccountConfig&) const = default;
};
REC_DECLARE(GithubAccountConfig)

// The account list as nodes pass it on; holds no credential.
struct SharedGithubConfig {
  std::vector<GithubAccountConfig> accounts;
  std::int64_t updated_at = 0;  // ms since the epoch of the list's last change
  bool operator==(const SharedGithubConfig&) const = default;
};
REC_DECLARE(SharedGithubConfig)

struct GithubAppStatus {
  std::uint64_t app_id = 0;
  std::string slug;
  std::string owner;
  std::optional<std::uint64_t> owner_id;
  std::optional<std::uint64_t> installation_id;  // none until the App is installed
  std::optional<std::uint64_t> repositories;
  std::optional<Timestamp> verified_at;
};
REC_DECLARE(GithubAppStatus)

struct GithubAuth {
  bool token_set = false;
  std::optional<std::string> login;
  std::optional<GithubAppStatus> app;
  std::optional<GithubTokenSource> source;
};
REC_DECLARE(GithubAuth)

struct GithubRateLimit {
  std::uint64_t limit = 0;
  std::uint64_t remaining = 0;
  Timestamp reset_at;
};
REC_DECLARE(GithubRateLimit)

}  // namespace wendro
