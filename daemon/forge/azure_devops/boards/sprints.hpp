#pragma once
// The second half of an Azure DevOps refresh: the projects' iteration trees and the user's
// team iterations (read hourly), the work items of the current sprints (at most once a
// minute per organisation) with their parents' titles, and the work item types that colour
// them (hourly). Calls block (run them on the blocking pool).

#include <ctime>
#include <string>
#include <vector>

#include "daemon/forge/azure_devops/poll/refresh.hpp"

namespace wendro::forge {

std::vector<AzureDevopsSprint> parse_ado_sprints(const json::Value& tree, std::string_view org, std::string_view project);
// The sprints of the organisation that enclose `today` (UTC calendar days) and are the
// user's: one of their teams' iterations, or the iteration of one of their work items.
std::vector<AzureDevopsSprint> current_sprints(const AzureDevopsAccountCache& cache, std::string_view org, std::tm today);
// "SELECT ... [System.IterationPath] IN ('a', 'O''Brien') ...".
std::string wiql_iteration_query(const std::vector<AzureDevopsSprint>& sprints);

// Steps after the assigned work items; a throttle ends the refresh with its error.
ForgeResult<void> refresh_sprints_and_types(AzureDevopsClient& client, const std::vector<std::string>& project_keys,
                                            AzureDevopsAccountCache& cache, SnapshotRefreshReport& report);

}  // namespace wendro::forge
