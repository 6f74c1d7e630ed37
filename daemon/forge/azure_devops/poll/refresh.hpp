#pragma once
// One refresh of the data behind an Azure DevOps account's snapshot: organisations and
// repositories (reused for 600 s), who the credential is in each organisation, the active pull
// requests (organisation-wide in pages of 500, per project once an organisation refuses that),
// the builds of each project and the work items assigned to the user. A failed read is noted
// and leaves that read's cached data; a throttle or a rejected credential ends the refresh.
// Calls block (run them on the blocking pool).

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"

namespace wendro::forge {

using AdoClock = std::chrono::steady_clock;

inline constexpr auto kAdoDiscoveryAge = std::chrono::seconds(600);
inline constexpr auto kAdoQuietProjectAge = std::chrono::seconds(600);
inline constexpr std::size_t kAdoPullPage = 500;
inline constexpr std::size_t kAdoPullPages = 10;
inline constexpr std::size_t kAdoAssignedLimit = 200;
inline constexpr std::size_t kAdoWorkItemBatch = 200;

template <class T>
struct AdoTimedList {
  std::vector<T> items;
  AdoClock::time_point at;
};

struct AzureDevopsAccountCache {
  std::vector<std::string> organizations;
  std::optional<AdoClock::time_point> organizations_refreshed_at;
  std::vector<AzureDevopsRepo> repositories;
  std::map<std::string, AzureDevopsIdentity> identities;  // by lower-cased organisation
  std::set<std::string> org_wide_refused;
  std::map<std::string, AdoTimedList<AzureDevopsPull>> pulls;    // organisation or "org/project"
  std::map<std::string, AdoTimedList<AzureDevopsBuild>> builds;  // "org/project"
  std::map<std::string, std::vector<AzureDevopsWorkItem>> work_items;  // by organisation
  std::map<std::string, AdoTimedList<AzureDevopsSprint>> iterations;    // "org/project"
  std::map<std::string, std::set<std::string>> team_iterations;         // lower-cased paths
  std::map<std::string, AdoTimedList<AzureDevopsWorkItem>> sprint_items;  // by organisation
  std::map<std::string, AdoTimedList<AzureDevopsWorkItemType>> work_item_types;  // "org/project"
  std::set<std::string> my_ids;
};

struct SnapshotRefreshReport {
  std::vector<std::string> notes;
  std::set<std::string> pull_keys;
  // Organisations whose active pull requests are all known after this pass: read organisation
  // wide, or project by project with no project's read failing (a quiet project's list stays).
  std::set<std::string> pull_orgs_read;
  std::set<std::string> work_item_orgs;
  std::optional<ForgeError> credential_error;
  bool reached = false;
};

// A refused credential: status 401 or 203 anywhere in the chain, or a failed az sign-in that
// names a missing or expired login.
bool credential_rejection(const ForgeError& error);

// The paged active pull requests under "/{org}" or "/{org}/{project}"; whether ten full pages
// came back (the list is then cut).
ForgeResult<std::pair<std::vector<AzureDevopsPull>, bool>> list_active_pull_requests(AzureDevopsClient& client,
                                                                                      std::string_view prefix,
                                                                                      std::string_view org);
// A WIQL query and the batched reads of its items (at most `limit`); whether more matched.
ForgeResult<std::pair<std::vector<AzureDevopsWorkItem>, bool>> query_azure_devops_work_items(AzureDevopsClient& client,
                                                                                             std::string_view org,
                                                                                             std::string_view wiql,
                                                                                             std::size_t limit);

ForgeResult<SnapshotRefreshReport> build_azure_devops_snapshot(AzureDevopsClient& client,
                                                                 const AzureDevopsAccountConfig& account,
                                                                 AzureDevopsAccountCache& cache);
// The same build under the name the poll step uses.
inline ForgeResult<SnapshotRefreshReport> refresh_azure_devops_snapshot(AzureDevopsClient& client,
                                                                        const AzureDevopsAccountConfig& account,
                                                                        AzureDevopsAccountCache& cache) {
  return build_azure_devops_snapshot(client, account, cache);
}


}  // namespace wendro::forge
