#pragma once
// One poll of one GitLab account: the project list (reused for 600 s), the open merge requests
// (group-wide, or per project for at most 30 projects), at most 40 pipeline reads, the
// back-off while GitLab refuses the token, and the publication of the result. Also the small
// rules the poll is made of. Calls block (run them on the blocking pool).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/forge/gitlab/poll_state.hpp"

namespace wendro::forge {

inline constexpr auto kGitlabProjectCacheAge = std::chrono::seconds(600);
inline constexpr std::uint32_t kGitlabListPages = 5;
inline constexpr std::size_t kGitlabProjectsAsked = 30;
inline constexpr std::size_t kGitlabPipelineReads = 40;
inline constexpr auto kGitlabNoPipelineReread = std::chrono::seconds(899);
inline constexpr auto kGitlabNoClientRetry = std::chrono::seconds(60);

// None for no errors; else the first five joined by "; ", and "; and {n} more".
std::optional<std::string> summarize_errors(const std::vector<std::string>& errors);
// Projects, open merge requests, auth and `last_error` (not the id or the fetch time).
bool snapshot_content_differs(const GitlabSnapshot& before, const GitlabSnapshot& after);
// Pinned projects (ASCII case-insensitive) first; otherwise GitLab's order.
std::vector<GitlabProjectEntry> pinned_projects_first(const std::vector<GitlabProjectEntry>& projects,
                                                      const GitlabAccountConfig& account);
// The project path of a reference "group/project!12".
std::optional<std::string> merge_request_project_path(const GitlabMergeRequestSummary& summary);
bool is_gitlab_unauthorized(const ForgeError& error);
// A refused token or any throttle ends the whole poll.
bool stops_gitlab_poll(const ForgeError& error);

// Where the account's projects come from, and the list.
ForgeResult<std::pair<GitlabProjectScope, std::vector<GitlabProjectEntry>>> list_gitlab_projects(
    GitlabClient& client, const GitlabAccountConfig& account);
// Fills the snapshot's lists; the texts of items that could not be read, or the error that
// ended the build (the state's lists and caches are then as before).
ForgeResult<std::vector<std::string>> build_gitlab_snapshot(GitlabClient& client, const GitlabAccountConfig& account,
                                                            GitlabAccountPollState& state);

struct GitlabPollContext {
  ForgeEndpoints endpoints;
  // The account's stored token, or none.
  std::function<std::optional<GitlabToken>()> stored_token;
  // Stores the published copy; sends it on when `force`, first, or 300 s after the last send.
  std::function<void(GitlabAccountPollState&, bool force)> publish;
};

// The whole poll: client check, build, `last_error`, next due time, back-off logs, publish.
void poll_gitlab_account(const GitlabPollContext& context, const GitlabAccountConfig& account,
                         GitlabAccountPollState& state);

}  // namespace wendro::forge
