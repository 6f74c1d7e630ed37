#include "daemon/factory/runs/steps.hpp"

#include <boost/algorithm/string/join.hpp>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/log.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;

void wait_for_owner(FactoryItem& item, Internal& internal, std::string text, FactoryState from) {
  factory_log().warn("factory run waits for the owner",
                     {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()), kv("repo", item.repo),
                      kv("pull", item.pull_number.value_or(0)), kv("from", rec::to_json(from)), kv("reason", text)});
  item.state = S::WaitingOwner;
  internal.turn_pending = false;
  item.detail = std::move(text);
}

Timestamp plus_seconds(Timestamp t, std::int64_t s) { return Timestamp(t.seconds() + s, t.nanos()); }

}  // namespace

boost::asio::awaitable<Result<StepOutcome>> advance_run(const FactoryEngine&, FactoryItem&, Internal&) {
  co_return StepOutcome{StepOutcome::Continue{}};
}

std::int64_t step_backoff_seconds(std::uint32_t failures) {
  std::int64_t seconds = 30;
  for (std::uint32_t i = 1; i < failures && seconds < 1800; ++i) seconds *= 2;
  return std::min<std::int64_t>(seconds, 1800);
}

std::optional<CardEnd> apply_step_result(FactoryItem& item, Internal& internal, FactoryState before_state,
                                         const std::optional<std::string>& before_detail, const Result<StepOutcome>& result,
                                         Timestamp now) {
  if (!result) {
    const std::uint32_t n = ++internal.step_failures;
    const std::string chain = boost::algorithm::join(result.error().chain(), ": ");
    if (n >= kMaxStepFailures && item.state != S::ReviewWait && item.state != S::WaitingOwner) {
      factory_log().warn("factory step failed too often; the run stops",
                         {kv("item_id", item.id.to_string()), kv("failures", n), kv("error", chain)});
      internal.step_failure.reset();
      internal.step_failures = 0;
      internal.retry_at.reset();
      item.stop_limit.reset();
      wait_for_owner(item, internal, fmt::format("the factory gave up after {} failed attempts in a row: {}", n, chain),
                     before_state);
      return std::nullopt;
    }
    internal.retry_at = plus_seconds(now, step_backoff_seconds(n));
    item.detail = before_detail;
    // A streak keeps the detail from before it, to show again once a step succeeds.
    StepFailure record;
    const auto& previous = internal.step_failure;
    const bool continuing = previous && item.detail && previous->detail == item.detail;
    record.note = continuing ? previous->note : item.detail.value_or("");
    record.detail = chain;
    internal.step_failure = record;
    item.detail = chain;
    return std::nullopt;
  }

  internal.step_failures = 0;
  internal.retry_at.reset();
  auto failure = std::move(internal.step_failure);
  internal.step_failure.reset();
  if (before_detail && item.detail && *before_detail == *item.detail && failure && failure->detail == item.detail)
    item.detail = failure->note.empty() ? std::nullopt : std::optional<std::string>(failure->note);

  const StepOutcome& outcome = *result;
  auto end = [&](S state, FactoryColumn column, std::string text) {
    item.state = state;
    internal.turn_pending = false;
    item.detail = text;
    return CardEnd{column, std::move(text)};
  };
  return std::visit(
      [&](const auto& o) -> std::optional<CardEnd> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, StepOutcome::Continue>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::SetState>) {
          item.state = o.state;
          item.detail.reset();
          item.stop_limit.reset();
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::WaitOwner>) {
          wait_for_owner(item, internal, o.text, before_state);
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::StopAtLimit>) {
          item.stop_limit = o.limit;
          wait_for_owner(item, internal, o.text, before_state);
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::End>) {
          return end(S::Abandoned, o.column, o.text);
        } else {
          factory_log().warn("factory run is blocked", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()),
                                                        kv("repo", item.repo), kv("from", rec::to_json(before_state)),
                                                        kv("reason", o.reason.substr(0, o.reason.find('\n')))});
          if (o.decision && item.agent_id) item.decision = o.decision;
          else item.decision.reset();
          return end(S::Failed, FactoryColumn::Blocked, o.reason);
        }
      },
      outcome.v);
}

boost::asio::awaitable<void> run_step_task(std::shared_ptr<FactoryEngine> engine, Uuid run_id, AdvanceRun advance) {
  struct Clear {
    std::shared_ptr<FactoryEngine> engine;
    Uuid id;
    ~Clear() { engine->clear_inflight(id); }
  } clear{engine, run_id};
  auto fail_step = [&](const Error& error) {
    factory_log().warn("factory step failed", {kv("item_id", run_id.to_string()), kv("error", error.to_string())});
  };
  auto loaded = load_run(*engine, run_id);
  if (!loaded || !*loaded) {
    fail_step(loaded ? Error(fmt::format("no factory item {}", run_id.to_string())) : loaded.error());
    co_return;
  }
  auto& [item, internal] = **loaded;
  const FactoryState before_state = item.state;
  const std::optional<std::string> before_detail = item.detail;
  Result<StepOutcome> result = co_await advance(*engine, item, internal);
  const auto card_end = apply_step_result(item, internal, before_state, before_detail, result, Timestamp::now());
  if (item.state != before_state)
    factory_log().info("factory run moved", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()),
                                             kv("repo", item.repo), kv("pull", item.pull_number.value_or(0)),
                                             kv("from", rec::to_json(before_state)), kv("to", rec::to_json(item.state))});
  item.updated_at = Timestamp::now();
  if (auto saved = save_item(*engine, item, internal); !saved) {
    fail_step(saved.error());
    co_return;
  }
  if (card_end) {
    auto card = factory_card(*engine, item.card_id);
    if (!card) {
      fail_step(card.error());
      co_return;
    }
    card->column = card_end->column;
    card->note = card_end->note;
    card->claimed_by.reset();
    if (auto r = update_card(*engine, std::move(*card), true, true, std::nullopt); !r) {
      fail_step(r.error());
      co_return;
    }
  }
  if (!result) fail_step(result.error());
  if (item.state != before_state) engine->wake().notify();
}

bool run_moves_now(const FactoryItem& item, const Internal& internal, Timestamp now) {
  if (internal.retry_at && *internal.retry_at > now) return false;
  switch (item.state) {
    case S::PlanReview:
    case S::Merged:
    case S::Failed:
    case S::Abandoned:
      return false;
    case S::WaitingOwner:
      return item.pull_number.has_value();
    case S::Triaging:
    case S::Planning:
    case S::Coding:
    case S::Fixing:
    case S::Reviewing:
    case S::CiFixing:
    case S::StageAgent:
    case S::Addressing:
    case S::ResolvingConflicts:
      // An agent's turn: once it ended, or after an hour without an end.
      return !internal.turn_pending || (internal.turn_sent_at && now.seconds() - internal.turn_sent_at->seconds() >= 3600);
    default:
      return true;
  }
}

}  // namespace wendro::factory
