/*
 * Takes one run through one step and turns the outcome, or the error, into changes of the run, its
 * card and the owner's notices. run_step_task loads the run, awaits the given stage work, hands
 * the result to apply_step_result, then saves, notifies and moves the card in that order.
 * apply_step_result changes only the item and its bookkeeping and hands back the card end and the
 * notice for the caller to carry out. The failure count and retry time in Internal last from step
 * to step: a success resets them, and run_moves_now reads the retry time to hold a run back.
 */
#include "daemon/factory/runs/steps.hpp"

#include "daemon/factory/forge/forge_notes.hpp"

#include <boost/algorithm/string/join.hpp>

#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"
#include "util/text/ascii.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {


std::string forge_name(FactoryEngine::ForgeAccount::Kind kind) {
  switch (kind) {
    case FactoryEngine::ForgeAccount::Kind::Github: return "GitHub";
    case FactoryEngine::ForgeAccount::Kind::Gitlab: return "GitLab";
    case FactoryEngine::ForgeAccount::Kind::AzureDevops: return "Azure DevOps";
  }
  return "the forge";
}

using log::kv;
using S = FactoryState;

// The same reason goes into the notice, the log and the detail, so text is moved only in the last
// line. stop_limit is not touched here; callers that need it set or cleared do so first.
void wait_for_owner(FactoryItem& item, Internal& internal, std::string text, FactoryState from,
                    std::optional<std::string>& notice) {
  notice = "Factory needs you: " + text;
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

// A count of 1 gives 30, 2 gives 60, 6 gives 960, and 7 would give 1,920 but is cut to 1,800. The
// loop ends once the cap is passed, so the large counts of runs that retry without limit cannot
// overflow.
std::int64_t step_backoff_seconds(std::uint32_t failures) {
  std::int64_t seconds = 30;
  for (std::uint32_t i = 1; i < failures && seconds < 1800; ++i) seconds *= 2;
  return std::min<std::int64_t>(seconds, 1800);
}

// Each cause is searched in lower case for known phrases, and the first hit decides. run_step_task
// uses the answer only to choose what the run shows; a step that failed for another reason is
// retried just the same.
bool is_transient_error(const Error& error) {
  for (const std::string& cause : error.chain()) {
    const std::string text = text::ascii_lower(cause);
    for (std::string_view sign : {"timed out", "time-out", "timeout", "connection refused", "connection reset",
                                  "connection closed", "could not connect", "failed to connect", "network is unreachable",
                                  "temporary failure in name resolution", "http 408", "http 429", "status 408", "status 429",
                                  "failed with 408", "failed with 429"})
      if (text.find(sign) != std::string::npos) return true;
    // The forge clients say "GitHub GET failed with 502"; git "The requested URL returned error: 502".
    for (std::string_view prefix : {"http 5", "status 5", "failed with 5", "returned error: 5"}) {
      // Two digits must follow the 5: "http 503" matches, "http 5 times" does not. The length is
      // checked first so both digits lie inside the text, and the cast keeps isdigit defined for
      // bytes above 127.
      const auto at = text.find(prefix);
      if (at != std::string::npos && at + prefix.size() + 2 <= text.size() && std::isdigit(static_cast<unsigned char>(text[at + prefix.size()])) &&
          std::isdigit(static_cast<unsigned char>(text[at + prefix.size() + 1])))
        return true;
    }
  }
  return false;
}

// This form names no forge and drops the notice the result may call for.
std::optional<CardEnd> apply_step_result(FactoryItem& item, Internal& internal, FactoryState before_state,
                                         const std::optional<std::string>& before_detail, const Result<StepOutcome>& result,
                                         Timestamp now) {
  std::optional<std::string> notice;
  return apply_step_result(item, internal, before_state, before_detail, result, now, std::nullopt, notice);
}

// A failed step's own change to the detail is thrown away in favour of before_detail, while a
// successful step's is settled against it. A card end comes back only for End and Blocked.
std::optional<CardEnd> apply_step_result(FactoryItem& item, Internal& internal, FactoryState before_state,
                                         const std::optional<std::string>& before_detail, const Result<StepOutcome>& result,
                                         Timestamp now, const std::optional<std::string>& outage_forge,
                                         std::optional<std::string>& notice) {
  if (!result) {
    const std::uint32_t n = ++internal.step_failures;
    const std::string chain = boost::algorithm::join(result.error().chain(), ": ");
    // The twelfth failure in a row stops the run; the eleven waits before it add up to 10,890 s,
    // about three hours. In ReviewWait and WaitingOwner the count just grows.
    if (n >= kMaxStepFailures && item.state != S::ReviewWait && item.state != S::WaitingOwner) {
      factory_log().warn("factory step failed too often; the run stops",
                         {kv("item_id", item.id.to_string()), kv("failures", n), kv("error", chain)});
      internal.step_failure.reset();
      internal.step_failures = 0;
      internal.retry_at.reset();
      // This wait has nothing to do with a limit; one left over from an earlier stop could let
      // retry_item accept a larger change.
      item.stop_limit.reset();
      wait_for_owner(item, internal, fmt::format("the factory gave up after {} failed attempts in a row: {}", n, chain),
                     before_state, notice);
      return std::nullopt;
    }
    internal.retry_at = plus_seconds(now, step_backoff_seconds(n));
    // What the failed step wrote is undone first, because the test below needs the detail the run
    // showed before the step.
    item.detail = before_detail;
    // A streak keeps the detail from before it, to show again once a step succeeds.
    StepFailure record;
    const auto& previous = internal.step_failure;
    // A streak goes on only while the run still shows the text the last failure put there. With
    // the detail "Tests run", the first failure shows its error and keeps "Tests run" as the note;
    // the second finds that error still shown and keeps "Tests run" again, not the error.
    const bool continuing = previous && item.detail && previous->detail == item.detail;
    record.note = continuing ? previous->note : item.detail.value_or("");
    // The streak's subject is the note it keeps: the outage text is rewritten at most every 600 s.
    std::optional<RunNote> shown;
    if (continuing) shown = RunNote{previous->detail.value_or(""), previous->note, previous->outage_noted_at};
    std::optional<std::string_view> host;
    if (outage_forge) host = *outage_forge;
    RunNote note = unreachable_note(shown, record.note, host, chain, now);
    record.detail = std::move(note.text);
    record.outage_noted_at = note.at;
    item.detail = record.detail;
    internal.step_failure = std::move(record);
    return std::nullopt;
  }

  internal.step_failures = 0;
  internal.retry_at.reset();
  auto failure = std::move(internal.step_failure);
  internal.step_failure.reset();
  // Pairs the failure text with the note from before the streak; an empty note becomes none, so no
  // empty detail is put back.
  std::optional<NoteReplacement> pending;
  if (failure && failure->detail)
    pending = NoteReplacement{*failure->detail, failure->note.empty() ? std::nullopt : std::optional<std::string>(failure->note)};
  // Settled before the outcome is applied: Continue keeps this detail, the other outcomes
  // overwrite it below.
  item.detail = settle_item_note(before_detail, item.detail, pending);

  const StepOutcome& outcome = *result;
  // Run and card end get the same text, which next_run relies on when it looks for a card note
  // that only repeats a failed run's detail.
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
          // A detail of none clears what the run showed, and a limit from an earlier stop goes
          // with the old state.
          item.state = o.state;
          item.detail = o.detail;
          item.stop_limit.reset();
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::WaitOwner>) {
          wait_for_owner(item, internal, o.text, before_state, notice);
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::StopAtLimit>) {
          // Kept on the run because retry_item allows a larger change only when it finds a
          // DiffLines limit here.
          item.stop_limit = o.limit;
          wait_for_owner(item, internal, o.text, before_state, notice);
          return std::nullopt;
        } else if constexpr (std::is_same_v<O, StepOutcome::End>) {
          const std::string text = o.text.empty() ? std::string("Acceptance checks verified") : o.text;
          // An end in any column but Ready or Review leaves the notice unset, so the owner is not
          // told.
          if (o.column == FactoryColumn::Ready) notice = "Factory card " + text;
          if (o.column == FactoryColumn::Review) notice = "Factory goal to review: " + text;
          return end(S::Abandoned, o.column, text);
        } else {
          factory_log().warn("factory run is blocked", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()),
                                                        kv("repo", item.repo), kv("from", rec::to_json(before_state)),
                                                        kv("reason", o.reason.substr(0, o.reason.find('\n')))});
          // A decision is kept only when the run has an agent; otherwise one from earlier is
          // cleared as well.
          if (o.decision && item.agent_id) item.decision = o.decision;
          else item.decision.reset();
          notice = "Factory is blocked: " + o.reason;
          return end(S::Failed, FactoryColumn::Blocked, o.reason);
        }
      },
      outcome.v);
}

