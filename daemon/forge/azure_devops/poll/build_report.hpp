#pragma once
// How one Azure DevOps snapshot build keeps its problems: a section that fails is noted in the
// report's problem list (the first rejected credential kept beside it), a project section that
// may fail alone is tolerated unless the failure stops the build, the notices of cut lists, and
// the test that decides whether a quiet project is read on this build.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/poll/refresh.hpp"

namespace wendro::forge {

inline constexpr std::size_t kAdoPullListCap = kAdoPullPage * kAdoPullPages;
inline constexpr std::size_t kAdoSprintItemCap = 1000;

// Appends "{label}: {error with its causes}"; keeps the error as the report's credential error
// when it is a rejected credential and none is kept yet.
void record_build_problem(SnapshotRefreshReport& report, std::string_view label, const ForgeError& error);

// A project section that failed: throttling, a rejected credential and any failure that is not
// an HTTP status pass on under the context "{project}: {label}"; any other status is logged at
// DEBUG, noted as "{project}: {label}: {error}" and tolerated (none returned).
std::optional<ForgeError> tolerate_unreadable(ForgeError error, std::string_view project, std::string_view label,
                                              std::vector<std::string>& problems);

// Keeps the first of each repeated text, in order.
void dedupe_texts(std::vector<std::string>& texts);

std::string pull_list_cut_notice(std::string_view key);
std::string sprint_items_cut_notice(std::string_view organization);

// Whether the "org/project" key is read on every build (ASCII case-insensitive): a pinned
// repository of it, an active pull request of it, or a build of it still running.
bool is_project_active(std::string_view key, const std::vector<std::string>& pinned, const std::vector<AzureDevopsPull>& pulls,
                       const std::vector<AzureDevopsBuild>& builds);

}  // namespace wendro::forge
