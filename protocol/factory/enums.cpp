/*
 * Ties the factory enumerators to the text that stands for them in records, with one REC_ENUM
 * table per enumeration declared in enums.hpp. A new enumerator needs an entry here as well as its
 * declaration there. The same text may recur in different tables, since each belongs to its own
 * type: "finding" names both a journal entry kind and an audit result, and "failed" appears for
 * run states, journal entries and stage statuses. Text alone therefore does not tell which
 * enumeration a value belongs to; the field that holds it does.
 */
#include "protocol/factory/enums.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The text is written out by hand and not derived from the enumerator: InProgress is
// "in_progress". An enumerator can thus be renamed without touching records, whereas changing its
// text would leave records written with the old one unmatched. Column names also serve as the keys
// of FactoryProjectOverview::cards.
REC_ENUM(FactoryColumn, V(Backlog, "backlog"), V(Ready, "ready"), V(InProgress, "in_progress"), V(Review, "review"),
         V(Done, "done"), V(Blocked, "blocked"))

REC_ENUM(FactoryTier, V(T0, "t0"), V(T1, "t1"), V(T2, "t2"), V(T3, "t3"))

REC_ENUM(FactoryState, V(Queued, "queued"), V(Setup, "setup"), V(Triaging, "triaging"), V(Planning, "planning"),
         V(PlanReview, "plan_review"), V(Coding, "coding"), V(SelfVerify, "self_verify"), V(Fixing, "fixing"),
         V(Reviewing, "reviewing"), V(CrOpen, "cr_open"), V(CiWait, "ci_wait"), V(CiFixing, "ci_fixing"),
         V(StageCommand, "stage_command"), V(StageAgent, "stage_agent"), V(Holdouts, "holdouts"),
         V(ReviewWait, "review_wait"), V(Addressing, "addressing"), V(ResolvingConflicts, "resolving_conflicts"),
         V(Merged, "merged"), V(WaitingOwner, "waiting_owner"), V(Failed, "failed"), V(Abandoned, "abandoned"))

REC_ENUM(FactoryEntryKind, V(Comment, "comment"), V(Created, "created"), V(Moved, "moved"), V(Taken, "taken"),
         V(Released, "released"), V(RunStarted, "run_started"), V(Plan, "plan"), V(Reply, "reply"),
         V(CheckFailed, "check_failed"), V(CiFailed, "ci_failed"), V(Decision, "decision"), V(Answer, "answer"),
         V(Review, "review"), V(PullRequest, "pull_request"), V(WaitingOwner, "waiting_owner"), V(Merged, "merged"),
         V(Failed, "failed"), V(Abandoned, "abandoned"), V(Checklist, "checklist"), V(Finding, "finding"),
         V(Handoff, "handoff"), V(Files, "files"), V(Verified, "verified"), V(StepApproved, "step_approved"),
         V(StepResult, "step_result"))

REC_ENUM(FactoryAudit, V(Pending, "pending"), V(Clean, "clean"), V(Finding, "finding"))

REC_ENUM(FactoryAutonomy, V(Manual, "manual"), V(Auto, "auto"), V(FullAuto, "full_auto"))

REC_ENUM(FactorySeverity, V(P1, "p1"), V(P2, "p2"), V(P3, "p3"))

REC_ENUM(FactoryEvidenceKind, V(Image, "image"), V(Video, "video"))

REC_ENUM(FactoryOverlayFile, V(Rules, "rules"), V(Risk, "risk"))

REC_ENUM(FactoryStageKind, V(Builtin, "builtin"), V(Command, "command"), V(Agent, "agent"))

REC_ENUM(FactoryStageMode, V(Auto, "auto"), V(On, "on"), V(Off, "off"))

REC_ENUM(FactoryStageStatus, V(Pending, "pending"), V(Running, "running"), V(Passed, "passed"), V(Failed, "failed"),
         V(Skipped, "skipped"))

REC_ENUM(FactoryStageSource, V(Card, "card"), V(Harness, "harness"), V(Rules, "rules"), V(Triage, "triage"))

REC_ENUM(FactoryRunawayKind, V(Growth, "growth"), V(Loop, "loop"), V(LargeOutput, "large_output"),
         V(Requests, "requests"))

REC_ENUM(FactoryItemActionKind, V(Retry, "retry"), V(AllowLarger, "allow_larger"), V(Abandon, "abandon"),
         V(AddressReview, "address_review"), V(TakeOver, "take_over"), V(ApprovePlan, "approve_plan"),
         V(Merge, "merge"), V(AuditClean, "audit_clean"), V(AuditFinding, "audit_finding"), V(Deploy, "deploy"),
         V(ApproveWorkflows, "approve_workflows"), V(PushAgain, "push_again"))

}  // namespace wendro
