/*
 * Holds the heavier answers behind one list entry. The pull, build and work item views each embed
 * the matching record from azure_devops_snapshot.hpp and add what that record lacks, together with
 * the account it belongs to. Policies, threads, timeline records and history entries are plain
 * values in vectors, so a detail owns all it carries. Work item activity stands apart: it pairs a
 * work item with dated changes and names neither the account nor the period.
 */
#pragma once
// The detail views of Azure DevOps: one pull request, build or work item in full, and the
// changes the account's user made to work items within a period.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/forge/work_item_history.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One policy evaluation of a pull request; `status` is the service's text.
struct AzureDevopsPolicy {
  std::string name;
  std::string status;
  bool is_blocking = false;
  // Optional, since a policy need not be backed by a build.
  std::optional<std::uint64_t> build_id;
  std::optional<std::string> web_url;
};
REC_DECLARE(AzureDevopsPolicy)

struct AzureDevopsComment {
  std::uint64_t id = 0;
  std::string author;
  std::string content;
  Timestamp published_at;
  std::string comment_type;
};
REC_DECLARE(AzureDevopsComment)

struct AzureDevopsThread {
  std::uint64_t id = 0;
  std::optional<std::string> status;
  std::optional<std::string> file_path;  // none for a thread on the whole pull request
  // Kept apart from file_path, so a thread can name a file without naming a line.
  std::optional<std::uint64_t> line;
  std::vector<AzureDevopsComment> comments;
};
REC_DECLARE(AzureDevopsThread)

struct AzureDevopsPullDetail {
  Uuid account_id;
  AzureDevopsPull pull;
  std::string description;
  // Not a copy of anything in pull: AzureDevopsPull has no status of its own, only draft and
  // merge_status.
  std::string status;
  std::vector<AzureDevopsPolicy> policies;
  std::vector<AzureDevopsThread> threads;
  std::vector<GithubPrFile> files;
  // Tells a shortened files list from a complete one; the size of the vector alone cannot show
  // that.
  bool files_truncated = false;
  std::vector<std::uint64_t> work_item_ids;
};
REC_DECLARE(AzureDevopsPullDetail)

struct AzureDevopsTimelineRecord {
  std::string id;
  // Refers to the id of another record. The records arrive as a flat list, so a reader rebuilds
  // the tree by matching these two texts.
  std::optional<std::string> parent_id;
  std::string record_type;
  std::string name;
  std::string state;
  std::optional<std::string> result;
  std::optional<std::uint64_t> log_id;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> finished_at;
  // A number of its own, not derived from issues.size(), so the two can differ.
  std::uint64_t error_count = 0;
  std::vector<std::string> issues;
};
REC_DECLARE(AzureDevopsTimelineRecord)

struct AzureDevopsBuildDetail {
  Uuid account_id;
  AzureDevopsBuild build;
  std::vector<AzureDevopsTimelineRecord> records;
};
REC_DECLARE(AzureDevopsBuildDetail)

struct AzureDevopsLinkedPull {
  std::string repo;
  std::uint64_t id = 0;
};
REC_DECLARE(AzureDevopsLinkedPull)

struct AzureDevopsWorkItemDetail {
  Uuid account_id;
  AzureDevopsWorkItem work_item;
  std::string description_html;
  std::string details_html;
  std::vector<AzureDevopsComment> comments;
  std::vector<std::string> allowed_states;
  std::vector<AzureDevopsLinkedPull> pull_requests;
  std::vector<WorkItemHistoryEntry> history;
  bool history_truncated = false;
};
REC_DECLARE(AzureDevopsWorkItemDetail)

struct AzureDevopsWorkItemChange {
  Timestamp at;
  std::string summary;
};
REC_DECLARE(AzureDevopsWorkItemChange)

struct AzureDevopsWorkItemActivity {
  AzureDevopsWorkItem work_item;
  std::vector<AzureDevopsWorkItemChange> changes;
};
REC_DECLARE(AzureDevopsWorkItemActivity)

}  // namespace wendro
