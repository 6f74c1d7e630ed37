/*
 * Moves one company's employees through their turns: a pending turn becomes a ready reply, the
 * reply is settled into state changes and actions, and then the employees that are due are chosen
 * for new turns. All of it works on one loaded copy of the state under the hub's state lock, and
 * the copy is written back at the end. Settling comes before starting, so a message or notice that
 * arises in this pass can already make an employee due. A failed turn keeps what it carried and
 * waits for its retry time.
 */
#include "daemon/factory/company/turns/settle.hpp"

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/answers/review_texts.hpp"
#include "daemon/factory/company/action_block.hpp"
#include "daemon/factory/company/turns/actions.hpp"
#include "daemon/factory/company/turns/brief.hpp"
#include "daemon/factory/company/turns/notices.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/company/turns/turn_failure.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// Joins the error's chain into one line, as in "outer: inner".
std::string error_text(const Error& e) {
  std::string out;
  for (const std::string& part : e.chain()) out += (out.empty() ? "" : ": ") + part;
  return out;
}

// Negative when `b` is the earlier one, so a turn stamped later than `now` counts as just sent.
std::int64_t seconds_between(Timestamp a, Timestamp b) { return b.seconds() - a.seconds(); }

// Decides whether a pending turn is over. An agent reported as ended settles it at once; otherwise
// the transcript is consulted only after the quiet time, so at 120 seconds the answer is still no
// and at 121 the transcript decides. A store or transcript that cannot be read, or an empty one,
// means not settled, which leaves the turn to the stale limit.
bool company_turn_settled(const FactoryEngine& engine, const Runtime& r, const std::set<Uuid>& ended, Timestamp now) {
  if (!r.agent_id) return true;
  if (ended.contains(*r.agent_id)) return true;
  if (r.turn_sent_at && seconds_between(*r.turn_sent_at, now) <= kTurnQuietSeconds) return false;
  auto db = engine.store();
  if (!db) return false;
  auto transcript = db::load_agent_with_transcript(**db, *r.agent_id);
  if (!transcript || transcript->lines.empty()) return false;
  const auto turns = engine.agent_turns();
  return turns.cut_off && !turns.cut_off(transcript->provider, transcript->lines);
}

constexpr std::string_view kCutOffByRestart = "the daemon restarted during the turn";

// Whether the agent's newest turn is open in its transcript (its program is gone after a stop).
bool turn_cut_off(const FactoryEngine& engine, const Runtime& r) {
  // Missing evidence counts as not cut off, just as it counts as not settled above: without a
  // readable transcript neither check ends a turn.
  if (!r.agent_id) return false;
  auto db = engine.store();
  if (!db) return false;
  auto transcript = db::load_agent_with_transcript(**db, *r.agent_id);
  if (!transcript || transcript->lines.empty()) return false;
  const auto turns = engine.agent_turns();
  return turns.cut_off && turns.cut_off(transcript->provider, transcript->lines);
}

// The runs of the company's tasks by card: the newest run of each card.
RunsByCard company_scope_items(const FactoryEngine& engine, const Uuid& project_id) {
  RunsByCard out;
  auto runs = load_parsed_runs(engine);
  if (!runs) return out;
  for (const auto& parsed : *runs) {
    const FactoryItem& item = parsed->record.item;
    if (item.project_id != project_id) continue;
    auto at = out.find(item.card_id);
    // The order of the loaded runs does not matter unless two of a card have the same creation
    // time; then the one met later wins.
    if (at == out.end() || at->second.created_at <= item.created_at) out[item.card_id] = item;
  }
  return out;
}

