#pragma once
// A factory item, one run of a card, and the records only a run carries: its context watch,
// risk rating, review, holdout result, deploy, stop limit, decision, push hold, evidence and
// pipeline stage runs.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct FactoryContextSample {
  std::int64_t at = 0;  // the unit is the sampling engine's
  std::uint64_t tokens = 0;
  bool operator==(const FactoryContextSample&) const = default;
};
REC_DECLARE(FactoryContextSample)

// A sign that a run's agent is running away.
struct FactoryRunaway {
  struct Growth {
    std::uint64_t tokens_per_minute;
    bool operator==(const Growth&) const = default;
  };
  struct Loop {
    std::string tool;
    std::uint32_t count = 0;  // how often the same tool call repeated
    bool operator==(const Loop&) const = default;
  };
  struct LargeOutput {
    std::string tool;
    std::uint64_t tokens = 0;
    bool operator==(const LargeOutput&) const = default;
  };
  struct Requests {
    std::uint32_t count = 0;
    std::uint32_t limit = 0;
    bool operator==(const Requests&) const = default;
  };
  std::variant<Growth, Loop, LargeOutput, Requests> v;
  bool operator==(const FactoryRunaway&) const = default;
};
REC_DECLARE(FactoryRunaway::Growth)
REC_DECLARE(FactoryRunaway::Loop)
REC_DECLARE(FactoryRunaway::LargeOutput)
REC_DECLARE(FactoryRunaway::Requests)
REC_DECLARE(FactoryRunaway)

// The watch over the context window of a run's agent.
struct FactoryContext {
  std::uint64_t tokens = 0;
  std::uint64_t peak_tokens = 0;
  std::uint64_t limit = 0;
  std::uint64_t soft_limit = 0;
  std::uint32_t refreshes = 0;  // times the run went on in a fresh conversation
  std::vector<FactoryContextSample> samples;
  std::optional<FactoryRunaway> warning;
  std::uint32_t context_stops = 0;
  std::uint32_t runaway_stops = 0;
  bool operator==(const FactoryContext&) const = default;
};
REC_DECLARE(FactoryContext)

struct FactoryRisk {
  FactoryTier tier{};
  std::vector<std::string> reasons;
  bool operator==(const FactoryRisk&) const = default;
};
REC_DECLARE(FactoryRisk)

struct FactoryFinding {
  FactorySeverity severity{};
  std::optional<std::string> file;
  std::string text;
  bool operator==(const FactoryFinding&) const = default;
};
REC_DECLARE(FactoryFinding)

struct FactoryReview {
  std::optional<std::string> model;
  std::vector<FactoryFinding> findings;
  std::string walkthrough;
  std::vector<std::string> questions;
  bool operator==(const FactoryReview&) const = default;
};
REC_DECLARE(FactoryReview)

struct FactoryHoldoutResult {
  std::uint32_t passed = 0;
  std::uint32_t total = 0;
  std::vector<std::string> failed;  // the scenarios that failed
  Timestamp at;
  bool operator==(const FactoryHoldoutResult&) const = default;
};
REC_DECLARE(FactoryHoldoutResult)

// One holdout scenario of a project: a named script the run's change must pass.
struct FactoryHoldout {
  Uuid id;
  Uuid project_id;
  std::string name;
  std::string script;
  Timestamp updated_at;
  bool operator==(const FactoryHoldout&) const = default;
};
REC_DECLARE(FactoryHoldout)

// The owner's deploy of a merged change.
struct FactoryDeploy {
  bool ok = false;
  std::string tail;  // the end of the command's output
  Timestamp at;
  bool operator==(const FactoryDeploy&) const = default;
};
REC_DECLARE(FactoryDeploy)

struct FactoryDecisionOption {
  std::string label;
  std::optional<std::string> description;
  bool operator==(const FactoryDecisionOption&) const = default;
};
REC_DECLARE(FactoryDecisionOption)

// A question a run put to the owner and waits on.
struct FactoryDecision {
  std::string question;
  std::vector<FactoryDecisionOption> options;
  bool operator==(const FactoryDecision&) const = default;
};
REC_DECLARE(FactoryDecision)

struct FactoryEvidence {
  std::string path;
  std::string name;
  std::string caption;
  FactoryEvidenceKind kind{};
  std::uint64_t bytes = 0;
  std::string head;  // the commit the evidence was captured on
  Timestamp captured_at;
  bool operator==(const FactoryEvidence&) const = default;
};
REC_DECLARE(FactoryEvidence)

