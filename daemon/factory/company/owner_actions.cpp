/*
 * Carries out what an owner asks of a company: starting and editing the folder projects' team,
 * pausing, waking, answering, deciding proposals, and messages to employees or to a run's worker.
 * Roster edits replace the stored team. Changes to the company state take the hub's state lock,
 * load the state, alter it in memory and write it back, so a change counts only once
 * upsert_company_state has succeeded. Messages may also come from agents, which can write to
 * employees but not to workers.
 */
#include "daemon/factory/company/owner_actions.hpp"

#include <fmt/format.h>

#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/company/turns/actions.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/org/org_pass.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/company/roster_text.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
namespace cm = client_message;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// Compared with code points after trimming, not with bytes. The error texts below spell out 8000
// themselves, so they change with it.
constexpr std::size_t kMaxText = 8000;

// Turns a loaded employee back into the form an edit has, so that stored and edited employees can
// be merged. `role_text` stays unset: a prompt lives in the team's role map, where
// save_team_roster looks it up by path.
CompanyEmployeeEdit edit_of(const RosterEmployee& e) {
  CompanyEmployeeEdit out;
  out.id = e.id;
  out.name = e.name;
  out.role = e.role;
  out.model = e.model;
  out.wake = e.wake;
  out.autonomy = e.autonomy;
  out.daily_budget_micros = e.daily_budget_micros;
  out.max_turns_per_day = e.max_turns_per_day;
  out.repos = e.repos;
  out.backlog = e.backlog;
  return out;
}

// Wakes the factory only after a good save, so the work this sets off finds the new team.
Result<void> store_team(const FactoryEngine& engine, const LocalTeam& team) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto saved = db::save_local_team(**db, rec::to_value(team)); !saved) return saved;
  engine.wake_factory();
  return {};
}