// The reply of a turn that ended: a failure, an unreadable block or its actions applied.
void settle_reply(const FactoryEngine& engine, const CompanyConfig& config, const RosterEmployee& e, LoadedCompany& company,
                  Timestamp now) {
  Runtime& r = runtime_of(company.state, e.id);
  // Whatever this reply sends is one hop further than the turn itself: a turn at 2 sends at 3. The
  // count stops at 255, since wrapping to 0 would make a long chain look new and slip under
  // kHopLimit.
  const std::uint8_t hops = r.turn_hops == 255 ? 255 : static_cast<std::uint8_t>(r.turn_hops + 1);
  const std::optional<Uuid> about = r.turn_about;
  std::optional<db::AgentWithTranscript> transcript;
  if (r.agent_id) {
    auto db = engine.store();
    auto loaded = db ? db::load_agent_with_transcript(**db, *r.agent_id) : Result<db::AgentWithTranscript>(std::unexpected(db.error()));
    if (loaded) transcript = std::move(*loaded);
    else
      company_log().warn("could not read a company turn's reply", {kv("company", config.company_id.to_string()), kv("employee", e.id),
                                                                    kv("error", error_text(loaded.error()))});
  }
  if (transcript)
    if (auto failed = turn_failure_text(transcript->provider, transcript->lines)) {
      company_log().warn("a company turn failed; its messages wait for a retry",
                         {kv("company", config.company_id.to_string()), kv("employee", e.id), kv("error", *failed)});
      // Returns before the clearing below, so the messages, answers and notices the turn carried
      // stay in the runtime for the retry.
      record_failed_turn(r, *failed, now);
      // Only the first failure in a row is posted; the count goes back to 0 with the next turn
      // that does not fail.
      if (r.failures == 1)
        company_hub(engine).post_notification("company_turn_failed", fmt::format("{} could not work", e.name),
                                              fmt::format("Its turn failed: {}. Its messages are kept and it tries again.", *failed));
      return;
    }
  r.turn_inbox.clear();
  r.turn_answers.clear();
  r.turn_notices.clear();
  r.turn_counted = false;
  r.failures = 0;
  // A retry time left standing would keep holding the employee back in due_turn_reason.
  r.retry_at.reset();
  r.last_error.reset();
  if (!transcript) return;
  auto reply = agent_result_text(transcript->provider, transcript->lines);
  if (!reply) return;
  auto block = parse_action_block(*reply);
  if (!block) {
    // The first unreadable block asks for a correction turn, which due_turn_reason picks up from
    // `correction`. A second one in a row is dropped and its error goes into `refused` instead, so
    // a bad block cannot cause endless correction turns.
    if (r.corrections != 0) {
      r.corrections = 0;
      r.refused = {"your action block was dropped: " + error_text(block.error())};
    } else {
      r.corrections = 1;
      r.correction = error_text(block.error());
    }
    return;
  }
  r.corrections = 0;
  // A reply without a block is not an error: it gives an empty action list, and the checks below
  // still run, so refusals from an earlier turn are replaced.
  std::vector<Action> actions = *block ? std::move(**block) : std::vector<Action>{};
  // A project team files on its own board only; an organisation's employee on any of its repositories.
  std::optional<std::string_view> team_repo;
  if (std::holds_alternative<CompanyScope::Project>(config.scope.v)) team_repo = config.repo;
  CheckedActions checked = validate_actions(std::move(actions), e, config.roster->employees, team_repo, now);
  r.refused = std::move(checked.refusals);
  const bool owner_asked = std::ranges::find(r.turn_from, std::string("owner")) != r.turn_from.end();
  std::optional<std::string> fallback;
  // Worked out from the accepted actions, not the proposed ones, so an answer to the owner that
  // was refused does not count as sent.
  if (owner_asked) fallback = owner_reply_text(*reply, checked.accepted);
  ActionContext ctx{engine, config.company_id, config.scope, e, config.roster->employees, company, hops, about, owner_asked,
                    config.project ? &*config.project : nullptr, now};
  for (const Action& a : checked.accepted) apply_company_action(ctx, a);
  // The plain text goes out after the employee's own actions, and the notice explaining it makes
  // the employee due for another turn.
  if (fallback) {
    apply_company_action(ctx, Action{Action::Message{"owner", *fallback}});
    runtime_of(company.state, e.id)
        .notices.push_back(fmt::format("your reply sent the owner nothing, so Wendro delivered its text as it was: answer the "
                                       "owner with a `message` or `ask_owner` action in the `{}` block",
                                       kBlockTag));
  }
}

}  // namespace

