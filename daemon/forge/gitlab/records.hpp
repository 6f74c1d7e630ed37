#pragma once
// GitLab's JSON read into the records the merge-request and pipeline calls need: strict about
// the members relied on, in a fixed order so the first broken member names the error, lenient
// about everything else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

enum class GitlabMergeRequestState { open, merged, closed };

struct GitlabPipeline {
  std::uint64_t id = 0;
  GitlabPipelineStatus status = GitlabPipelineStatus::Pending;
  std::string ref, sha;
  std::optional<std::string> source;
  std::string web_url;
};

struct GitlabFailedJob {
  std::uint64_t id = 0;
  std::string name, stage;
  std::optional<std::string> failure_reason;
  std::string web_url;
};

// One project of a project list.
struct GitlabProjectEntry {
  std::uint64_t id = 0;
  std::string path_with_namespace;
  std::optional<std::string> default_branch;  // none when GitLab sends it empty
  std::string web_url;
  bool archived = false;
};

// One merge request of the open list the browsing snapshot is built from.
struct GitlabMergeRequestSummary {
  std::uint64_t iid = 0;
  std::string author;
  bool draft = false;
  std::uint64_t project_id = 0;
  std::optional<std::string> project_reference;  // "group/project!iid"
  std::string title, source_branch, target_branch;
  std::optional<std::string> sha;
  std::string web_url;
  Timestamp created_at, updated_at;
};

// One changed file of a merge request.
struct GitlabDiffEntry {
  std::string old_path, new_path;
  bool new_file = false, renamed_file = false, deleted_file = false;
};

enum class GitlabNamespaceKind { group, user };

// The user a token belongs to ("/user").
struct GitlabUser {
  std::uint64_t id = 0;
  std::string username;
  std::string name;
};

struct GitlabMergeRequestDetail {
  std::uint64_t iid = 0;
  std::string title, source_branch, target_branch;
  std::uint64_t source_project_id = 0, target_project_id = 0;
  GitlabMergeRequestState state = GitlabMergeRequestState::open;
  std::optional<std::string> sha, merge_commit_sha, squash_commit_sha;
  std::optional<Timestamp> merged_at;
  bool has_conflicts = false;
  std::string web_url;
};

Result<GitlabPipelineStatus> gitlab_pipeline_status_from_text(std::string_view text);
Result<GitlabMergeRequestState> gitlab_merge_request_state_from_text(std::string_view text);
Result<GitlabPipeline> read_gitlab_pipeline(const json::Value& value);
Result<std::vector<GitlabPipeline>> read_gitlab_pipeline_list(const json::Value& value);
// Only jobs whose status is "failed" and that may not fail.
Result<std::vector<GitlabFailedJob>> read_gitlab_failed_jobs(const json::Value& value);
Result<GitlabMergeRequestDetail> parse_gitlab_merge_request(const json::Value& value);
Result<std::vector<GitlabMergeRequestDetail>> read_gitlab_merge_request_details(const json::Value& value);

// The project list ("GitLab project list is not a list" for another JSON value); the first
// element that fails ends the read.
Result<std::vector<GitlabProjectEntry>> read_gitlab_project_entries(const json::Value& value);
Result<std::vector<GitlabProjectEntry>> read_gitlab_project_list(const json::Value& value);
Result<std::vector<GitlabDiffEntry>> read_gitlab_diff_entries(const json::Value& value);
Result<GitlabMergeRequestSummary> read_gitlab_merge_request_summary(const json::Value& value);
Result<std::vector<GitlabMergeRequestSummary>> read_gitlab_merge_request_summaries(const json::Value& value);
Result<GitlabNamespaceKind> gitlab_namespace_kind(const json::Value& value);
Result<GitlabUser> parse_gitlab_user(const json::Value& value);

// The first open merge request of `branch` (byte for byte) that is not from a fork.
std::optional<GitlabMergeRequestDetail> select_open_merge_request(std::vector<GitlabMergeRequestDetail> list,
                                                                  std::string_view branch);
// The status of the pipeline with the greatest id (the later one of equals).
std::optional<GitlabPipelineStatus> newest_pipeline_status(const std::vector<GitlabPipeline>& pipelines);

}  // namespace wendro::forge