// The guard clears the mark on each way out, an exception included, but wakes the loop only if the
// last line was reached and the state changed. The parameters are taken by value so that the
// coroutine owns them while it is suspended.
boost::asio::awaitable<void> run_step_task(std::shared_ptr<FactoryEngine> engine, Uuid run_id, AdvanceRun advance) {
  // The mark goes before the loop is woken: a tick that ran first would find the run still
  // marked and leave it for a whole tick interval.
  struct Clear {
    std::shared_ptr<FactoryEngine> engine;
    Uuid id;
    bool wake = false;
    ~Clear() {
      engine->clear_inflight(id);
      if (wake) engine->wake().notify();
    }
  } clear{engine, run_id};
  auto fail_step = [&](const Error& error) {
    factory_log().warn("factory step failed", {kv("item_id", run_id.to_string()), kv("error", error.to_string())});
  };
  auto loaded = load_item_bookkeeping(*engine, run_id);
  if (!loaded) {
    fail_step(loaded.error());
    co_return;
  }
  auto& [item, internal] = *loaded;
  // State and detail are copied because advance changes the item in place, and the steps below
  // compare with the old values.
  const FactoryState before_state = item.state;
  const std::optional<std::string> before_detail = item.detail;
  Result<StepOutcome> result = co_await advance(*engine, item, internal);
  std::optional<std::string> outage_forge;
  // Only a transient error of a run with an account gets a forge name; otherwise outage_forge
  // stays none and the raw error is shown.
  if (!result && item.account_id && is_transient_error(result.error())) {
    if (auto account = factory_account(*engine, *item.account_id); account)
      outage_forge = forge_name(account->kind);
    else
      factory_log().debug("factory run's account is gone; showing the raw error",
                          {kv("item_id", item.id.to_string()), kv("error", account.error().to_string())});
  }
  std::optional<std::string> notice;
  const auto card_end =
      apply_step_result(item, internal, before_state, before_detail, result, Timestamp::now(), outage_forge, notice);
  // A run that ended here lets go of its claim on the card's issue before it is stored, so
  // the issue sync does not release it again.
  if (item.state != before_state && (item.state == S::Failed || item.state == S::Abandoned)) {
    std::string reason = item.state == S::Failed ? "failed" : "stopped";
    co_await release_item_claim(*engine, item, internal, std::move(reason));
  }
  if (item.state != before_state)
    factory_log().info("factory run moved", {kv("item_id", item.id.to_string()), kv("card_id", item.card_id.to_string()),
                                             kv("repo", item.repo), kv("pull", item.pull_number.value_or(0)),
                                             kv("from", rec::to_json(before_state)), kv("to", rec::to_json(item.state))});
  item.updated_at = Timestamp::now();
  // The save comes first, so the owner is not told and the card not moved for a result that was
  // never stored.
  if (auto saved = save_item(*engine, item, internal); !saved) {
    fail_step(saved.error());
    co_return;
  }
  if (notice) engine->notify_owner("factory_waiting_owner", item, std::move(*notice));
  if (card_end) {
    // When this fails, the run is already stored as ended and the notice is out; the failure is
    // only logged.
    if (auto r = move_card(*engine, item.card_id, card_end->column, card_end->note); !r) {
      fail_step(r.error());
      co_return;
    }
  }
  if (!result) fail_step(result.error());
  // Waking on an unchanged state could have a run that answers Continue taken up again at once,
  // over and over.
  clear.wake = item.state != before_state;
}

bool run_moves_now(const FactoryItem& item, const Internal& internal, Timestamp now) {
  // A retry time equal to now lets the run through.
  if (internal.retry_at && *internal.retry_at > now) return false;
  switch (item.state) {
    case S::PlanReview:
    case S::Merged:
    case S::Failed:
    case S::Abandoned:
      return false;
    case S::WaitingOwner:
      // A waiting run with a pull request is still stepped; without one it rests.
      return item.pull_number.has_value();
    // A turn sent at second 10,000 and still pending lets the run move again from 13,600 on; a
    // pending turn without a sent time keeps holding it back.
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

// Lists the same agent states as run_moves_now but knows no hour limit, so for a turn pending
// longer than that both can be true.
bool turn_is_running(const FactoryItem& item, const Internal& internal) {
  switch (item.state) {
    case S::Triaging:
    case S::Planning:
    case S::Coding:
    case S::Fixing:
    case S::Reviewing:
    case S::CiFixing:
    case S::StageAgent:
    case S::Addressing:
    case S::ResolvingConflicts:
      return internal.turn_pending;
    default:
      return false;
  }
}

}  // namespace wendro::factory
