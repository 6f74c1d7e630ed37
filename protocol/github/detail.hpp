/*
 * Extends the summary types of the snapshot with what is shown when one item is opened. Each
 * detail struct holds its summary by value, names the account it belongs to, and owns the lists of
 * nested entries. A pull request gathers checks, reviews, comments and files; an issue gathers
 * comments and history; a run gathers its jobs.
 */
#pragma once
// One GitHub pull request, issue or workflow run opened in full.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/forge/work_item_history.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct GithubCheckRun {
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  // None until the check has completed; `status` tells how far it has come.
  std::optional<std::string> conclusion;
  std::string html_url;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> completed_at;
  bool actions_job = false;  // a job of an Actions run, whose log can be read
};
REC_DECLARE(GithubCheckRun)

struct GithubReview {
  std::uint64_t id = 0;
  std::string author;
  std::string state;
  std::string body;
  // None for a review that is still pending.
  std::optional<Timestamp> submitted_at;
  std::string html_url;
};
REC_DECLARE(GithubReview)

struct GithubComment {
  std::uint64_t id = 0;
  std::string author;
  std::string body;
  Timestamp created_at;
  std::string html_url;
};
REC_DECLARE(GithubComment)

struct GithubPullDetail {
  Uuid account_id;
  GithubPull pull;
  std::string body;
  std::string state;
  bool merged = false;
  // Testing the optional itself asks only whether an answer exists: one that holds false still
  // converts to true.
  std::optional<bool> mergeable;  // none while GitHub has not decided
  std::optional<std::string> mergeable_state;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t changed_files = 0;
  std::vector<GithubCheckRun> checks;
  std::vector<GithubReview> reviews;
  std::vector<GithubComment> comments;
  std::vector<GithubPrFile> files;
  // Starts false, so a list counts as complete unless it is marked otherwise.
  bool files_truncated = false;
};
REC_DECLARE(GithubPullDetail)

struct GithubIssueDetail {
  Uuid account_id;
  GithubIssue issue;
  std::string body;
  std::string state;
  std::vector<GithubComment> comments;
  std::vector<WorkItemHistoryEntry> history;
  bool history_truncated = false;
};
REC_DECLARE(GithubIssueDetail)

struct GithubRunJob {
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  // As with a check, empty until the job has completed.
  std::optional<std::string> conclusion;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> completed_at;
  std::string html_url;
};
REC_DECLARE(GithubRunJob)

struct GithubRunDetail {
  Uuid account_id;
  GithubWorkflowRun run;
  std::vector<GithubRunJob> jobs;
};
REC_DECLARE(GithubRunDetail)

}  // namespace wendro