// One team under the fixed folder_team_id serves all folder projects, so `project_id` is only
// checked here and not stored.
Result<std::string> start_team(const FactoryEngine& engine, const Uuid& project_id) {
  if (auto project = folder_team_project(engine, project_id); !project) return std::unexpected(std::move(project.error()));
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = db::load_local_team(**db, folder_team_id().to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  std::optional<LocalTeam> stored;
  if (*row)
    if (auto team = rec::read<LocalTeam>(**row)) stored = std::move(*team);
  // A removed team leaves its row behind, so only one not marked removed blocks a new start.
  if (stored && !stored->removed) return fail("the folder projects' team already exists; edit it in Settings");
  const StarterTeam starter = team_starter_files();
  const Timestamp now = Timestamp::now();
  // Starting over a removed team keeps the first creation time and derives the update stamp from
  // the old one instead of taking the clock alone.
  LocalTeam team{folder_team_id(), starter.roster, starter.roles, false, stored ? stored->created_at : now,
                 stored ? next_stamp_after(stored->updated_at) : now};
  if (auto saved = store_team(engine, team); !saved) return std::unexpected(std::move(saved.error()));
  return std::string("Started a team with a lead");
}

Result<std::string> save_team_roster(const FactoryEngine& engine, const Uuid& project_id, const CompanyRosterEdit& edit) {
  auto project = folder_team_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto team = folder_team(engine);
  if (!team) return std::unexpected(std::move(team.error()));
  if (!*team) return fail("start the team first");
  LocalTeam stored = std::move(**team);
  CompanyRosterEdit merged = edit;
  // The team is shared, so an edit made from one project is merged with the stored employees
  // before it is saved for all. When the stored roster does not load there is nothing to merge
  // with, and `merged` stays the plain edit.
  if (auto roster = validate_company_roster(stored.roster, std::nullopt)) {
    std::vector<CompanyEmployeeEdit> old;
    for (const RosterEmployee& e : roster->employees) old.push_back(edit_of(e));
    merged.employees = merge_team_roster(edit.employees, old, project->name);
  } else {
    company_log().warn("the stored folder team roster does not load; the saved edit replaces it", {kv("error", roster.error().to_string())});
  }
  // Comes before anything is stored, so an edit that cannot be written as a roster changes
  // nothing.
  auto text = render_roster(merged, std::nullopt);
  if (!text) return std::unexpected(std::move(text.error()));
  // Built anew from the merged employees, so prompts that nobody names any more fall away. An
  // employee with neither new text nor a stored prompt passes only if an earlier one supplied the
  // same path: when two share an unstored path, the first must bring the text.
  std::map<std::string, std::string> roles;
  for (const CompanyEmployeeEdit& e : merged.employees) {
    if (e.role_text) roles[e.role] = normalize_role_prompt(*e.role_text);
    else if (auto at = stored.roles.find(e.role); at != stored.roles.end()) roles[e.role] = at->second;
    else if (!roles.contains(e.role)) return failf("write the role prompt of '{}'", e.id);
  }
  stored.roster = std::move(*text);
  stored.roles = std::move(roles);
  stored.updated_at = next_stamp_after(stored.updated_at);
  if (auto saved = store_team(engine, stored); !saved) return std::unexpected(std::move(saved.error()));
  company_log().info("folder project team roster saved", {kv("employees", merged.employees.size())});
  return std::string("Saved for every folder project");
}

// Decided proposals count as not found, so a second decision on the same one is refused. The
// pointer leads into `state` and holds only while the list of proposals is left alone.
const CompanyProposal* open_proposal(const CompanyState& state, const Uuid& id) {
  for (const CompanyProposal& p : state.proposals)
    if (p.id == id && p.state == CompanyProposalState::Open) return &p;
  return nullptr;
}

// Reads config.roster without a check, so callers must have made sure there is one. The pointer
// lives no longer than `config`.
const RosterEmployee* employee_named(const CompanyConfig& config, std::string_view id) {
  for (const RosterEmployee& e : config.roster->employees)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

// Team edits, SaveRules and Reload return before the state lock is taken. The remaining actions
// each alter the loaded state in one branch and share the single save at the end.
Result<std::string> handle_company_owner_action(const FactoryEngine& engine, const CompanyScope& scope, const CompanyAction& action) {
  const auto* project = std::get_if<CompanyScope::Project>(&scope.v);
  if (std::holds_alternative<CompanyAction::InitRepo>(action.v)) {
    if (!project) return fail("there is no company here");
    return start_team(engine, project->project_id);
  }
  // Refused in either scope; only the reason differs.
  if (std::holds_alternative<CompanyAction::SaveRules>(action.v)) {
    if (project) return fail("a folder project team has no organization rules; use the factory settings");
    return fail("there is no company here");
  }
  if (const auto* save = std::get_if<CompanyAction::SaveRoster>(&action.v)) {
    if (!project) return fail("there is no company here");
    return save_team_roster(engine, project->project_id, save->roster);
  }
  const bool reload = std::holds_alternative<CompanyAction::Reload>(action.v);
  auto config = company_for_scope(engine, scope, reload);
  if (!config) return fail("there is no company here");
  if (reload) {
    engine.board_changed().notify();
    // A reload that meets a bad roster still succeeds: the error is part of the status text, not
    // the result's error.
    if (config->config_error) return "Reloaded with an error: " + *config->config_error;
    return std::string("Reloaded");
  }
  // The branches below look employees up without testing the roster again.
  if (!config->roster) return fail("the company has no roster yet");

  CompanyHub& hub = company_hub(engine);
  // Held until the function returns, so that load, change and save are one step for everyone who
  // takes this lock.
  auto lock = hub.state_lock();
  auto loaded = company_state(engine, config->company_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  CompanyState& state = loaded->state;
  std::string status;
  bool wake = true;
  // Reported only after the save: a task that fails to start may still have changed the proposal
  // and the state, and that has to be stored before the owner sees the error.
  std::optional<Error> after_save;
  if (std::holds_alternative<CompanyAction::Pause>(action.v)) {
    state.paused = true;
    status = "Paused";
  } else if (std::holds_alternative<CompanyAction::Resume>(action.v)) {
    state.paused = false;
    status = "Resumed";
  } else if (const auto* w = std::get_if<CompanyAction::WakeNow>(&action.v)) {
    if (!employee_named(*config, w->employee_id)) return failf("no employee '{}'", w->employee_id);
    // Only sets a flag; the factory is woken once the state is saved.
    runtime_of(state, w->employee_id).wake_now = true;
    status = "Waking";
  } else if (const auto* a = std::get_if<CompanyAction::Answer>(&action.v)) {
    // A view, so it is copied when stored. `text::` still names the namespace here although the
    // variable has the same name, because lookup before `::` ignores variables.
    const std::string_view text = text::trim_unicode_space(a->answer);
    const std::size_t chars = text::count_code_points(text);
    if (chars < 1 || chars > kMaxText) return fail("an answer must be 1-8000 characters");
    auto ask = std::ranges::find_if(state.asks, [&](const CompanyAsk& x) { return x.id == a->ask_id; });
    if (ask == state.asks.end()) return fail("no such question");
    // An answer is final; a second one would also queue the same question twice for the employee.
    if (ask->answer) return fail("the question is already answered");
    ask->answer = std::string(text);
    ask->answered_at = Timestamp::now();
    // The employee is handed the question's id; the answer's text stays with the question.
    runtime_of(state, ask->employee_id).answers.push_back(ask->id);
    status = "Answered";
  } else if (const auto* ap = std::get_if<CompanyAction::ApproveProposal>(&action.v)) {
    const CompanyProposal* found = open_proposal(state, ap->proposal_id);
    if (!found) return fail("no open proposal with that id");
    // A copy, since start_company_task is given the whole state as well, and a reference into its
    // list would dangle if that list grew. The loop after the call puts the changed copy back by
    // id.
    CompanyProposal copy = *found;
    const RosterEmployee* author = employee_named(*config, copy.employee_id);
    // The author may have left the roster since proposing. The fallback carries only the id, with
    // its other fields at their defaults, so the proposal can still be approved.
    RosterEmployee fallback;
    fallback.id = copy.employee_id;
    // An organisation's task goes to the project of the repository it names.
    std::optional<FactoryProject> target = config->project;
    if (!target) {
      auto found = org_company_project(engine, config->company_id, copy.repo);
      if (!found) return std::unexpected(std::move(found.error()));
      target = std::move(*found);
    }
    const bool started = start_company_task(engine, *target, author ? *author : fallback, state, copy);
    for (CompanyProposal& p : state.proposals)
      if (p.id == copy.id) p = copy;
    status = "Started";
    if (!started) {
      wake = false;
      after_save = Error("the task could not start; its author was told why");
    }
  } else if (const auto* rj = std::get_if<CompanyAction::RejectProposal>(&action.v)) {
    auto p = std::ranges::find_if(state.proposals, [&](const CompanyProposal& x) { return x.id == rj->proposal_id && x.state == CompanyProposalState::Open; });
    if (p == state.proposals.end()) return fail("no open proposal with that id");
    p->state = CompanyProposalState::Rejected;
    // The card is taken away only while it is still in Backlog; one that has moved on is left
    // alone. It is stored before the company state: if that later save fails, the proposal stays
    // open, and a second rejection finds the card already removed and goes through.
    if (p->item_id) {
      auto card = load_card(engine, *p->item_id);
      if (!card) return std::unexpected(std::move(card.error()));
      if (*card && !(*card)->removed && (*card)->column == FactoryColumn::Backlog) {
        (*card)->removed = true;
        if (auto stored = store_card(engine, std::move(**card)); !stored) return std::unexpected(std::move(stored.error()));
      }
    }
    runtime_of(state, p->employee_id).notices.push_back(fmt::format("The owner rejected your task `{}`.", p->title));
    status = "Rejected";
  } else {
    return fail("not a company action");
  }
  if (auto saved = upsert_company_state(engine, config->company_id, *loaded); !saved) return std::unexpected(std::move(saved.error()));
  if (after_save) return std::unexpected(std::move(*after_save));
  if (wake) engine.wake_factory();
  return status;
}

// Takes the engine and the request by value, so both stay alive across the awaits.
boost::asio::awaitable<Result<std::string>> send_company_message(std::shared_ptr<FactoryEngine> engine, cm::SendCompanyMessage request,
                                                                 CompanySender sender) {
  const std::string text(text::trim_unicode_space(request.text));
  if (text.empty()) co_return fail("the message is empty");
  if (text::count_code_points(text) > kMaxText) co_return fail("the message is longer than 8000 characters");
  const auto* project = std::get_if<CompanyScope::Project>(&request.scope.v);
  const Uuid company_id = scope_id(request.scope);
  if (!project) {
    // An organisation's company: its record read first, so the lookups below find it.
    auto org = co_await org_company(*engine, company_id, false);
    if (!org) co_return fail("there is no company here");
  } else if (request.about_project && *request.about_project != project->project_id) {
    co_return fail("a project team only takes messages about its own project");
  }
  CompanyHub& hub = company_hub(*engine);
  if (request.to.starts_with("item:")) {
    if (!sender.owner) co_return fail("only the owner writes to a run's worker");
    // Drops the five characters of `item:` and parses the rest as the item's id.
    auto item_id = Uuid::parse(std::string_view(request.to).substr(5));
    if (!item_id) co_return fail("not an item address");
    auto runs = load_parsed_runs(*engine);
    if (!runs) co_return std::unexpected(std::move(runs.error()));
    std::optional<FactoryItem> item;
    // Searches every run on the node; whether the item belongs to this company is checked next.
    for (const auto& run : *runs)
      if (run->record.item.id == *item_id) item = run->record.item;
    if (!item) co_return failf("no factory item {}", item_id->to_string());
    if (project) {
      auto team_project = folder_team_project(*engine, company_id);
      if (!team_project) co_return std::unexpected(std::move(team_project.error()));
      if (item->project_id != team_project->id) co_return failf("no factory item {} in this company", item_id->to_string());
    } else {
      // An organisation's runs are those of its account's projects.
      auto owner = load_project(*engine, item->project_id);
      if (!owner) co_return std::unexpected(std::move(owner.error()));
      // A project that is not stored and one without a forge source both leave this null, and get
      // the same answer as another account's project.
      const auto* forge = *owner ? std::get_if<FactoryProjectSource::Forge>(&(*owner)->source.v) : nullptr;
      if (!forge || forge->account_id != company_id) co_return failf("no factory item {} in this company", item_id->to_string());
    }
    if (!item->agent_id) co_return fail("the worker has not started yet");
    const std::string address = "item:" + item->id.to_string();
    std::vector<RosterEmployee> roster;
    auto cached = project ? hub.cached_roster(company_id) : cached_org_roster(*engine, company_id);
    // The roster is only passed along with the message, so an uncached or failed one is no
    // obstacle and stays empty.
    if (cached && cached->roster) roster = cached->roster->employees;
    std::string answer;
    using S = FactoryState;
    // In these four states the text goes to the agent at once. In any other state it waits in
    // `item_notes` for the worker's next turn.
    if (item->state == S::Merged || item->state == S::WaitingOwner || item->state == S::Failed || item->state == S::Abandoned) {
      const auto turns = engine->agent_turns();
      if (!turns.send) co_return fail("agents cannot be reached on this node");
      const Uuid agent = *item->agent_id;
      // Awaited before the state lock is taken, so a slow agent does not hold up other changes to
      // the company.
      auto sent = co_await turns.send(agent, text);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      answer = "Sent to the worker";
    } else {
      auto lock = hub.state_lock();
      auto loaded = company_state(*engine, company_id);
      if (!loaded) co_return std::unexpected(std::move(loaded.error()));
      loaded->state.item_notes[item->id].push_back(text);
      if (auto saved = upsert_company_state(*engine, company_id, *loaded); !saved) co_return std::unexpected(std::move(saved.error()));
      answer = "Queued for the worker's next turn";
    }
    // The queueing branch's lock ended with its block. The state is loaded afresh under a new one,
    // so the message is added to the note just saved instead of overwriting it.
    auto lock = hub.state_lock();
    auto loaded = company_state(*engine, company_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    post_company_message(*loaded, company_id, "owner", address, text, std::nullopt, 0, roster, Timestamp::now());
    if (auto saved = upsert_company_state(*engine, company_id, *loaded); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return answer;
  }
  auto config = company_for_scope(*engine, request.scope, false);
  if (!config) co_return fail("there is no company here");
  if (!config->roster) co_return fail("the company has no roster yet");
  std::string to = request.to;
  // An id wins over a display name, and among equal names the first in the roster wins. Either way
  // `to` becomes the id, which the check for a message to oneself relies on; `*` passes through
  // unresolved.
  if (to != "*") {
    const RosterEmployee* named = employee_named(*config, to);
    for (const RosterEmployee& e : config->roster->employees)
      if (!named && e.name == to) named = &e;
    if (!named) co_return failf("no employee '{}'", request.to);
    to = named->id;
  }
  {
    // This block releases the lock before the factory is woken.
    auto lock = hub.state_lock();
    auto loaded = company_state(*engine, config->company_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    std::string from = "owner";
    std::uint8_t hops = 0;
    // An agent's message starts at one hop, the owner's at zero. An agent that matches no employee
    // is recorded as plain `agent`.
    if (!sender.owner) {
      from = "agent";
      hops = 1;
      for (const auto& [id, r] : loaded->state.employees)
        if (sender.agent_id && r.agent_id == sender.agent_id) from = id;
      if (from == to) co_return fail("a message to yourself");
    }
    post_company_message(*loaded, config->company_id, from, to, text, request.about_project, hops, config->roster->employees,
                         Timestamp::now());
    if (auto saved = upsert_company_state(*engine, config->company_id, *loaded); !saved) co_return std::unexpected(std::move(saved.error()));
  }
  engine->wake_factory();
  co_return std::string("Sent");
}

}  // namespace wendro::factory
