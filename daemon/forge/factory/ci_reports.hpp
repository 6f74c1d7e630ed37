#pragma once
// What factory delivery reads of CI on GitLab and Azure DevOps beyond a request's own state:
// the report of a GitLab commit's failed jobs ("## {stage} / {name}" and the end of the job's
// trace made readable, sections joined by a blank line), a branch's head commit on either
// forge, and the report of the failed builds of an Azure DevOps branch head. Calls block (run
// them on the blocking pool).

#include <string>
#include <string_view>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/core/error.hpp"
#include "daemon/forge/gitlab/client.hpp"

namespace wendro::forge {

inline constexpr std::size_t kGitlabCiSections = 4;
inline constexpr std::size_t kGitlabTraceTailBytes = 6000;

// A job trace as GitLab serves it for a terminal, as plain text: escape sequences removed,
// each line only its last carriage-return segment, GitLab's collapsible-section markers gone.
std::string clean_trace_lines(std::string_view text);
// The same for the trace's bytes; a tail cut from a longer trace first loses its partial first
// line when that line ends within its first 512 bytes.
std::string clean_job_trace(std::string_view bytes, bool cut);

// The failed jobs (not allowed to fail) of the commit's failed pipelines, newest pipeline
// first, at most four traces read in all; empty when nothing failed.
ForgeResult<std::string> gitlab_failing_ci_logs(GitlabClient& client, std::string_view project, std::string_view sha);

// The head commit of a branch: "no branch {branch} in {repository}" when the forge has none.
ForgeResult<std::string> gitlab_branch_head(GitlabClient& client, std::string_view project, std::string_view branch);
ForgeResult<std::string> azure_devops_branch_head(AzureDevopsClient& client, std::string_view repository, std::string_view branch);

// The report of the failed builds of a branch's head commit (the newest 30 builds of the
// branch), sections "## build {id} / {task}".
ForgeResult<std::string> azure_devops_branch_ci_failures(AzureDevopsClient& client, std::string_view repository,
                                                         std::string_view branch);

}  // namespace wendro::forge
