#pragma once
// The elements of Azure DevOps reply arrays read one at a time into records: the user's own
// work item changes, pull request threads, policy evaluations, work item types with their
// states, the changed files of an iteration, build timeline records and their failed tasks,
// reviewers and the pull requests a work item links to. Each reader walks its array in order
// and yields one record per usable element; an element without what its record needs is
// skipped, a member of another JSON type counts as missing. Nothing fails, nothing is logged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

// One changed file of a pull request iteration.
struct PullFileChange {
  std::string path;
  std::string status;  // "added", "removed", "renamed" or "modified"
  std::optional<std::string> original_path;
  std::optional<std::string> object_id;
  std::optional<std::string> original_object_id;
};

// One enabled policy evaluation of a pull request.
struct PolicyEvaluation {
  AzureDevopsPolicy policy;  // name, status, blocking, build id and its web link
  std::string evaluation_id;
  bool build_policy = false;
  // A build policy that failed, broke or expired: one that may be queued again.
  bool needs_attention = false;
};

// A timeline record with its "order", by which the caller sorts.
struct OrderedTimelineRecord {
  std::optional<std::uint64_t> order;
  AzureDevopsTimelineRecord record;
};

// The array at `key` of an object; an empty array when it is missing or of another type.
const json::Array& ado_array_member(const json::Value& object, std::string_view key);

// One comment of a thread or a work item, its text, author and time under the given member
// names; none when deleted or without a non-negative integer id and a time.
std::optional<AzureDevopsComment> parse_ado_comment(const json::Value& element, std::string_view content_key,
                                                    std::string_view author_key, std::string_view time_key);

// The updates `user` made (matched by id, or by unique name when the user has one; ASCII case
// ignored) within [from, to), each summed up in one line.
std::vector<AzureDevopsWorkItemChange> read_work_item_changes(const json::Array& updates, const AzureDevopsIdentity& user,
                                                              Timestamp from, Timestamp to);
// Threads not deleted with at least one usable comment.
std::vector<AzureDevopsThread> read_pr_threads(const json::Array& threads);
// Evaluations of enabled policies that have a text evaluation id.
std::vector<PolicyEvaluation> read_policy_evaluations(const json::Array& evaluations, std::string_view base_url,
                                                      std::string_view org, std::string_view project);
// Types not disabled with a name; their states through read_work_item_states.
std::vector<AzureDevopsWorkItemType> read_work_item_types(const json::Array& types, std::string_view org,
                                                          std::string_view project);
// States with a name and one of the five known categories.
std::vector<AzureDevopsWorkItemState> read_work_item_states(const json::Array& states);
// Changed files: folders and entries without an item path left out.
std::vector<PullFileChange> read_pr_changes(const json::Array& entries);
// Records with a text id, in the array's order (the caller sorts by `order`).
std::vector<OrderedTimelineRecord> read_timeline_records(const json::Array& records);
// Reviewers with a text id.
std::vector<AzureDevopsReviewer> read_reviewers(const json::Array& reviewers);
// (task name, log id) of each failed task that names itself and has a log.
std::vector<std::pair<std::string, std::uint64_t>> read_failed_timeline_tasks(const json::Array& records);
// (repository, pull request id) of each pull request artifact link; the repository is the
// name `repositories` gives for the link's repository id (as written, else lower-cased), else
// that id.
std::vector<std::pair<std::string, std::uint64_t>> read_work_item_pull_request_links(
    const json::Array& relations, const std::map<std::string, std::string>& repositories);

}  // namespace wendro::forge
