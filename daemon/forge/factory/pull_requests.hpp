#pragma once
// What factory delivery asks of a forge about its own pull requests (merge requests on
// GitLab), on all three forges through the handle of the project's factory account: open one
// or reuse the open one of the branch, label it with the run's risk tier, merge it at the head
// the factory pushed, read its state and changed files, comment on the linked issue, and re-run
// its failed CI. Every call blocks (run it on the blocking pool); failures keep the forge's kind
// (a wait, a refused status) under the context the call adds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/core/error.hpp"
#include "daemon/forge/factory/access.hpp"
#include "daemon/forge/factory/github_texts.hpp"
#include "protocol/factory/enums.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

inline constexpr std::size_t kAzureDevopsDescriptionLimit = 4000;  // characters
inline constexpr std::string_view kAzureDevopsCutMarker = "\n\n[... cut to fit Azure DevOps]\n\n";

struct PullRequestAsk {
  std::string repository;  // "owner/name", a GitLab project path, or "organization/project/repository"
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::string description;  // ends in `trailer`
  std::string trailer;      // kept whole when Azure DevOps forces the description shorter
  std::optional<std::string> fork_repository;  // GitHub only: "owner/name" of the fork with the branch
};

struct OpenedPullRequest {
  std::uint64_t number = 0;  // GitHub number, GitLab iid, Azure DevOps pull request id
  std::string url;
  bool reused = false;  // it was open already
};

// Reuses the open request from the source branch (whatever its target) or opens one, then
// writes the description into it either way.
ForgeResult<OpenedPullRequest> open_or_reuse_pull_request(FactoryForge& forge, const PullRequestAsk& ask);

// At most 4000 characters: a longer text keeps its head, then the cut marker, then the trailer.
std::string fit_azure_devops_description(std::string_view description, std::string_view trailer);
// "organization/project/repository", or "'{}' is not an organization/project/repository name".
Result<RepoKey> split_azure_devops_repository(std::string_view repository);
// "/{organization}/{project}/_apis/git/repositories/{repository}", each part percent-encoded.
std::string azure_devops_repository_path(const RepoKey& key);

// Takes the other tiers' labels off the request and puts the tier's own on.
ForgeResult<void> label_pull_request_tier(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                          FactoryTier tier);

// Asks the forge to merge the request at exactly `pushed_sha`, the way the account's settings
// say (GitHub merge method, GitLab squash, Azure DevOps strategy and source branch deletion).
// "could not merge #{n}", "could not merge GitLab merge request !{n}", "could not complete pull
// request {n}" over the forge's refusal; the caller tells a conflict from other refusals.
ForgeResult<void> merge_forge_pull_request(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                           std::string_view pushed_sha);
// The refusal mentions a conflict (its whole chain, any letter case).
bool error_mentions_conflict(const ForgeError& error);

struct ForgePullState {
  std::optional<std::string> head_sha;  // the source branch's commit as the forge sees it
  std::optional<std::string> merge_commit;
  std::optional<Timestamp> closed_at;
  bool open = false;
  bool merged = false;
  bool conflicts = false;  // the forge cannot merge it as it stands
};
ForgeResult<ForgePullState> forge_pull_state(FactoryForge& forge, std::string_view repository, std::uint64_t number);
// The changed paths, repository-relative without a leading "/".
ForgeResult<std::vector<std::string>> forge_pull_files(FactoryForge& forge, std::string_view repository, std::uint64_t number);

// The title and text of the issue a run starts from: a GitLab project's issue ("title",
// "description"; "issue without a title") or an Azure DevOps work item of the repository's
// organization ("work item without fields", "work item without a title"; the HTML description
// as plain text). A text that is missing or empty reads "(no description)". GitHub is refused:
// the factory reads GitHub's issues itself.
struct ForgeIssueText {
  std::string title;
  std::string body;
};
ForgeResult<ForgeIssueText> forge_read_issue(FactoryForge& forge, std::string_view repository, std::uint64_t number);

// Plain text of an HTML description: tags dropped (p, br, li, tr, h1, h2, h3 and div end a
// line), the common entities decoded once, lines trimmed at their ends, the whole trimmed.
std::string html_to_text(std::string_view html);

// GitHub and GitLab: comments on the issue and closes it; Azure DevOps: comments on the work
// item, which stays open.
ForgeResult<void> forge_comment_and_close_issue(FactoryForge& forge, std::string_view repository, std::string_view comment,
                                                std::uint64_t issue);
// Starts the failed CI runs of the pull request's head commit again; how many were started.
ForgeResult<std::uint64_t> forge_rerun_failed_ci(FactoryForge& forge, std::string_view repository, std::string_view head_sha,
                                                 std::uint64_t number);

// The CI of a GitLab merge request's or an Azure DevOps pull request's head: GitLab's newest
// pipeline of the commit (canceled counts as failed, skipped and manual as none), the Azure
// DevOps builds of the request's merge ref. A GitHub handle is refused: the factory reads
// GitHub's checks itself.
enum class ForgeCiState : std::uint8_t { none, pending, passing, failing };
ForgeResult<ForgeCiState> forge_pull_ci_state(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                              std::string_view head_sha);
// The report of the failed jobs (GitLab, "## {stage} / {job}") or failed build tasks (Azure
// DevOps, "## build {id} / {task}") of the head, sections joined by a blank line; empty when
// nothing failed.
ForgeResult<std::string> forge_pull_ci_failures(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                                std::string_view head_sha);
// The same report for a branch's head commit; "no branch {branch} in {repository}".
ForgeResult<std::string> forge_branch_ci_failures(FactoryForge& forge, std::string_view repository, std::string_view branch);

}  // namespace wendro::forge
