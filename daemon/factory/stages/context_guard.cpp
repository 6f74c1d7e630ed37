/*
 * Watches an agent's turn in a factory run and steps in when it must wait, start afresh or stop.
 * guard_agent_turn first handles a turn that waits for a usage reset, then a hand-off under way,
 * and otherwise scans the transcript and acts on assess_turn's verdict. A refresh spans several
 * calls through internal.context.checkpoint: Interrupted once the old turn is stopped, Writing
 * once the hand-off is asked for, and cleared after the fresh conversation has started. An empty
 * result means the guard has no outcome of its own to give.
 */
#include "daemon/factory/stages/context_guard.hpp"

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/journal/run_history.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/context_watch.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

// Also serves as a marker: guard_agent_turn compares item.detail with this text to find and clear
// its own message, so setting and clearing must use the same constant.
const std::string_view kUsageLimitText =
    "Waiting for the agent's plan usage limit to reset; the turn goes on by itself, and no new runs on the same sign-in start "
    "meanwhile.";

namespace {

using log::kv;
using S = FactoryState;
using Guarded = std::optional<StepOutcome>;

const log::Log& context_log() {
  static const log::Log instance("wendro_daemon::factory::context");
  return instance;
}

// States whose turn belongs to internal.review_agent_id rather than to the item's own agent.
bool is_side_state(S s) { return s == S::Triaging || s == S::Reviewing || s == S::StageAgent; }
// A new state with an agent at work has to be listed here: the default answers false, and the
// guard then leaves its turns unwatched.
bool is_agent_state(S s) {
  switch (s) {
    case S::Triaging:
    case S::Planning:
    case S::Coding:
    case S::Fixing:
    case S::Reviewing:
    case S::CiFixing:
    case S::StageAgent:
    case S::Addressing:
    case S::ResolvingConflicts:
      return true;
    default:
      return false;
  }
}

// Either id may be missing; guard_agent_turn then has no turn to watch and returns an empty
// result.
std::optional<Uuid> state_agent(const FactoryItem& item, const Internal& internal) {
  return is_side_state(item.state) ? internal.review_agent_id : item.agent_id;
}

const StepOutcome kWait{StepOutcome::Continue{}};

// The hand-off on the run's card, for whoever reads its journal.
void record_handoff_on_card(const FactoryEngine& engine, const FactoryItem& item, const std::string& handoff) {
  record_handoff(engine, item, handoff);
}

// The turn ended while a hand-off was under way: ask for the hand-off, or start the fresh
// conversation from it.
boost::asio::awaitable<Result<Guarded>> continue_handoff(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  if (!item.agent_id) co_return fail("the item has no agent");
  const Uuid agent = *item.agent_id;
  // Kept aside and written back after each send, so the hand-off's own turns leave the run's
  // trigger as it was.
  const auto trigger = internal.fix_trigger;
  // Needs a checkpoint to be present, which guard_agent_turn tests before the call.
  Checkpoint& checkpoint = *internal.context.checkpoint;
  if (std::holds_alternative<Checkpoint::Interrupted>(checkpoint.v)) {
    // The old turn has ended, so the hand-off is asked for now. With the state at Writing, the
    // next call that finds no turn pending takes the second half of this function.
    checkpoint = Checkpoint{Checkpoint::Writing{std::nullopt}};
    std::string request(kHandoffRequest);
    auto sent = co_await send_item_turn(engine, item, internal, std::move(request));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    internal.fix_trigger = trigger;
    co_return Guarded{kWait};
  }
  // Copied, because the checkpoint that holds it is reset before the prompt is built.
  const std::optional<std::string> resume = std::get<Checkpoint::Writing>(checkpoint.v).resume;
  auto db = engine.store();
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto transcript = db::load_agent_with_transcript(**db, agent);
  if (!transcript) co_return std::unexpected(std::move(transcript.error()));
  // A transcript without a result text gives an empty hand-off, and the fresh conversation still
  // starts.
  const std::string handoff = agent_result_text(transcript->provider, transcript->lines).value_or("");
  record_handoff_on_card(engine, item, handoff);
  const auto turns = engine.agent_turns();
  if (!turns.start_fresh) co_return fail("the factory's agent turns are not running on this node yet");
  auto fresh = co_await turns.start_fresh(agent);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  // Reset only after start_fresh succeeded; an error above leaves the checkpoint at Writing.
  internal.context.checkpoint.reset();
  internal.context.refreshes_used += 1;
  // The ticks, tokens and warning described the old conversation, so they start again, while the
  // two refresh counts keep rising.
  internal.context.runaway_ticks = 0;
  item.context.refreshes += 1;
  item.context.tokens = 0;
  item.context.warning.reset();
  context_log().info("factory run continues in a fresh conversation",
                     {kv("item_id", item.id.to_string()), kv("agent_id", agent.to_string()), kv("refreshes", item.context.refreshes),
                      kv("handoff_chars", text::count_code_points(handoff))});
  std::string first = fresh_conversation_prompt(handoff, resume);
  auto sent = co_await send_item_turn(engine, item, internal, std::move(first));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  internal.fix_trigger = trigger;
  co_return Guarded{kWait};
}

}  // namespace

