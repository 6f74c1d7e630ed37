#pragma once
// The notices an Azure DevOps poll raises for the node's user: a review requested from them, a
// build failing on their pull request, their pull request approved, completed or abandoned,
// and a work item newly assigned to them. What was already reported is kept in a cursor (in
// memory and in one file per account), so neither a second pass nor a restart repeats one.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/azure_devops/notify_cursor.hpp"

namespace wendro::forge {

struct AzureDevopsNotice {
  std::string key;
  std::string title;
  std::string body;
  std::string kind;
};

struct ClosedPullRequest {
  std::string repo;
  std::uint64_t id = 0;
  std::string title;
};

struct NoticeComparison {
  azure_devops::NotifyCursor cursor;
  std::vector<AzureDevopsNotice> notices;
  std::vector<ClosedPullRequest> closed;
};

struct NoticeInputs {
  Uuid account_id;
  const azure_devops::NotifyCursor* previous = nullptr;  // never null
  const std::vector<AzureDevopsPull>* pulls = nullptr;
  const std::vector<AzureDevopsWorkItem>* work_items = nullptr;
  std::set<std::string> my_ids;
  // Every set of organisations is lower-cased: those whose pull requests, and whose assigned
  // work items, this pass read in full, and those the account covers.
  std::set<std::string> orgs_read_pulls;
  std::set<std::string> orgs_read_work_items;
  std::set<std::string> orgs_in_scope;
  std::set<std::string> projects_in_scope;  // "org/project" of the covered repositories
  bool first_pass = false;  // nothing remembered: record only
};

std::string azure_devops_pull_key(const Uuid& account_id, std::string_view repo, std::uint64_t id);
// The vote of the first reviewer (not a group) the user is known as; none when not a reviewer.
std::optional<AzureDevopsVote> my_review_vote(const AzureDevopsPull& pull, const std::set<std::string>& my_ids);
bool is_my_pull(const AzureDevopsPull& pull, const std::set<std::string>& my_ids);
// Whether the organisation of `text` (lower-cased, up to its first "/") is in the set.
bool org_in_set(const std::set<std::string>& orgs, std::string_view text);

// What raising a pull request notice needs of the pass: the remembered projects, the first-pass
// switch, the list the notices go to and the account.
struct PullNoticeTarget {
  const azure_devops::NotifyCursor& previous;
  bool first_pass = false;
  std::vector<AzureDevopsNotice>& notices;
  Uuid account_id;
};
// One pull request notice, only for a project read before and never on the first pass.
void push_pull_notification(PullNoticeTarget& target, std::string_view kind, const AzureDevopsPull& pull, std::string_view title);

// What changed for the user since the last pass: the next cursor, the notices and the user's
// pull requests that are gone. A remembered key is judged by its organisation: one this pass
// did not read keeps its keys unchanged, and nothing fires for a project or organisation the
// cursor has not seen read before.
NoticeComparison build_azure_devops_notifications(const NoticeInputs& in);

// What the notice step reaches beyond the account's state.
struct NoticeContext {
  std::function<std::optional<azure_devops::NotifyCursor>()> load_cursor;
  std::function<void(const azure_devops::NotifyCursor&)> save_cursor;
  std::function<void(const AzureDevopsNotice&)> raise;  // may be empty: the notices are dropped
};

inline constexpr std::size_t kClosedFollowUps = 10;

// The notice step of a successful pass. `cursor` and `credential_changed` are the account
// state's; `client` is none while the state has no client (closures then wait).
// The baseline the notices compare with: the held one, else the loaded one, kept only when one
// of its `user_ids` is among the account's own identity ids (ASCII case-insensitive), so that
// another identity starts afresh.
std::optional<azure_devops::NotifyCursor> reuse_notice_state(std::optional<azure_devops::NotifyCursor> held,
                                                             std::optional<azure_devops::NotifyCursor> loaded,
                                                             const std::set<std::string>& my_ids);

void raise_azure_devops_notices(const NoticeContext& context, const Uuid& account_id, const AzureDevopsAccountConfig& account,
                                const std::vector<std::string>& organizations, const std::vector<AzureDevopsRepo>& repositories,
                                const AzureDevopsSnapshot& snapshot, const std::set<std::string>& my_ids,
                                const std::set<std::string>& orgs_read_pulls, const std::set<std::string>& work_item_orgs,
                                AzureDevopsClient* client, std::optional<azure_devops::NotifyCursor>& cursor,
                                bool& credential_changed);

}  // namespace wendro::forge
