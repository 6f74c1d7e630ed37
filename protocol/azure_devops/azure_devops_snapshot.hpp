/*
 * Defines the records that together make up one account's state, with AzureDevopsSnapshot as the
 * root that owns the rest by value. Records refer to each other by text and number, not by
 * pointer: a pull names its repository by key, a work item its sprint by iteration path and its
 * parent by id. Nothing here enforces those links, so a reader has to cope with a target that is
 * not in the snapshot.
 */
#pragma once
// What the Azure DevOps poller knows of one account after a poll: repositories, pull
// requests, builds, the user's work items, sprints and work item types.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A reviewer's vote; the service's vote number maps onto these names.
enum class AzureDevopsVote : std::uint8_t { Approved, ApprovedWithSuggestions, NoVote, WaitingForAuthor, Rejected };
REC_DECLARE(AzureDevopsVote)

enum class AzureDevopsStateCategory : std::uint8_t { Proposed, InProgress, Resolved, Completed, Removed };
REC_DECLARE(AzureDevopsStateCategory)

// A repository key is organization/project/name.
struct AzureDevopsRepo {
  // Repeats org, project and name in joined form: acme, shop and api give acme/shop/api. Whoever
  // fills the record keeps all four in step, since pulls are matched by this key.
  std::string key;
  std::string id;
  std::string org;
  std::string project;
  std::string name;
  std::optional<std::string> default_branch;  // without "refs/heads/"
  bool disabled = false;
  std::uint64_t open_pulls = 0;
  GithubChecks default_checks = GithubChecks::None;
  std::optional<Timestamp> last_activity;
  std::string web_url;
};
REC_DECLARE(AzureDevopsRepo)

struct AzureDevopsReviewer {
  std::string id;
  std::string display_name;
  std::optional<std::string> unique_name;
  AzureDevopsVote vote = AzureDevopsVote::NoVote;
  bool is_required = false;
  bool is_container = false;  // a group rather than a person
};
REC_DECLARE(AzureDevopsReviewer)

struct AzureDevopsPull {
  std::string repo;  // the repository key
  std::uint64_t id = 0;
  std::string title;
  std::string author;
  std::string author_id;
  bool draft = false;
  Timestamp created_at;
  std::string source_branch;
  std::string target_branch;
  std::optional<std::string> source_commit;
  std::optional<std::string> merge_status;
  std::vector<std::string> labels;
  std::vector<AzureDevopsReviewer> reviewers;
  GithubChecks checks = GithubChecks::None;
  bool auto_complete = false;
  std::string web_url;
};
REC_DECLARE(AzureDevopsPull)

// `status`, `result` and `reason` are the service's own texts.
struct AzureDevopsBuild {
  // Already joined, unlike the work item's project, which sits beside a separate org. To compare
  // them, join the other side first: acme and shop become acme/shop.
  std::string project;  // organization/project
  std::optional<std::string> repo;
  std::uint64_t id = 0;
  std::string build_number;
  std::uint64_t definition_id = 0;
  std::string definition_name;
  std::string status;
  // A queued build has no start yet, and a running one has neither a result nor a finish, hence
  // the optionals here and below.
  std::optional<std::string> result;
  std::string source_branch;
  std::optional<std::string> source_version;
  std::string reason;
  std::optional<std::string> requested_for;
  std::optional<std::string> requested_for_id;
  std::optional<std::uint64_t> pull_id;
  Timestamp queued_at;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> finished_at;
  std::string web_url;
};
REC_DECLARE(AzureDevopsBuild)

struct AzureDevopsWorkItem {
  std::string org;
  std::string project;
  std::uint64_t id = 0;
  std::string title;
  std::string work_item_type;
  std::string state;
  std::optional<std::string> assigned_to;
  std::optional<std::uint32_t> priority;
  std::vector<std::string> tags;
  std::optional<std::string> iteration_path;
  std::optional<std::uint64_t> parent_id;
  // Carried beside parent_id so that the parent can be shown even when it is not among the listed
  // items.
  std::optional<std::string> parent_title;
  std::optional<double> remaining_work;
  Timestamp created_at;
  Timestamp changed_at;
  std::string web_url;
};
REC_DECLARE(AzureDevopsWorkItem)

struct AzureDevopsWorkItemState {
  std::string name;
  // The empty braces give the zero value, which is Proposed because it comes first in the enum.
  AzureDevopsStateCategory category{};
  std::optional<std::string> color;
};
REC_DECLARE(AzureDevopsWorkItemState)

struct AzureDevopsWorkItemType {
  std::string org;
  std::string project;
  std::string name;
  std::optional<std::string> color;
  std::vector<AzureDevopsWorkItemState> states;
};
REC_DECLARE(AzureDevopsWorkItemType)

struct AzureDevopsSprint {
  std::string org;
  std::string project;
  std::string path;  // the iteration path
  std::string name;
  Timestamp start_at;
  Timestamp finish_at;
};
REC_DECLARE(AzureDevopsSprint)

struct AzureDevopsSnapshot {
  Uuid account_id;
  AzureDevopsAuth auth;
  std::vector<std::string> organizations;
  std::vector<AzureDevopsRepo> repos;
  std::vector<AzureDevopsPull> pulls;
  std::vector<AzureDevopsBuild> builds;
  std::vector<AzureDevopsWorkItem> work_items;  // assigned to the signed-in user
  std::vector<AzureDevopsSprint> sprints;
  // Separate from work_items and not bound to the signed-in user, so one item can stand in both
  // lists; adding up their sizes may count it twice.
  std::vector<AzureDevopsWorkItem> sprint_items;
  std::vector<AzureDevopsWorkItemType> work_item_types;
  std::optional<Timestamp> fetched_at;
  // Independent of fetched_at: both can be set.
  std::optional<std::string> last_error;
  bool fast = false;
};
REC_DECLARE(AzureDevopsSnapshot)

}  // namespace wendro
