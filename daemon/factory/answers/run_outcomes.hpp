#pragma once
// Small judgements of a run's supervision: what the owner's answer to a held push allows, the
// texts of a refused push and of a workflow change, whether an earlier review still covers the
// head, whether a failure is a merge conflict, and the column an older run record belongs in.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/enums.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// What the owner's action on a held push allows: with `approved_head`, pushing the workflow
// change of that commit; without, pushing again after a refusal.
struct PushHoldRelease {
  std::optional<std::string> approved_head;
};
Result<PushHoldRelease> push_hold_action(const FactoryItem& item, FactoryItemActionKind action);

// The distinct lines of a text.
std::set<std::string> line_set(std::string_view text);
// `a` has a line and every line of `a` is a line of `b`.
bool lines_within(std::string_view a, std::string_view b);

// The reviewed commit is the head and the review found nothing at P1.
bool review_still_holds(const std::optional<std::string>& reviewed_sha, std::string_view head, const std::optional<FactoryReview>& review);

// The error's whole chain mentions a conflict, in any letter case.
bool is_conflict_error(const Error& error);

inline constexpr std::string_view kWorkflowScopeReason = "the factory token needs the `workflow` scope to change workflow files";
// "push rejected: {reason}. The commit is kept in the run's clone. {the owner's next step}".
std::string push_rejected_text(std::string_view reason, bool workflow_permission_missing, bool general_guidance);
std::string workflow_change_text(const std::vector<std::string>& files);

// Where an older run record's card stands by its state; `review_wait_in_progress` keeps a run
// waiting for its review in progress.
FactoryColumn column_for_state(bool review_wait_in_progress, FactoryState state);

// "acme" owns "Acme/tool", not "acme-x/tool".
bool repo_in_owner(std::string_view repo, std::string_view owner);

}  // namespace wendro::factory
