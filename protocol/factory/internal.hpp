#pragma once
// The factory engine's private bookkeeping of one run (`Internal`), stored as JSON beside the
// run's public record: the commits each step acted on, budgets used, cost baselines, the context
// and runaway guard of the run's agent, the owner's decisions, the triage answers and the last
// step failure. No message carries it; the node that drives the run is its only reader.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The limits the context guard applies to a run. Given at all, all four are required.
struct ContextLimits {
  std::uint64_t max_tokens = 0;
  std::uint64_t soft_tokens = 0;
  std::uint32_t max_refreshes = 0;
  std::uint32_t max_turn_requests = 0;
  bool operator==(const ContextLimits&) const = default;
};
REC_DECLARE(ContextLimits)

// Where a hand-off of the run to a fresh conversation stands.
struct Checkpoint {
  struct Interrupted {
    bool operator==(const Interrupted&) const = default;
  };
  struct Writing {
    std::optional<std::string> resume;
    bool operator==(const Writing&) const = default;
  };
  std::variant<Interrupted, Writing> v;
  bool operator==(const Checkpoint&) const = default;
};
REC_DECLARE(Checkpoint::Writing)
REC_DECLARE(Checkpoint)

// What the context and runaway guard of the run's agent has done, and the day's spend.
struct ContextWatch {
  ContextLimits limits{300000, 180000, 3, 400};
  std::uint32_t refreshes_used = 0;
  std::optional<Checkpoint> checkpoint;
  std::uint32_t runaway_ticks = 0;
  bool notified = false;
  std::uint32_t context_stops = 0;
  std::uint32_t runaway_stops = 0;
  std::optional<CalendarDate> spend_day;  // the day spent_today_micros counts
  std::int64_t spent_today_micros = 0;
  bool operator==(const ContextWatch&) const = default;
};
REC_DECLARE(ContextWatch)

// What the detail of a run showed for the current streak of step failures.
struct StepFailure {
  std::optional<std::string> detail;
  std::string note;
  std::optional<Timestamp> outage_noted_at;  // when a forge outage text was last written
  bool operator==(const StepFailure&) const = default;
};
REC_DECLARE(StepFailure)

// The two texts of a run's first turn, kept until the turn is sent. `briefs_only`: they hold the
// briefs alone, and the card's brief, its history and the evidence instructions are added when
// the turn is sent; a text kept without it (by an earlier version) holds them already.
struct FirstTurn {
  std::string plan;
  std::string code;
  bool briefs_only = false;
  bool operator==(const FirstTurn&) const = default;
};
REC_DECLARE(FirstTurn)

// The triage agent's answer for one optional stage.
struct Recommendation {
  bool run = false;
  std::string reason;
  bool operator==(const Recommendation&) const = default;
};
REC_DECLARE(Recommendation)

// What the current fix turn answers.
enum class FixTrigger : std::uint8_t { Ci, Holdouts, Conflicts, Review, Stage };
REC_DECLARE(FixTrigger)

struct Internal {
  std::optional<std::string> default_branch;
  bool verify = false;        // the run is a goal verifier
  bool turn_pending = false;  // a turn was sent to the agent and has not ended
  bool resent = false;
  std::optional<std::string> pushed_sha;
  std::optional<Timestamp> ci_since;
  std::uint32_t check_budget_used = 0;
  std::uint32_t ci_budget_used = 0;
  std::int64_t cost_base_micros = 0;
  ContextWatch context;
  std::optional<Timestamp> reviews_seen_at;
  std::vector<std::string> merged_files;
  std::optional<std::string> merge_sha;
  std::optional<bool> reworked;  // none until the rework check has answered
  std::optional<Timestamp> turn_sent_at;
  std::optional<Uuid> review_agent_id;  // the store finds an agent's runs by this key
  std::optional<std::string> reviewed_sha;
  std::optional<std::string> review_model;
  std::optional<std::string> reviewed_diff;
  bool shrink_asked = false;
  std::vector<std::string> capture_tools;
  std::optional<std::string> browser_tools;
  bool evidence_asked = false;
  std::optional<std::string> evidence_ask_head;
  std::optional<std::string> rerun_sha;
  std::optional<std::string> holdouts_sha;
  std::optional<std::string> plan_notes;
  std::optional<std::uint64_t> claim_comment_id;  // the forge comment that claims the card's issue
  bool claim_held = false;
  bool claim_released = false;
  std::int64_t review_cost_base_micros = 0;
  std::uint32_t conflict_fixes = 0;
  std::optional<std::string> merge_sent_sha;
  std::optional<std::string> run_as;
  std::uint32_t test_budget_used = 0;
  std::optional<FixTrigger> fix_trigger;
  std::uint32_t step_failures = 0;
  std::optional<Timestamp> retry_at;
  std::optional<StepFailure> step_failure;
  std::optional<Timestamp> base_red_checked_at;
  std::uint32_t base_retests = 0;
  bool allow_larger = false;
  std::optional<std::string> workflows_approved_sha;
  std::map<std::string, Recommendation> triage;  // by stage
  std::optional<FirstTurn> first_turn;
  std::map<std::string, std::uint32_t> stage_budget_used;
  std::map<std::string, std::string> stage_passed;
  // The target's commit the run's clone started from (or was last brought up to), as the
  // daemon's mirror had it: the run's diffs start there, never at a ref of the clone.
  std::optional<std::string> base_sha;
  bool operator==(const Internal&) const = default;
};
REC_DECLARE(Internal)

}  // namespace wendro
