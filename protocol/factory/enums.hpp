/*
 * Declares one-byte scoped enumerations, each followed by a REC_DECLARE that goes with its name
 * table in enums.cpp. No enumerator sets its own value, so they count from 0 in the order listed,
 * and a member initialised with {} starts as the first one. Moving another enumerator to the front
 * would silently change those starting values.
 */
#pragma once
// The plain enumerations of the factory: board columns, risk tiers, run states, journal entry
// kinds, stage vocabulary, review severities, audits, evidence kinds and owner actions.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

// A default-made FactoryCard starts in Backlog, through its `column{}`.
enum class FactoryColumn : std::uint8_t { Backlog, Ready, InProgress, Review, Done, Blocked };
REC_DECLARE(FactoryColumn)

// T0 may merge by itself; T3 wants a design approved first.
enum class FactoryTier : std::uint8_t { T0, T1, T2, T3 };
// FactoryStats::merged_by_tier has four slots, t0 first, so a fifth tier would need a longer
// array.
REC_DECLARE(FactoryTier)

enum class FactoryState : std::uint8_t {
  // The value 0, which a default-made FactoryRunSummary has as its state.
  Queued,
  Setup,
  Triaging,
  Planning,
  PlanReview,
  Coding,
  SelfVerify,
  Fixing,
  Reviewing,
  CrOpen,
  CiWait,
  CiFixing,
  StageCommand,
  StageAgent,
  Holdouts,
  ReviewWait,
  Addressing,
  ResolvingConflicts,
  Merged,
  WaitingOwner,
  Failed,
  Abandoned,
};
REC_DECLARE(FactoryState)

enum class FactoryEntryKind : std::uint8_t {
  Comment,
  Created,
  Moved,
  Taken,
  Released,
  RunStarted,
  Plan,
  Reply,
  CheckFailed,
  CiFailed,
  Decision,
  Answer,
  Review,
  PullRequest,
  WaitingOwner,
  Merged,
  Failed,
  Abandoned,
  Checklist,
  Finding,
  Handoff,
  Files,
  // The one kind latest_check_verifications reads, and then only if the entry has both check_id
  // and passed.
  Verified,
  StepApproved,
  StepResult,
};
REC_DECLARE(FactoryEntryKind)

enum class FactoryAudit : std::uint8_t { Pending, Clean, Finding };
REC_DECLARE(FactoryAudit)

enum class FactoryAutonomy : std::uint8_t { Manual, Auto, FullAuto };
REC_DECLARE(FactoryAutonomy)

enum class FactorySeverity : std::uint8_t { P1, P2, P3 };
REC_DECLARE(FactorySeverity)

enum class FactoryEvidenceKind : std::uint8_t { Image, Video };
REC_DECLARE(FactoryEvidenceKind)

enum class FactoryOverlayFile : std::uint8_t { Rules, Risk };
REC_DECLARE(FactoryOverlayFile)

enum class FactoryStageKind : std::uint8_t { Builtin, Command, Agent };
REC_DECLARE(FactoryStageKind)

enum class FactoryStageMode : std::uint8_t { Auto, On, Off };
REC_DECLARE(FactoryStageMode)

enum class FactoryStageStatus : std::uint8_t { Pending, Running, Passed, Failed, Skipped };
REC_DECLARE(FactoryStageStatus)

// What decided whether a stage runs.
enum class FactoryStageSource : std::uint8_t { Card, Harness, Rules, Triage };
REC_DECLARE(FactoryStageSource)

enum class FactoryRunawayKind : std::uint8_t { Growth, Loop, LargeOutput, Requests };
REC_DECLARE(FactoryRunawayKind)

enum class FactoryItemActionKind : std::uint8_t {
  Retry,
  AllowLarger,
  Abandon,
  AddressReview,
  TakeOver,
  ApprovePlan,
  Merge,
  AuditClean,
  AuditFinding,
  Deploy,
  ApproveWorkflows,
  PushAgain,
};
REC_DECLARE(FactoryItemActionKind)

}  // namespace wendro