// Picks the reason for a turn by precedence, or none. A turn in flight or a reply not yet settled
// blocks all reasons, so an employee never has two turns open.
std::optional<CompanyTurnReason> due_turn_reason(const RosterEmployee& e, const Runtime& r, const LoadedCompany& company,
                                                 Timestamp now) {
  if (r.turn_pending || r.reply_ready) return std::nullopt;
  // While a retry is pending only an explicit wake gets through; corrections, messages and
  // schedules wait. With a retry at 10:05, a message at 10:03 starts nothing, and at 10:05 exactly
  // the normal checks apply again.
  if (r.retry_at && *r.retry_at > now) return r.wake_now ? std::optional(CompanyTurnReason::WakeNow) : std::nullopt;
  if (r.correction) return CompanyTurnReason::Correction;
  if (r.wake_now) return CompanyTurnReason::WakeNow;
  // Answers and notices always count, but an inbox alone counts only below the hop limit. This
  // stops employees from waking each other forever; the messages stay in the inbox for a turn
  // started for another reason.
  if (!r.answers.empty() || !r.notices.empty() || (!r.inbox.empty() && inbox_hops(company, r.inbox) < kHopLimit))
    return CompanyTurnReason::Messages;
  // A set sleep time replaces the wake schedule, even when the schedule would come sooner. With
  // neither, an employee is never due by time.
  std::optional<Timestamp> next = r.sleep_until;
  if (!next && e.wake_schedule) next = next_wake(*e.wake_schedule, r.last_turn_at, now);
  if (next && *next <= now) return CompanyTurnReason::Scheduled;
  return std::nullopt;
}

std::size_t count_running_turns(const FactoryEngine& engine, const CompanyScope& scope, const CompanyState& state,
                                  const std::set<std::string>& starting) {
  const Uuid company_id = scope_id(scope);
  std::vector<Uuid> companies{company_id};
  // The folder team is one team across its projects: the limit holds for all of them.
  if (std::holds_alternative<CompanyScope::Project>(scope.v))
    for (const Uuid& other : company_hub(engine).cached_rosters())
      if (other != company_id) companies.push_back(other);
  std::size_t count = 0;
  for (const Uuid& id : companies) {
    const std::string prefix = id.to_string() + ":";
    for (const std::string& key : starting)
      if (key.starts_with(prefix)) ++count;
    // This company is counted from the state passed in, because the pass has changed it in memory
    // and not saved it yet. Another company whose state cannot be read adds only its start marks.
    if (id == company_id) {
      for (const auto& [name, r] : state.employees) count += r.turn_pending ? 1 : 0;
    } else if (auto other = company_state(engine, id)) {
      for (const auto& [name, r] : other->state.employees) count += r.turn_pending ? 1 : 0;
    }
  }
  return count;
}

