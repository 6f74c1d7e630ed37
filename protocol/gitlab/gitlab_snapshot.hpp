/*
 * Holds plain values without behaviour: a snapshot keeps projects and merge requests in two
 * separate lists, and a merge request points to its project by path instead of being nested in it.
 */
#pragma once
// The state of one GitLab account as its poller publishes it: its projects and open merge
// requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class GitlabPipelineStatus : std::uint8_t { None, Pending, Running, Success, Failed, Canceled, Skipped };
REC_DECLARE(GitlabPipelineStatus)

struct GitlabProject {
  std::string path_with_namespace;
  std::optional<std::string> default_branch;
  std::string web_url;
  bool archived = false;
};
REC_DECLARE(GitlabProject)

struct GitlabMergeRequest {
  std::string project;  // the project's path
  // GitLab numbers merge requests per project, so only `project` and `iid` together identify one.
  std::uint64_t iid = 0;
  std::string title;
  std::string author;
  std::string source_branch;
  std::string target_branch;
  bool draft = false;
  std::optional<std::string> sha;
  std::string web_url;
  // None also stands for a merge request whose status was never filled in.
  GitlabPipelineStatus pipeline_status = GitlabPipelineStatus::None;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(GitlabMergeRequest)

struct GitlabSnapshot {
  Uuid account_id;
  GitlabAuth auth;
  std::vector<GitlabProject> projects;
  std::vector<GitlabMergeRequest> open_merge_requests;
  // Optional, so a snapshot can exist before any fetch time is known.
  std::optional<Timestamp> fetched_at;
  std::optional<std::string> last_error;
};
REC_DECLARE(GitlabSnapshot)

}  // namespace wendro
