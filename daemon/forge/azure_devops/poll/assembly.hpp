#pragma once
// The lists of an Azure DevOps account's snapshot, made from the refresh cache after each poll:
// hidden repositories with their pull requests and builds left out, each pull request listed
// once with the check state of its builds, repositories with their open pull requests, default
// branch checks and last activity (pinned first, then by activity), and the caps that keep the
// published snapshot small whatever the caches hold.

#include <cstddef>
#include <ctime>
#include <vector>

#include "daemon/forge/azure_devops/poll/refresh.hpp"

namespace wendro::forge {

inline constexpr std::size_t kAdoSnapshotBuilds = 300;
inline constexpr std::size_t kAdoSnapshotWorkItems = 200;
inline constexpr std::size_t kAdoSnapshotSprintItems = 1000;

// Over builds taken newest first, only the first of each definition (project and definition
// id) counts: "failure" when any counted one failed, else "pending" when one still runs, else
// "success" when one succeeded, else "none".
GithubChecks build_check_state(const std::vector<const AzureDevopsBuild*>& newest_first);

// `today` is the current UTC calendar day (the sprints shown are those current on it).
void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot, std::tm today);
// Steps 5 to 8 of the assembly (daemon/forge/azure_devops/poll/work_lists.cpp): the work items, sprints and work
// item types of the snapshot, from the cache.
void assemble_azure_devops_work_lists(const AzureDevopsAccountCache& cache, AzureDevopsSnapshot& snapshot, std::tm today);

// The same for the current day.
void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot);

}  // namespace wendro::forge
