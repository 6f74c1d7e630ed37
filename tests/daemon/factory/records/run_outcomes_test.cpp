// The supervision's small judgements: held pushes, reviews that still cover the head, conflict
// errors, line sets and the column of an older run record.

#include <gtest/gtest.h>

#include "daemon/factory/answers/run_outcomes.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;
using A = FactoryItemActionKind;

// An action must fit the kind of hold, and the item must be waiting on its owner.
TEST(RunOutcomes, HeldPushes) {
  FactoryItem item;
  item.state = S::WaitingOwner;
  item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{{".github/workflows/ci.yml"}, "abc", "patch"}};
  // Approval carries the head it was given for, so it is tied to the commit abc rather than to
  // whatever the branch holds later.
  EXPECT_EQ(push_hold_action(item, A::ApproveWorkflows).value().approved_head, "abc");
  EXPECT_EQ(push_hold_action(item, A::PushAgain).error().to_string(), "the run has no refused push to send again");
  item.push_hold = FactoryPushHold{FactoryPushHold::Rejected{"hook declined", false}};
  EXPECT_TRUE(push_hold_action(item, A::PushAgain));
  // Sending a refused push again approves nothing, so no head is set.
  EXPECT_EQ(push_hold_action(item, A::PushAgain)->approved_head, std::nullopt);
  EXPECT_EQ(push_hold_action(item, A::ApproveWorkflows).error().to_string(), "the run holds no workflow change to approve");
  // An action that is neither of the two push actions gets the refusal of Push again, even while a
  // rejected push is held.
  EXPECT_EQ(push_hold_action(item, A::Retry).error().to_string(), "the run has no refused push to send again");
  // The hold and the action would match here, so the refusal comes from the state alone.
  item.state = S::Merged;
  item.push_hold = FactoryPushHold{FactoryPushHold::Workflows{{}, "abc", ""}};
  EXPECT_EQ(push_hold_action(item, A::ApproveWorkflows).error().to_string(), "only a run waiting on you at its push can go on");

  EXPECT_EQ(push_rejected_text("hook declined", false, false),
            "push rejected: hook declined. The commit is kept in the run's clone. Fix the cause, then press Push again.");
  // A push refused for the token's workflow scope gets advice about the token in place of the
  // general call to fix the cause.
  EXPECT_TRUE(push_rejected_text(kWorkflowScopeReason, true, true)
                  .ends_with("clone. Let the factory account's token change CI files on the forge, then press Push again."));
  EXPECT_TRUE(workflow_change_text({"a.yml", "b.yml"}).starts_with("the change edits CI workflow files (`a.yml`, `b.yml`). "));
}

TEST(RunOutcomes, ReviewsLinesAndConflicts) {
  FactoryReview review;
  // P2 and P3 findings leave a review standing; the P1 added below ends it, even with the same
  // commit.
  review.findings = {FactoryFinding{.severity = FactorySeverity::P2}, FactoryFinding{.severity = FactorySeverity::P3}};
  const std::optional<std::string> sha = "abc";
  EXPECT_TRUE(review_still_holds(sha, "abc", review));
  EXPECT_FALSE(review_still_holds(sha, "abd", review));
  EXPECT_FALSE(review_still_holds(std::nullopt, "abc", review));
  EXPECT_FALSE(review_still_holds(sha, "abc", std::nullopt));
  review.findings.push_back(FactoryFinding{.severity = FactorySeverity::P1});
  EXPECT_FALSE(review_still_holds(sha, "abc", review));

  // An empty first text is refused, although an empty set would be a subset of anything.
  EXPECT_FALSE(lines_within("", "a"));
  // Lines are compared as sets, so a repeated lint still fits within one lint.
  EXPECT_TRUE(lines_within("lint\nlint", "lint"));
  EXPECT_FALSE(lines_within("lint\ntest", "lint"));
  EXPECT_EQ(line_set("b\na\nb"), (std::set<std::string>{"a", "b"}));

  // The conflict is still recognised after context has been wrapped around the error that names
  // it.
  EXPECT_TRUE(is_conflict_error(Error("Automatic merge failed: CONFLICT in a.c").context("could not merge")));
  EXPECT_FALSE(is_conflict_error(Error("timed out after 120 s")));

  EXPECT_TRUE(repo_in_owner("Acme/tool", "acme"));
  EXPECT_FALSE(repo_in_owner("acme-x/tool", "acme"));
  // Without a slash there is no owner part to compare, so the bare name does not match itself.
  EXPECT_FALSE(repo_in_owner("acme", "acme"));
}

// ReviewWait appears with both flag values because the flag decides its column: InProgress when
// set, Review when not.
TEST(RunOutcomes, ColumnOfAnOlderRecord) {
  struct Case {
    S state;
    bool flag;
    FactoryColumn column;
  };
  const Case cases[] = {{S::PlanReview, false, FactoryColumn::Review}, {S::WaitingOwner, true, FactoryColumn::Review},
                        {S::ReviewWait, true, FactoryColumn::InProgress}, {S::ReviewWait, false, FactoryColumn::Review},
                        {S::Merged, false, FactoryColumn::Done},          {S::Failed, false, FactoryColumn::Blocked},
                        {S::Abandoned, true, FactoryColumn::Blocked},     {S::Coding, false, FactoryColumn::InProgress}};
  for (const auto& c : cases) EXPECT_EQ(column_for_state(c.flag, c.state), c.column) << static_cast<int>(c.state);
}

}  // namespace
}  // namespace wendro::factory
