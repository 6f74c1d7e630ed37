#pragma once
// One step of one run: the stage work (`advance`) works on the run, then its outcome is
// applied: a new state, a wait for the owner, an end that moves the card, or a block. Failed
// steps back off (30 s doubled up to 1,800 s) and after 12 in a row the run waits for the owner;
// runs waiting on a review or on the owner retry without limit. The stage work of the loop is
// the supervision pass (stages/supervise.hpp).

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

inline constexpr std::uint32_t kMaxStepFailures = 12;

struct StepOutcome {
  struct Continue {};
  struct SetState {
    FactoryState state;
    std::optional<std::string> detail;  // what the run shows in its new state
  };
  struct WaitOwner {
    std::string text;
  };
  struct StopAtLimit {
    std::string text;
    FactoryLimit limit;
  };
  struct End {
    FactoryColumn column;
    std::string text;
  };
  struct Blocked {
    std::string reason;
    std::optional<FactoryDecision> decision;
  };
  std::variant<Continue, SetState, WaitOwner, StopAtLimit, End, Blocked> v;
};

using AdvanceRun = std::function<boost::asio::awaitable<Result<StepOutcome>>(const FactoryEngine&, FactoryItem&, Internal&)>;

// Stage work that answers Continue: the run does not move.
boost::asio::awaitable<Result<StepOutcome>> advance_run(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// Seconds before the next try after the n-th failure in a row.
std::int64_t step_backoff_seconds(std::uint32_t failures);

// Applies a step's result to the run (the card's new column and note when the run ended);
// `before` is the state and detail the run had before the step.
struct CardEnd {
  FactoryColumn column;
  std::string note;
};
std::optional<CardEnd> apply_step_result(FactoryItem& item, Internal& internal, FactoryState before_state,
                                         const std::optional<std::string>& before_detail, const Result<StepOutcome>& result,
                                         Timestamp now);
// The same, with the forge a failed step could not reach (its outage text then replaces the
// raw error, rewritten at most every 600 s) and the owner's notification the result calls for.
std::optional<CardEnd> apply_step_result(FactoryItem& item, Internal& internal, FactoryState before_state,
                                         const std::optional<std::string>& before_detail, const Result<StepOutcome>& result,
                                         Timestamp now, const std::optional<std::string>& outage_forge,
                                         std::optional<std::string>& notice);

// A time-out, a failed connection, or an HTTP 408, 429 or 5xx answer, anywhere in the chain.
bool is_transient_error(const Error& error);

// Loads the run, advances it, applies and stores the result, moves its card when it ended;
// always clears the run's in-flight mark, which the caller set.
boost::asio::awaitable<void> run_step_task(std::shared_ptr<FactoryEngine> engine, Uuid run_id, AdvanceRun advance);

// Whether the tick takes the run a step further now (item driving, before any stage has work).
bool run_moves_now(const FactoryItem& item, const Internal& internal, Timestamp now);
// A run whose agent's turn is running: its context guard looks at the turn now and then.
bool turn_is_running(const FactoryItem& item, const Internal& internal);

}  // namespace wendro::factory
