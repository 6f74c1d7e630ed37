#pragma once
// The small pure helpers the factory's GitHub pull requests share: the tier label, the body of a
// factory pull request with its item marker, the body of a fork request, the path that lists or
// creates an owner's repositories, and the readers of GitHub's answers (labels, a pull
// request's number and address, its merge state, the feedback on it since a time).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/forge/core/error.hpp"
#include "protocol/factory/enums.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

// "factory:t0" to "factory:t3".
std::string factory_tier_label(FactoryTier tier);

// "{text}\n\n---\n{opened line}\n<!-- wendro-factory:item={id} -->", the opened line naming the
// requester when there is one (trimmed, not blank) and always the account the run used.
std::string factory_pull_body(std::string_view text, const Uuid& item_id, const std::optional<std::string>& requester,
                              std::string_view run_as);

// {"default_branch_only": true}, plus "organization" when the fork goes to an organization.
json::Value fork_request_body(std::string_view owner, bool to_own_account);

// "/user/repos" for the signed-in user, else "/orgs/{owner}/repos".
std::string repos_list_path(std::string_view owner, bool is_user);

struct RepoLabel {
  std::string name;
  std::string color;  // "ededed" when GitHub gives none
  std::string description;
  bool operator==(const RepoLabel&) const = default;
};
// The labels of a labels list, in order; elements without a text name are left out.
std::vector<RepoLabel> repo_labels_from_json(const json::Value& list);

// "number" (a non-negative integer, else "pull request without a number") and "html_url"
// (empty when not text).
ForgeResult<std::pair<std::uint64_t, std::string>> pull_number_and_url(const json::Value& pull);

struct PullMergeState {
  std::optional<std::string> merge_commit_sha;
  std::optional<Timestamp> merged_at;
  bool open = false;
  bool merged = false;
  bool conflicting = false;  // "mergeable" is false (null: not known yet)
};
PullMergeState pull_merge_state(const json::Value& pull);

struct PullFeedback {
  std::string text;  // "<author>: <text>" entries, oldest first, a blank line between them
  std::optional<Timestamp> latest;
};
// What others wrote on the pull request after `since`: its reviews, line comments and
// conversation comments, leaving out the factory's own login.
PullFeedback collect_pull_feedback(const json::Value& reviews, const json::Value& review_comments,
                                   const json::Value& issue_comments, const std::optional<Timestamp>& since,
                                   const std::optional<std::string>& own_login);

}  // namespace wendro::forge
