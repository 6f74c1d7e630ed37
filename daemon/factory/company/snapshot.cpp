#include "daemon/factory/company/snapshot.hpp"

#include <algorithm>

#include "daemon/factory/company/org/org_pass.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/projects/daily_spend.hpp"

namespace wendro::factory {

CompanyEmployee employee_snapshot(const FactoryEngine& engine, const CompanyConfig& config, const RosterEmployee& e,
                                  const Runtime& r, const LoadedCompany& company, bool starting, Timestamp now) {
  CompanyEmployee out;
  out.id = e.id;
  out.name = e.name;
  out.role = e.role;
  if (auto at = config.roles.find(e.role); at != config.roles.end()) out.role_text = at->second;
  out.model = e.model;
  out.autonomy = e.autonomy;
  out.wake = e.wake;
  out.repos = e.repos;
  out.backlog = e.backlog;
  out.agent_id = r.agent_id;
  out.last_turn_at = r.last_turn_at;
  out.daily_budget_micros = e.daily_budget_micros;
  out.max_turns_per_day = e.max_turns_per_day;
  const EmployeeSpend spend = employee_spend_today(engine, config.scope, e.id, r, local_date(now));
  out.spend_today_micros = spend.micros;
  out.turns_today = spend.turns;
  out.pending_messages = static_cast<std::uint32_t>(r.inbox.size() + r.answers.size() + r.notices.size());
  out.last_error = r.last_error;
  if (r.sleep_until) out.next_wake_at = r.sleep_until;
  else if (e.wake_schedule) out.next_wake_at = next_wake(*e.wake_schedule, r.last_turn_at, now);
  if (r.turn_reason && (r.turn_pending || starting))
    out.turn = CompanyTurn{*r.turn_reason, r.turn_from, r.turn_about, r.last_turn_at.value_or(now)};
  using St = CompanyEmployeeState;
  const bool over = spend.micros >= e.daily_budget_micros || spend.turns >= e.max_turns_per_day;
  if (company.state.paused) out.state = St::Paused;
  else if (r.turn_pending || starting) out.state = St::Working;
  else if (over) out.state = St::OverBudget;
  else if (due_turn_reason(e, r, company, now)) out.state = St::Queued;
  else out.state = St::Sleeping;
  return out;
}

std::optional<FactoryCompany> company_entry(const FactoryEngine& engine, const CompanyConfig& config, Timestamp now) {
  auto loaded = company_state(engine, config.company_id);
  if (!loaded) return std::nullopt;
  CompanyHub& hub = company_hub(engine);
  const std::set<std::string> starting = hub.turns_starting();
  CompanySnapshot snap;
  snap.repo = config.repo;
  snap.paused = loaded->state.paused;
  snap.config_error = config.config_error;
  if (!snap.config_error) snap.config_error = hub.company_hold(config.company_id);
  snap.roster_missing = config.roster_missing;
  snap.max_running = kMaxTurnsInFlight;
  if (config.roster) {
    snap.channel_hours = config.roster->channel_hours;
    for (const RosterEmployee& e : config.roster->employees) {
      const bool marked = starting.contains(turn_key(config.company_id, e.id));
      Runtime r;
      if (auto at = loaded->state.employees.find(e.id); at != loaded->state.employees.end()) r = at->second;
      snap.employees.push_back(employee_snapshot(engine, config, e, r, *loaded, marked, now));
      if (r.turn_pending || marked) ++snap.running;
    }
  }
  const Timestamp since(now.seconds() - std::int64_t{snap.channel_hours} * 3600, now.nanos());
  for (const CompanyMessageRecord& m : loaded->messages)
    if (m.message.created_at >= since) snap.messages.push_back(m.message);
  snap.asks = loaded->state.asks;
  snap.proposals = loaded->state.proposals;
  return FactoryCompany{config.scope, std::move(snap)};
}

std::vector<FactoryCompany> company_snapshots(const FactoryEngine& engine) {
  std::vector<FactoryCompany> out;
  const Timestamp now = Timestamp::now();
  CompanyHub& hub = company_hub(engine);
  for (const Uuid& id : hub.cached_rosters()) {
    auto config = hub.cached_roster(id);
    if (!config || (!config->roster && !config->config_error)) continue;
    // A project removed or moved to another node since its last pass shows no team here.
    if (!folder_team_project(engine, id)) continue;
    if (auto entry = company_entry(engine, *config, now)) out.push_back(std::move(*entry));
  }
  // The organisations' companies beside the teams, all in company id order.
  for (FactoryCompany& org : org_company_snapshots(engine)) out.push_back(std::move(org));
  std::ranges::stable_sort(out, {}, [](const FactoryCompany& c) { return scope_id(c.scope); });
  return out;
}

}  // namespace wendro::factory