boost::asio::awaitable<Result<Guarded>> guard_agent_turn(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  const bool agent_state = is_agent_state(item.state);
  const auto turns = engine.agent_turns();
  if (agent_state && internal.turn_pending) {
    if (auto agent = state_agent(item, internal); agent && turns.waits_for_usage_reset && turns.waits_for_usage_reset(*agent)) {
      // Moved forward on each call while the limit lasts, so the wait does not add to the time
      // since the turn was sent.
      internal.turn_sent_at = Timestamp::now();
      item.detail = std::string(kUsageLimitText);
      co_return Guarded{kWait};
    }
  }
  // Reached once the wait is over or the state has changed; a detail with other text stays.
  if (item.detail == kUsageLimitText) item.detail.reset();
  if (!agent_state) co_return Guarded{};
  // A checkpoint with no pending turn means that the interrupted turn or the hand-off turn has
  // ended. This has to come before the scan, whose path returns early when no turn is pending and
  // would leave the hand-off unfinished.
  if (!internal.turn_pending && internal.context.checkpoint) co_return co_await continue_handoff(engine, item, internal);
  const auto agent = state_agent(item, internal);
  if (!agent) co_return Guarded{};
  auto db = engine.store();
  if (!db) co_return std::unexpected(std::move(db.error()));
  auto transcript = db::load_agent_with_transcript(**db, *agent);
  if (!transcript) co_return std::unexpected(std::move(transcript.error()));
  const TurnScan scan = scan_agent_turn(transcript->provider, transcript->lines);
  const bool main_agent = !is_side_state(item.state);
  // Only the item's own agent adds samples, so a side agent's token counts do not mix with them.
  // An ended turn is sampled too, before the return below.
  if (main_agent) record_context_sample(item.context, scan.context_tokens, Timestamp::now(), internal.turn_pending);
  if (!internal.turn_pending) co_return Guarded{};

  const std::optional<FactoryRunawayKind> previous =
      item.context.warning ? std::optional(runaway_kind(*item.context.warning)) : std::nullopt;
  static const std::vector<FactoryContextSample> kNoSamples;
  // A side agent is assessed with an empty sample list, since the item's samples come from another
  // conversation.
  TurnVerdict verdict = assess_turn(scan, main_agent ? item.context.samples : kNoSamples, internal.context, previous, main_agent);
  // The owner is told when the kind of sign differs from the stored one, so the same kind on three
  // calls in a row notifies once. A call without a sign clears the stored warning, and the kind
  // notifies again if it comes back.
  if (verdict.sign && previous != runaway_kind(*verdict.sign)) {
    const std::string sign = describe_runaway(*verdict.sign);
    context_log().warn("factory turn shows a runaway sign", {kv("item_id", item.id.to_string()), kv("agent_id", agent->to_string()), kv("sign", sign)});
    engine.notify_owner("factory_runaway", item, "Factory run may be running away: " + sign);
  }
  item.context.warning = verdict.sign;

  if (std::holds_alternative<TurnVerdict::Refresh>(verdict.v)) {
    context_log().info("factory turn hands off to a fresh conversation",
                       {kv("item_id", item.id.to_string()), kv("agent_id", agent->to_string()), kv("tokens", scan.context_tokens)});
    // Keeps a run with several refreshes from sending this notice each time.
    if (!internal.context.notified) {
      internal.context.notified = true;
      engine.notify_owner("factory_context", item,
                          fmt::format("Factory run reached {} tokens of context; it continues in a fresh conversation",
                                      compact_token_count(scan.context_tokens)));
    }
    if (!turns.interrupt) co_return fail("the factory's agent turns are not running on this node yet");
    auto stopped = co_await turns.interrupt(*agent);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    // Set only after the interrupt succeeded; continue_handoff takes over once the turn is no
    // longer pending.
    internal.context.checkpoint = Checkpoint{Checkpoint::Interrupted{}};
    co_return Guarded{kWait};
  }
  if (auto* stop = std::get_if<TurnVerdict::Stop>(&verdict.v)) {
    // Starts as the error for an unset callback, so both failures reach the one warning below.
    // Unlike a refresh, a stop goes ahead even when the turn could not be interrupted.
    Result<void> stopped = fail("the factory's agent turns are not running on this node yet");
    if (turns.interrupt) stopped = co_await turns.interrupt(*agent);
    if (!stopped)
      context_log().warn("could not stop a factory turn the context guard stopped",
                         {kv("item_id", item.id.to_string()), kv("agent_id", agent->to_string()), kv("error", stopped.error().to_string())});
    // Dropped so that a stopped run does not later pick up a half-done hand-off.
    internal.context.checkpoint.reset();
    // Runaway stops are counted apart from other limits, and the item gets a copy of both counts.
    if (std::holds_alternative<FactoryLimit::Runaway>(stop->limit.v)) internal.context.runaway_stops += 1;
    else internal.context.context_stops += 1;
    item.context.runaway_stops = internal.context.runaway_stops;
    item.context.context_stops = internal.context.context_stops;
    co_return Guarded{StepOutcome{StepOutcome::StopAtLimit{stop->message, stop->limit}}};
  }
  co_return Guarded{};
}

}  // namespace wendro::factory
