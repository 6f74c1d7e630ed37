#pragma once
// A GitLab account of the cluster, the cluster-wide list of them, its token state as the
// daemon reports it, and the token itself as the nodes that serve the account keep it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/forge/account_purpose.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The public GitLab service, the default of an account's `base_url`.
inline constexpr std::string_view kGitlabPublicBaseUrl = "https://gitlab.com";

struct GitlabAccountConfig {
  Uuid id;
  std::string name;
  Uuid host_node_id;
  std::vector<Uuid> standby_node_ids;
  std::string base_url = std::string(kGitlabPublicBaseUrl);  // the REST API lies under "/api/v4"
  std::optional<std::string> group;  // none: the projects the token's user is a member of
  std::uint32_t poll_interval_secs = 120;
  bool merge_squash = true;
  std::vector<std::string> pinned;
  std::vector<std::string> hidden;
  ForgeAccountPurpose purpose = ForgeAccountPurpose::Browse;
  bool operator==(const GitlabAccountConfig&) const = default;
};
REC_DECLARE(GitlabAccountConfig)

struct SharedGitlabConfig {
  std::vector<GitlabAccountConfig> accounts;
  std::int64_t updated_at = 0;  // ms since the epoch of the list's last change
  bool operator==(const SharedGitlabConfig&) const = default;
};
REC_DECLARE(SharedGitlabConfig)

struct GitlabAuth {
  bool token_set = false;
  std::optional<std::string> username;
};
REC_DECLARE(GitlabAuth)

// A token is bound to the base address it was set for and never sent to another host.
struct GitlabToken {
  std::string token;  // a secret
  std::optional<std::string> base_url;
  std::optional<std::string> username;
  std::optional<std::uint64_t> user_id;
  std::int64_t updated_at = 0;  // ms since the epoch of the last save
  bool operator==(const GitlabToken&) const = default;
};
REC_DECLARE(GitlabToken)

}  // namespace wendro
