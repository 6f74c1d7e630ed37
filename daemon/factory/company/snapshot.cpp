/*
 * Builds the view of companies and folder teams that the app shows, from cached rosters and stored
 * company state. company_snapshots goes through the organisations, then the folder teams, and
 * calls company_entry for each; that joins roster, state, spending and turns about to start, and
 * employee_snapshot derives one employee's state and next wake. Messages, questions and proposals
 * are cut to their newest entries on the way. Rosters come from caches, so one that has not been
 * cached yet gives no entry.
 */
#include "daemon/factory/company/snapshot.hpp"

#include <algorithm>
#include <string>

#include "daemon/factory/company/org/org_pass.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/projects/daily_spend.hpp"

namespace wendro::factory {
namespace {

// An organisation's roster is found by its account id, any other scope's in the hub by the scope's
// id.
std::optional<CompanyConfig> cached_config(const FactoryEngine& engine, const CompanyScope& scope) {
  if (const auto* org = std::get_if<CompanyScope::Organization>(&scope.v)) return cached_org_roster(engine, org->account_id);
  return company_hub(engine).cached_roster(scope_id(scope));
}

// The newest messages, oldest first.
std::vector<CompanyMessage> shown_messages(const std::vector<CompanyMessageRecord>& stored) {
  // The sizes are unsigned, so the subtraction is made only when there are more messages than are
  // shown; otherwise it would wrap around.
  const std::size_t skip = stored.size() > kShownCompanyMessages ? stored.size() - kShownCompanyMessages : 0;
  std::vector<CompanyMessage> out;
  out.reserve(stored.size() - skip);
  for (std::size_t i = skip; i < stored.size(); ++i) out.push_back(stored[i].message);
  return out;
}

// Every open question in stored order, then the newest answered ones.
std::vector<CompanyAsk> shown_asks(const std::vector<CompanyAsk>& stored) {
  std::vector<CompanyAsk> out;
  for (const CompanyAsk& a : stored)
    if (!a.answer) out.push_back(a);
  std::size_t answered = 0;
  // Walks from the back, so the answered ones follow newest first, unlike the open ones before
  // them. The limit counts only answered questions; open ones are never cut.
  for (auto it = stored.rbegin(); it != stored.rend() && answered < kShownSettledEntries; ++it) {
    if (!it->answer) continue;
    out.push_back(*it);
    ++answered;
  }
  return out;
}

// Newest first, as many as there are open ones and 30 more: an open proposal older than that
// is not shown.
std::vector<CompanyProposal> shown_proposals(const std::vector<CompanyProposal>& stored) {
  const auto open = static_cast<std::size_t>(std::ranges::count(stored, CompanyProposalState::Open, &CompanyProposal::state));
  std::vector<CompanyProposal> out(stored.rbegin(), stored.rend());
  // With 50 stored and 5 open, the newest 35 remain.
  if (out.size() > open + kShownSettledEntries) out.resize(open + kShownSettledEntries);
  return out;
}

}  // namespace

// Works from its arguments alone, apart from the helpers it calls. `role_text` is not set here;
// company_entry adds it from the cached role files.
CompanyEmployee employee_snapshot(const RosterEmployee& e, const Runtime& r, const LoadedCompany& company, bool paused,
                                  const EmployeeSpend& spend, bool running, Timestamp now) {
  CompanyEmployee out;
  out.id = e.id;
  out.name = e.name;
  out.role = e.role;
  out.model = e.model;
  out.autonomy = e.autonomy;
  out.wake = e.wake;
  out.repos = e.repos;
  out.backlog = e.backlog;
  out.agent_id = r.agent_id;
  out.last_turn_at = r.last_turn_at;
  out.daily_budget_micros = e.daily_budget_micros;
  out.max_turns_per_day = e.max_turns_per_day;
  out.spend_today_micros = spend.micros;
  out.turns_today = spend.turns;
  out.pending_messages = static_cast<std::uint32_t>(r.inbox.size() + r.answers.size() + r.notices.size());
  out.last_error = r.last_error;
  // The first that applies wins: a retry still ahead, then a sleep time, then the wake schedule. A
  // retry time already reached is passed over, and with none of the three `next_wake_at` stays
  // unset.
  if (r.retry_at && *r.retry_at > now) out.next_wake_at = r.retry_at;
  else if (r.sleep_until) out.next_wake_at = r.sleep_until;
  else if (e.wake_schedule) out.next_wake_at = next_wake(*e.wake_schedule, r.last_turn_at, now);
  const bool working = r.turn_pending || running;
  // The reason can still be stored when no turn is under way, so it is shown only while the
  // employee is working.
  if (r.turn_reason && working) out.turn = CompanyTurn{*r.turn_reason, r.turn_from, r.turn_about, r.last_turn_at.value_or(now)};
  using St = CompanyEmployeeState;
  // As the pass decides: the owner's wake starts a turn past the day's money and turns.
  const bool within = spend.micros < e.daily_budget_micros && spend.turns < e.max_turns_per_day;
  // The order matters. A turn under way shows as working even when the company is paused, and a
  // pause hides an exhausted budget. Spending exactly the daily amount is already over: with
  // 5000000 of 5000000 micros used, `within` is false and only `wake_now` still allows a queued
  // turn.
  if (working) out.state = St::Working;
  else if (paused) out.state = St::Paused;
  else if (within || r.wake_now) out.state = due_turn_reason(e, r, company, now) ? St::Queued : St::Sleeping;
  else out.state = St::OverBudget;
  return out;
}

std::optional<FactoryCompany> company_entry(const FactoryEngine& engine, const CompanyScope& scope, Timestamp now) {
  auto config = cached_config(engine, scope);
  if (!config) return std::nullopt;
  auto loaded = company_state(engine, config->company_id);
  if (!loaded) return std::nullopt;
  CompanyHub& hub = company_hub(engine);
  // Taken once, so each employee's state and the running count below rest on the same set.
  const std::set<std::string> starting = hub.turns_starting();
  CompanySnapshot snap;
  snap.repo = config->repo;
  snap.paused = loaded->state.paused;
  // The roster's error, then why turns are on hold, as one text.
  snap.config_error = config->config_error;
  if (auto hold = hub.company_hold(config->company_id)) {
    std::string held = std::string(kTurnsOnHold) + *hold;
    snap.config_error = snap.config_error ? *snap.config_error + "; " + held : held;
  }
  snap.roster_missing = config->roster_missing;
  // Without a readable roster this is 24, the same default that Roster has.
  snap.channel_hours = config->roster ? config->roster->channel_hours : 24;
  snap.factory_toml = config->factory_toml;
  snap.factory_toml_error = config->factory_toml_error;
  snap.max_running = kMaxTurnsInFlight;
  if (config->roster) {
    const CalendarDate today = local_date(now);
    for (const RosterEmployee& e : config->roster->employees) {
      // An employee newly added to the roster may have no stored state yet; the default Runtime
      // stands in for it.
      Runtime r;
      if (auto at = loaded->state.employees.find(e.id); at != loaded->state.employees.end()) r = at->second;
      const EmployeeSpend spend = employee_spend_today(engine, config->scope, e.id, r, today);
      const bool running = starting.contains(turn_key(config->company_id, e.id));
      CompanyEmployee shown = employee_snapshot(e, r, *loaded, loaded->state.paused, spend, running, now);
      // When the role file is not among the cached ones, `role_text` is left as it was and the
      // employee is still shown.
      if (auto at = config->roles.find(e.role); at != config->roles.end()) shown.role_text = at->second;
      snap.employees.push_back(std::move(shown));
    }
  }
  // Counted outside the roster block, so turns are reported even when the roster cannot be read.
  snap.running = static_cast<std::uint32_t>(count_running_turns(engine, config->scope, loaded->state, starting));
  snap.messages = shown_messages(loaded->messages);
  snap.asks = shown_asks(loaded->state.asks);
  snap.proposals = shown_proposals(loaded->state.proposals);
  return FactoryCompany{config->scope, std::move(snap)};
}

std::vector<FactoryCompany> company_snapshots(const FactoryEngine& engine) {
  std::vector<FactoryCompany> out;
  // One time for the whole list, so that all entries agree on what today is and which retries are
  // still ahead.
  const Timestamp now = Timestamp::now();
  for (const Uuid& account : org_company_accounts(engine))
    if (auto entry = company_entry(engine, CompanyScope{CompanyScope::Organization{account}}, now)) out.push_back(std::move(*entry));
  CompanyHub& hub = company_hub(engine);
  for (const Uuid& id : hub.cached_rosters()) {
    auto config = hub.cached_roster(id);
    // The roster is fetched separately from the list of ids, so it may be absent. One with an
    // error but no roster is kept, so the owner sees the error; with neither there is nothing to
    // show.
    if (!config || (!config->roster && !config->config_error)) continue;
    // A project removed or moved to another node since its last pass shows no team here.
    if (!folder_team_project(engine, id)) continue;
    if (auto entry = company_entry(engine, config->scope, now)) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace wendro::factory