// The config must have a roster, as it is dereferenced here. On an error no start is returned and
// no mark set by this call remains.
Result<std::vector<TurnStart>> settle_company_turns(const FactoryEngine& engine, const CompanyConfig& config, Timestamp now) {
  CompanyHub& hub = company_hub(engine);
  const CalendarDate today = local_date(now);
  const std::vector<RosterEmployee>& roster = config.roster->employees;
  // Held from the load to the save, so no other holder of the lock can change the state in between
  // and have its change overwritten.
  auto lock = hub.state_lock();
  auto loaded = company_state(engine, config.company_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  LoadedCompany& company = *loaded;
  const RunsByCard runs = company_scope_items(engine, config.company_id);
  std::set<Uuid> agents;
  for (const auto& [id, r] : company.state.employees)
    if (r.agent_id) agents.insert(*r.agent_id);
  const std::set<Uuid> ended = hub.take_ended(agents);

  bool changed = false;
  // Asked once before the loop, so the answer is the same for the whole roster.
  const bool after_start = hub.first_pass(config.company_id);
  for (const RosterEmployee& e : roster) {
    Runtime& r = runtime_of(company.state, e.id);
    if (after_start && r.turn_pending && turn_cut_off(engine, r)) {
      // The daemon stopped in the middle of the turn: what it carried waits for the retry.
      company_log().warn("a company turn was cut off by a restart; its messages wait for a retry",
                         {kv("company", config.company_id.to_string()), kv("employee", e.id)});
      // With the pending flag cleared, the settled check below skips this turn and its unfinished
      // text is not read as a reply.
      r.turn_pending = false;
      record_failed_turn(r, std::string(kCutOffByRestart), now);
      changed = true;
    }
    // Ready and settled happen in the same pass: the flag set here is consumed by the next block.
    if (r.turn_pending && company_turn_settled(engine, r, ended, now)) {
      r.turn_pending = false;
      r.reply_ready = true;
      changed = true;
    }
    if (r.reply_ready) {
      r.reply_ready = false;
      changed = true;
      settle_reply(engine, config, e, company, now);
    }
    Runtime& after = runtime_of(company.state, e.id);
    // Has to run before the starts are chosen, so that a task that has just merged can wake its
    // employee in this pass.
    if (task_state_notices(company.state, e.id, runs)) changed = true;
    // A turn that shows no end within an hour is treated as over. Its reply is read in the next
    // pass, since the block that settles replies has already gone by; until then the ready flag
    // keeps a new turn from starting.
    if (after.turn_pending && after.turn_sent_at && seconds_between(*after.turn_sent_at, now) >= kStaleTurnSeconds) {
      after.turn_pending = false;
      after.reply_ready = true;
      changed = true;
    }
  }

  std::vector<TurnStart> starts;
  std::vector<std::string> marked;
  // A paused company or one with a config error still has its ended turns settled above; it only
  // starts none.
  if (!company.state.paused && !config.config_error) {
    const std::set<std::string> starting = hub.turns_starting();
    std::size_t count = count_running_turns(engine, config.scope, company.state, starting);
    for (const RosterEmployee& e : roster) {
      // Roster order decides who goes first: with one turn running and three employees due, the
      // first of them starts and the others wait for a later pass.
      if (count >= kMaxTurnsInFlight) break;
      const std::string key = turn_key(config.company_id, e.id);
      if (starting.contains(key)) continue;
      Runtime& r = runtime_of(company.state, e.id);
      auto reason = due_turn_reason(e, r, company, now);
      if (!reason) continue;
      // Summed only for an employee that is due, because it loads transcripts from the store.
      const EmployeeSpend spend = employee_spend_today(engine, config.scope, e.id, r, today);
      // Reaching a limit already counts as over, so a budget or turn limit of 0 leaves only
      // explicit wakes.
      const bool over = spend.micros >= e.daily_budget_micros || spend.turns >= e.max_turns_per_day;
      if (over && *reason != CompanyTurnReason::WakeNow) {
        // The day is remembered so that the notice is posted once a day, not in each pass; marking
        // the state as changed gets that day saved.
        if (r.over_budget_notified != today) {
          r.over_budget_notified = today;
          changed = true;
          hub.post_notification("company_budget", fmt::format("{} is out of budget for today", e.name),
                                fmt::format("Spent {} in {} turns; it sleeps until midnight.", dollars(spend.micros), spend.turns));
          company_log().info("company employee is out of budget for today", {kv("company", config.company_id.to_string()), kv("employee", e.id)});
        }
        continue;
      }
      // The mark is set before the turn is handed out, so a later pass skips this employee and
      // counts the turn even before it is pending.
      if (!hub.try_mark_turn(key)) continue;
      marked.push_back(key);
      starts.push_back({e, *reason});
      ++count;
    }
  }
  if (changed) {
    if (auto saved = upsert_company_state(engine, config.company_id, company); !saved) {
      // The starts are not handed back after a failed save, so nobody would launch them; marks
      // left behind would block these employees and use up the in-flight limit.
      for (const std::string& key : marked) hub.clear_turn(key);
      return std::unexpected(std::move(saved.error()));
    }
  }
  return starts;
}

}  // namespace wendro::factory