struct FactoryStageRun {
  std::string id;  // a built-in stage or a custom stage of the pipeline
  std::optional<std::string> name;
  FactoryStageKind kind{};
  FactoryStageStatus status{};
  std::optional<FactoryStageSource> decided_by;
  std::optional<std::string> reason;
  std::optional<bool> recommended;  // whether the triage recommended the stage
  std::vector<FactoryFinding> findings;
  bool operator==(const FactoryStageRun&) const = default;
};
REC_DECLARE(FactoryStageRun)

// The limit on which a run stopped.
struct FactoryLimit {
  struct DiffLines {
    std::uint32_t lines;
    std::uint32_t limit;
    bool operator==(const DiffLines&) const = default;
  };
  struct Budget {
    std::int64_t limit_micros = 0;
    bool operator==(const Budget&) const = default;
  };
  struct CheckAttempts {
    std::uint32_t limit = 0;
    bool operator==(const CheckAttempts&) const = default;
  };
  struct CiFixAttempts {
    std::uint32_t limit = 0;
    bool operator==(const CiFixAttempts&) const = default;
  };
  struct Context {
    std::uint64_t tokens = 0;
    std::uint64_t limit = 0;
    bool operator==(const Context&) const = default;
  };
  struct Runaway {
    FactoryRunawayKind kind{};
    bool operator==(const Runaway&) const = default;
  };
  std::variant<DiffLines, Budget, CheckAttempts, CiFixAttempts, Context, Runaway> v;
  bool operator==(const FactoryLimit&) const = default;
};
REC_DECLARE(FactoryLimit::DiffLines)
REC_DECLARE(FactoryLimit::Budget)
REC_DECLARE(FactoryLimit::CheckAttempts)
REC_DECLARE(FactoryLimit::CiFixAttempts)
REC_DECLARE(FactoryLimit::Context)
REC_DECLARE(FactoryLimit::Runaway)
REC_DECLARE(FactoryLimit)

// Why the push of a run's branch waits for the owner.
struct FactoryPushHold {
  struct Workflows {
    std::vector<std::string> files;  // the CI workflow files the change touches
    std::string head;
    std::string patch;
    bool operator==(const Workflows&) const = default;
  };
  struct Rejected {
    std::string reason;
    bool workflow_scope = false;  // the credential may not change workflows
    bool operator==(const Rejected&) const = default;
  };
  std::variant<Workflows, Rejected> v;
  bool operator==(const FactoryPushHold&) const = default;
};
REC_DECLARE(FactoryPushHold::Workflows)
REC_DECLARE(FactoryPushHold::Rejected)
REC_DECLARE(FactoryPushHold)

struct FactoryItem {
  Uuid id;
  Uuid project_id;
  Uuid card_id;
  std::optional<Uuid> account_id;
  std::string repo;
  FactorySource source;
  std::string title;
  FactoryState state{};
  std::optional<std::string> branch;
  std::optional<std::uint64_t> pull_number;
  std::optional<std::string> pull_url;
  std::optional<Uuid> agent_id;
  std::uint32_t check_attempts = 0;
  std::uint32_t ci_fix_attempts = 0;
  std::uint32_t max_check_attempts = 0;
  std::uint32_t max_ci_fix_attempts = 0;
  std::uint32_t review_rounds = 0;
  std::int64_t cost_micros = 0;
  FactoryContext context;
  std::optional<std::string> detail;
  std::optional<ClientIdentity> started_by;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> merged_at;
  std::optional<Timestamp> approved_at;
  std::optional<FactoryRisk> risk;
  std::optional<FactoryReview> review;
  std::optional<std::string> plan;
  std::optional<FactoryHoldoutResult> holdouts;
  std::optional<FactoryAudit> audit;
  std::optional<FactoryDeploy> deploy;
  std::optional<std::string> recipe;
  std::optional<FactoryAgentChoice> agent;
  std::optional<FactoryLimit> stop_limit;
  std::optional<FactoryDecision> decision;
  std::optional<FactoryPushHold> push_hold;
  std::vector<FactoryEvidence> evidence;
  std::optional<std::string> evidence_note;
  std::optional<bool> reworked;  // the rework check's answer on a merged run
  std::vector<FactoryStageRun> stages;
  std::optional<std::string> stage;  // the stage id the run is at
  bool operator==(const FactoryItem&) const = default;
};
REC_DECLARE(FactoryItem)

// The item's named reading and writing entries: `read_factory_item_map` reads an already parsed
// object (a board snapshot, a stored row patched as JSON); the text form is `rec::read_text`.
Result<FactoryItem> read_factory_item_map(const json::Value& object);
std::string write_factory_item_json(const FactoryItem& item);
json::Value factory_item_to_value(const FactoryItem& item);

}  // namespace wendro
