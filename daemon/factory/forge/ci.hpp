#pragma once
// What the factory asks GitHub about CI on a run's work: the state of a commit's checks, the
// report of the jobs that failed on a commit or a branch's head ("## {workflow} / {job}" and
// the end of the job's log, sections joined by a blank line), and the one re-run of failed
// jobs that rules out a flake. Blocking.

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/github/api/client.hpp"

namespace wendro::factory {

enum class CiState : std::uint8_t { None, Pending, Passing, Failing };

inline constexpr std::size_t kCiReportSections = 4;
inline constexpr std::size_t kCiLogTailBytes = 6000;

forge::ForgeResult<CiState> github_ci_state(forge::GithubClient& client, std::string_view repo, std::string_view commit);

// The failing jobs of the commit's failed workflow runs, at most four logs read in all.
forge::ForgeResult<std::string> github_failed_run_logs(forge::GithubClient& client, std::string_view repo, std::string_view commit);

// The same report for the head commit of a branch.
forge::ForgeResult<std::string> github_branch_ci_failures(forge::GithubClient& client, std::string_view repo, std::string_view branch);

// Asks GitHub to run the failed jobs of every failed workflow run of the commit again; the
// number of runs asked.
forge::ForgeResult<std::size_t> github_rerun_failed_jobs(forge::GithubClient& client, std::string_view repo, std::string_view commit);

// The same questions whatever the run's forge: GitHub's checks and workflow runs, the newest
// GitLab pipeline of the head and its failed jobs, the Azure DevOps builds of the request's
// merge ref and their failed tasks.
Result<CiState> pull_request_ci_state(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                      std::string_view repo, std::uint64_t number, std::string_view head);
Result<std::string> pull_request_ci_failures(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                             std::string_view repo, std::uint64_t number, std::string_view head);
Result<std::string> branch_ci_failures(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                       std::string_view repo, std::string_view branch);
// The one re-run of the failed CI of the request's head (GitHub's failed jobs, GitLab's newest
// failed pipeline, Azure DevOps' failed builds); how many runs were started.
Result<std::size_t> pull_request_rerun_failed(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                              std::string_view repo, std::uint64_t number, std::string_view head);

}  // namespace wendro::factory
