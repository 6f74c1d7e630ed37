/*
 * Finds teams and their employees on a factory board and builds the daemon requests that act on
 * them; sending is left to the caller. Text arguments are matched against team aliases and
 * employee ids, and a request is built only when exactly one team fits. Messages and owner actions
 * address a team from collect_factory_teams, while a backlog duty change works on a roster merged
 * over the folder projects and sends that whole roster back. Teams hold pointers into the board,
 * so the board must outlive them.
 */
#include "client/factory/teams.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace cm = client_message;

namespace {

// Counted by chars, not in bytes. The refusal in build_team_request spells 8000 out, so the two
// must change together.
constexpr std::size_t kMessageLimit = 8000;
// Upper end of the 1-20 range that apply_backlog_duty enforces.
constexpr std::uint32_t kMaxCards = 20;
constexpr std::size_t kLabelLimit = 50;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
// code points. "é" is C3 A9: C3 counts and A9 does not, so the result is 1.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Null and missing are the same to the readers below, and args that is not an object has no
// members.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Blank text counts as not given, so an employee of " " does not trip the check that refuses an
// employee for pause and resume.
Result<std::optional<std::string>> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto t = text::trim_space(v->as_string());
  if (t.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(t));
}

Result<std::string> required(const json::Value& args, std::string_view key) {
  auto v = text_arg(args, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return failf("{} is required", key);
  return std::move(**v);
}

// Entries are kept as written, with blanks and spaces; normalise_backlog_labels cleans them later.
// A missing key gives an empty optional and [] a present empty list, which is the difference
// between keeping and clearing a duty's labels.
Result<std::optional<std::vector<std::string>>> list_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return failf("{} must be a list of strings", key);
  std::vector<std::string> out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return failf("{} must be a list of strings", key);
    out.push_back(e.as_string());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

// Null means the company is not scoped to an organization. The pointer refers into c and is valid
// only as long as c is.
const Uuid* organization_of(const FactoryCompany& c) {
  const auto* org = std::get_if<CompanyScope::Organization>(&c.scope.v);
  return org ? &org->account_id : nullptr;
}

// The texts that may name a team. A project team answers to its name and project id. An
// organization team also answers to its repo, its account id, and the name or id of each forge
// project under that account, so naming one of its projects finds the team.
std::vector<std::string> team_aliases(const FactoryBoard& board, const FactoryTeam& team) {
  if (const auto* project = std::get_if<CompanyScope::Project>(&team.company->scope.v))
    return {team.name, project->project_id.to_string()};
  // A scope that is not a Project is taken to be an Organization. Another kind of scope would make
  // this pointer null, so it would need its own branch first.
  const Uuid account = *organization_of(*team.company);
  std::vector<std::string> aliases{team.name, team.company->company.repo, account.to_string()};
  for (const auto& p : board.projects)
    if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v); forge && forge->account_id == account) {
      aliases.push_back(p.name);
      aliases.push_back(p.id.to_string());
    }
  return aliases;
}

bool any_alias(const std::vector<std::string>& aliases, std::string_view text) {
  return std::ranges::any_of(aliases, [&](const std::string& a) { return text::iequals_ascii(a, text); });
}

// Employee ids are compared exactly, while team aliases ignore ASCII case.
bool has_employee(const CompanySnapshot& c, std::string_view id) {
  return std::ranges::any_of(c.employees, [&](const CompanyEmployee& e) { return e.id == id; });
}

// Narrows the teams by name, then by employee, and succeeds only if one is left. With neither
// given, it succeeds only when the board has a single team. The result points at an element of
// teams.
Result<const FactoryTeam*> resolve_team(const FactoryBoard& board, const std::vector<FactoryTeam>& teams,
                                        const std::optional<std::string>& team_text, const std::optional<std::string>& employee) {
  if (teams.empty()) return fail("no company or project team; the owner starts one in the Factory view");
  std::vector<const FactoryTeam*> kept;
  for (const auto& t : teams)
    if (!team_text || any_alias(team_aliases(board, t), *team_text)) kept.push_back(&t);
  // team_text is set whenever this is reached: without it each team is kept, and an empty list of
  // teams has already returned.
  if (kept.empty()) return failf("no team named '{}'; `wendro factory team list` shows them", *team_text);
  if (employee) {
    // A copy from before the employee filter, so that the error can name the one team that was
    // meant instead of saying no team has the employee.
    const auto named = kept;
    std::erase_if(kept, [&](const FactoryTeam* t) { return !has_employee(t->company->company, *employee); });
    if (kept.empty()) {
      if (team_text && named.size() == 1) return failf("{} has no employee '{}'", named.front()->name, *employee);
      return failf("no employee '{}' on any team; `wendro factory team list` shows them", *employee);
    }
  }
  if (kept.size() > 1) {
    std::vector<std::string> names;
    for (const auto* t : kept) names.push_back(t->name);
    return failf("several teams fit ({}); name one with team", fmt::join(names, ", "));
  }
  return kept.front();
}

// One roster that can be edited, gathered from one organization team or from the project teams
// together. It holds copies, so it does not depend on the board once built.
struct RosterCandidate {
  std::string name;
  CompanyScope scope;
  std::uint32_t channel_hours = 0;
  std::vector<CompanyEmployee> employees;
  std::vector<std::string> aliases, config_errors;
};

// Organization teams each become a candidate, while project teams are folded into a single one
// called "folder projects". An employee seen through several folder projects is thus one match and
// not an ambiguity.
Result<RosterCandidate> resolve_roster_employee(const FactoryBoard& board, const std::string& employee,
                                                const std::optional<std::string>& team_text) {
  std::vector<RosterCandidate> candidates;
  for (const auto& team : collect_factory_teams(board)) {
    const auto& snap = team.company->company;
    RosterCandidate* c = nullptr;
    if (organization_of(*team.company)) {
      candidates.push_back({.name = team.name, .scope = team.company->scope, .channel_hours = snap.channel_hours,
                            .aliases = team_aliases(board, team)});
      // c is used only within this pass of the loop, because a later push_back may move the
      // elements. The pointers in kept are taken after the loop, when candidates no longer grows.
      c = &candidates.back();
    } else {
      auto folder = std::ranges::find_if(candidates, [](const RosterCandidate& r) {
        return std::holds_alternative<CompanyScope::Project>(r.scope.v);
      });
      if (folder == candidates.end()) {
        // The first project team supplies the scope and channel hours for the whole group. Later
        // ones add aliases, config errors and employees not yet seen.
        candidates.push_back({.name = "folder projects", .scope = team.company->scope, .channel_hours = snap.channel_hours,
                              .aliases = {"folder projects"}});
        folder = candidates.end() - 1;
      }
      c = &*folder;
      c->aliases.push_back(team.name);
      c->aliases.push_back(std::get<CompanyScope::Project>(team.company->scope.v).project_id.to_string());
    }
    if (snap.config_error) c->config_errors.push_back(*snap.config_error);
    for (const auto& e : snap.employees)
      if (std::ranges::none_of(c->employees, [&](const CompanyEmployee& x) { return x.id == e.id; })) c->employees.push_back(e);
  }
  std::vector<RosterCandidate*> kept;
  for (auto& c : candidates)
    if (!team_text || any_alias(c.aliases, *team_text)) kept.push_back(&c);
  // team_text is tested here because kept can also be empty when the board has no teams; that case
  // falls through to the employee error below.
  if (team_text && kept.empty()) return failf("no team named '{}'; `wendro factory team list` shows them", *team_text);
  const auto named = kept;
  std::erase_if(kept, [&](const RosterCandidate* c) {
    return std::ranges::none_of(c->employees, [&](const CompanyEmployee& e) { return e.id == employee; });
  });
  if (kept.empty()) {
    if (team_text && named.size() == 1) return failf("{} has no employee '{}'", named.front()->name, employee);
    return failf("no employee '{}' on any team; `wendro factory team list` shows them", employee);
  }
  if (kept.size() > 1) {
    std::vector<std::string> names;
    for (const auto* c : kept) names.push_back(c->name);
    return failf("'{}' is on several teams ({}); name one with team", employee, fmt::join(names, ", "));
  }
  // The edit sends the complete employee list back, so it is refused when the roster it would be
  // built from has a load error.
  if (!kept.front()->config_errors.empty())
    return failf("the roster of {} does not load ({}); fix it before changing it", kept.front()->name,
                 kept.front()->config_errors.front());
  return std::move(*kept.front());
}

// Trims, drops blanks and removes repeats ignoring ASCII case, keeping the first spelling: " bug
// ", "Bug" and "" give just "bug". One bad label fails the whole list.
Result<std::vector<std::string>> normalise_backlog_labels(const std::vector<std::string>& labels) {
  std::vector<std::string> kept;
  for (const auto& label : labels) {
    const std::string t(text::trim_space(label));
    if (t.empty()) continue;
    // A comma inside a label would read as two labels in backlog_duty_summary, which joins them
    // with commas.
    if (chars(t) > kLabelLimit || t.find(',') != std::string::npos)
      return failf("a backlog label is 1-{} characters without commas, not '{}'", kLabelLimit, t);
    if (std::ranges::none_of(kept, [&](const std::string& k) { return text::iequals_ascii(k, t); })) kept.push_back(t);
  }
  return kept;
}

}  // namespace

// The same company can appear under several nodes; the first one met is kept and later ones with
// an equal scope are skipped. Each team points at its company inside board, so the board must not
// be destroyed or have its companies changed while the teams are in use.
std::vector<FactoryTeam> collect_factory_teams(const FactoryBoard& board) {
  std::vector<FactoryTeam> teams;
  for (const auto& node : board.nodes)
    for (const auto& company : node.companies) {
      if (std::ranges::any_of(teams, [&](const FactoryTeam& t) { return t.company->scope == company.scope; })) continue;
      std::string name;
      if (const auto* project = std::get_if<CompanyScope::Project>(&company.scope.v)) {
        // The id stands in as the name when the board does not list the project.
        name = project->project_id.to_string();
        for (const auto& p : board.projects)
          if (p.id == project->project_id) name = p.name;
      } else {
        const auto& repo = company.company.repo;
        const auto slash = repo.find('/');
        const auto owner = repo.substr(0, slash);
        // The part before the slash names an organization team: "acme/company" gives "acme".
        // Without a slash, substr returns the whole text, hence the npos test; that case and an
        // empty owner, as in "/company", fall back to the account id.
        name = slash != std::string::npos && !owner.empty() ? owner : organization_of(company)->to_string();
      }
      teams.push_back({std::move(name), &company});
    }
  return teams;
}

// A missing backlog or wake is written as null, so each row has the same keys.
json::Value company_employee_row(const CompanyEmployee& e) {
  json::Array repos;
  for (const auto& r : e.repos) repos.emplace_back(r);
  return json::Object{{"autonomy", json::Value(rec::enum_name(e.autonomy))},
                      {"backlog", e.backlog ? rec::to_value(*e.backlog) : json::Value()},
                      {"id", json::Value(e.id)},
                      {"name", json::Value(e.name)},
                      {"repos", json::Value(std::move(repos))},
                      {"state", json::Value(rec::enum_name(e.state))},
                      {"wake", e.wake ? json::Value(*e.wake) : json::Value()}};
}

// Uses the same collected teams as build_team_request, so the names in these rows are ones its
// team argument accepts.
json::Value team_rows(const FactoryBoard& board) {
  json::Array rows;
  for (const auto& team : collect_factory_teams(board)) {
    const auto& snap = team.company->company;
    json::Array employees;
    for (const auto& e : snap.employees) employees.push_back(company_employee_row(e));
    rows.emplace_back(json::Object{{"config_error", snap.config_error ? json::Value(*snap.config_error) : json::Value()},
                                   {"employees", json::Value(std::move(employees))},
                                   {"kind", json::Value(organization_of(*team.company) ? "organization" : "project")},
                                   {"paused", json::Value(snap.paused)},
                                   {"roster_missing", json::Value(snap.roster_missing)},
                                   {"team", json::Value(team.name)}});
  }
  return json::Value(std::move(rows));
}

// Checks the arguments for the given tool and returns the prepared request with a label for
// showing its target. The caller's request_id is placed in the request, and the caller needs the
// same id to recognise the reply.
Result<TeamRequest> build_team_request(std::string_view tool, const FactoryBoard& board, const json::Value& args,
                                       const std::string& request_id) {
  auto team_text = text_arg(args, "team");
  if (!team_text) return std::unexpected(std::move(team_text.error()));
  const auto teams = collect_factory_teams(board);
  if (tool == "wendro_factory_team_action") {
    auto action = required(args, "action");
    if (!action) return std::unexpected(std::move(action.error()));
    auto employee = text_arg(args, "employee");
    if (!employee) return std::unexpected(std::move(employee.error()));
    CompanyAction act;
    if (*action == "wake") {
      if (!*employee) return fail("wake needs employee");
      act.v = CompanyAction::WakeNow{.employee_id = **employee};
    } else if (*action == "pause" || *action == "resume") {
      // Pause and resume cover the whole team, so a given employee is refused rather than ignored.
      if (*employee) return failf("employee is only for wake; {} acts on the whole team", *action);
      if (*action == "pause") act.v = CompanyAction::Pause{};
      else act.v = CompanyAction::Resume{};
    } else {
      return failf("unknown action '{}': use wake, pause or resume", *action);
    }
    // The employee narrows the search only for wake. This lets a wake without a team find its team
    // through the employee, while pause and resume need the team named when there are several.
    auto team = resolve_team(board, teams, *team_text, *action == "wake" ? *employee : std::nullopt);
    if (!team) return std::unexpected(std::move(team.error()));
    std::string label = *action == "wake" ? fmt::format("{} on {}", **employee, (*team)->name) : (*team)->name;
    return TeamRequest{ClientMessage::make(cm::CompanyOwnerAction{
                           .scope = (*team)->company->scope, .action = std::move(act), .request_id = request_id}),
                       std::move(label)};
  }
  if (tool != "wendro_factory_team_message") return failf("not a team tool: {}", tool);
  auto to = text_arg(args, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  if (!*to) return fail("to is required");
  auto text = text_arg(args, "text");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return fail("text is required");
  // Measured after trimming, in characters: 8000 two-byte letters pass although they take 16000
  // bytes.
  if (chars(**text) > kMessageLimit) return fail("the message is longer than 8000 characters");
  // "*" addresses everyone and is no employee id, so it must not filter the teams. With several
  // teams on the board, such a message needs the team argument.
  auto team = resolve_team(board, teams, *team_text, **to == "*" ? std::nullopt : *to);
  if (!team) return std::unexpected(std::move(team.error()));
  auto about_text = text_arg(args, "about_project");
  if (!about_text) return std::unexpected(std::move(about_text.error()));
  std::optional<Uuid> about;
  if (*about_text) {
    auto project = resolve_factory_project(board.projects, **about_text);
    if (!project) return std::unexpected(std::move(project.error()));
    const auto& scope = (*team)->company->scope;
    // A project team accepts only its own project as the subject. An organization team accepts a
    // project whose forge source belongs to its account, so a project without a forge source is
    // refused.
    if (const auto* own = std::get_if<CompanyScope::Project>(&scope.v)) {
      if ((*project)->id != own->project_id) return failf("the {} team only takes messages about its own project", (*team)->name);
    } else {
      const auto* forge = std::get_if<FactoryProjectSource::Forge>(&(*project)->source.v);
      if (!forge || forge->account_id != *organization_of(*(*team)->company))
        return failf("{} is not a project of {}", (*project)->name, (*team)->name);
    }
    about = (*project)->id;
  }
  std::string label = fmt::format("to {} on {}", **to == "*" ? std::string("everyone") : **to, (*team)->name);
  return TeamRequest{ClientMessage::make(cm::SendCompanyMessage{.scope = (*team)->company->scope,
                                                                .about_project = about,
                                                                .to = **to,
                                                                .text = **text,
                                                                .request_id = request_id}),
                     std::move(label)};
}

// The limit follows the mode name, and empty label lists are left out. A limit of 5 with labels
// bug and ui ends in "5 labels=bug,ui".
std::string backlog_duty_summary(const std::optional<CompanyBacklogDuty>& duty) {
  if (!duty) return "off";
  std::string out = fmt::format("{} {}", rec::enum_name(duty->mode), duty->max_cards);
  if (!duty->labels.empty()) out += fmt::format(" labels={}", fmt::join(duty->labels, ","));
  if (!duty->skip_labels.empty()) out += fmt::format(" skip={}", fmt::join(duty->skip_labels, ","));
  return out;
}

// The outer result separates known words from unknown ones; the inner optional is empty for "off".
// Words must match exactly, so "Refine" is an error.
Result<std::optional<CompanyBacklogMode>> parse_backlog_mode(std::string_view word) {
  if (word == "refine") return std::optional<CompanyBacklogMode>(CompanyBacklogMode::Refine);
  if (word == "promote") return std::optional<CompanyBacklogMode>(CompanyBacklogMode::Promote);
  if (word == "off") return std::optional<CompanyBacklogMode>();
  return failf("'{}' is not a backlog mode: off, refine or promote", word);
}

namespace {

// The set-backlog-duty arguments: the employee, its team when given, the mode (none: off), and
// the limit and label lists when given.
struct BacklogDutyArgs {
  std::string employee;
  std::optional<std::string> team;
  std::optional<CompanyBacklogMode> mode;
  std::optional<std::uint32_t> max_cards;
  // A present list replaces the duty's labels, even when it is empty; an absent one leaves them
  // alone.
  std::optional<std::vector<std::string>> labels, skip_labels;
};

// Checks types and required fields only. The card range and the label rules wait for
// apply_backlog_duty, where the existing duty is known.
Result<BacklogDutyArgs> read_backlog_duty_args(const json::Value& args) {
  auto employee = required(args, "employee");
  if (!employee) return std::unexpected(std::move(employee.error()));
  auto team_text = text_arg(args, "team");
  if (!team_text) return std::unexpected(std::move(team_text.error()));
  auto mode_text = required(args, "mode");
  if (!mode_text) return std::unexpected(std::move(mode_text.error()));
  auto mode = parse_backlog_mode(*mode_text);
  if (!mode) return std::unexpected(std::move(mode.error()));
  BacklogDutyArgs out{.employee = std::move(*employee), .team = std::move(*team_text), .mode = *mode};
  if (const json::Value* m = member(args, "max_cards")) {
    // The upper bound keeps the cast below from wrapping: 4294967296 would otherwise become 0.
    if (!m->is_unsigned() || m->as_unsigned() > 0xFFFFFFFFull) return fail("max_cards must be a whole number");
    out.max_cards = static_cast<std::uint32_t>(m->as_unsigned());
  }
  auto labels = list_arg(args, "labels");
  if (!labels) return std::unexpected(std::move(labels.error()));
  auto skip = list_arg(args, "skip_labels");
  if (!skip) return std::unexpected(std::move(skip.error()));
  out.labels = std::move(*labels);
  out.skip_labels = std::move(*skip);
  return out;
}

// Builds the complete roster with one employee's duty changed, and returns that duty for the
// summary. Employees other than the target are copied across as they are, because they are part of
// the roster being saved.
Result<std::pair<CompanyRosterEdit, std::optional<CompanyBacklogDuty>>> apply_backlog_duty(const RosterCandidate& candidate,
                                                                                            std::string_view employee,
                                                                                            const BacklogDutyArgs& args) {
  CompanyRosterEdit roster{.channel_hours = candidate.channel_hours};
  std::optional<CompanyBacklogDuty> duty;
  bool found = false;
  for (const auto& e : candidate.employees) {
    // A field added to CompanyEmployeeEdit must be copied here too, or a duty change would send it
    // with its default value.
    CompanyEmployeeEdit edit{.id = e.id, .name = e.name, .role = e.role, .model = e.model, .wake = e.wake,
                             .autonomy = e.autonomy, .daily_budget_micros = e.daily_budget_micros,
                             .max_turns_per_day = e.max_turns_per_day, .repos = e.repos, .backlog = e.backlog};
    if (e.id == employee) {
      found = true;
      if (!args.mode) {
        // Tests for presence, so even an empty labels list is refused together with off.
        if (args.max_cards || args.labels || args.skip_labels)
          return fail("mode off turns the duty off; it takes no card limit or labels");
        edit.backlog.reset();
      } else {
        CompanyBacklogDuty next{.mode = *args.mode, .max_cards = 3};
        // An existing duty keeps its limit and labels, and only the mode is replaced; a new one
        // starts at 3 cards. A duty of promote with 5 cards and label bug, changed to refine with
        // max_cards 8, becomes refine with 8 cards and still has bug.
        if (e.backlog) next = *e.backlog, next.mode = *args.mode;
        if (args.max_cards) next.max_cards = *args.max_cards;
        if (args.labels) next.labels = *args.labels;
        if (args.skip_labels) next.skip_labels = *args.skip_labels;
        // Checked after merging, so a limit carried over from the old duty must fit as well. The
        // labels below are also normalised whether they are new or kept.
        if (next.max_cards < 1 || next.max_cards > kMaxCards) return failf("max_cards must be 1-{}", kMaxCards);
        auto kept = normalise_backlog_labels(next.labels);
        if (!kept) return std::unexpected(std::move(kept.error()));
        next.labels = std::move(*kept);
        auto kept_skip = normalise_backlog_labels(next.skip_labels);
        if (!kept_skip) return std::unexpected(std::move(kept_skip.error()));
        next.skip_labels = std::move(*kept_skip);
        // Applies only when a duty is being set; turning one off is still possible for an employee
        // that observes.
        if (e.autonomy == CompanyAutonomy::Observe)
          return failf("{} only observes; give it propose or act autonomy before a backlog duty", e.id);
        edit.backlog = next;
      }
      // Stays empty when the mode is off, which backlog_duty_summary prints as "off".
      duty = edit.backlog;
    }
    roster.employees.push_back(std::move(edit));
  }
  // build_backlog_duty passes a candidate already chosen by this employee id, so this matters for
  // a caller that has not done that lookup.
  if (!found) return failf("{} has no employee '{}'", candidate.name, employee);
  return std::pair(std::move(roster), std::move(duty));
}

}  // namespace

// Reads the arguments, picks the roster, applies the change and wraps it in a SaveRoster action; a
// failure at one step stops the rest. The result carries the request, the team name, the employee
// and a summary of the new duty.
Result<BacklogDutyChange> build_backlog_duty(const FactoryBoard& board, const json::Value& args, const std::string& request_id) {
  auto duty_args = read_backlog_duty_args(args);
  if (!duty_args) return std::unexpected(std::move(duty_args.error()));
  auto candidate = resolve_roster_employee(board, duty_args->employee, duty_args->team);
  if (!candidate) return std::unexpected(std::move(candidate.error()));
  auto applied = apply_backlog_duty(*candidate, duty_args->employee, *duty_args);
  if (!applied) return std::unexpected(std::move(applied.error()));
  // Both names refer into applied. The roster is moved into the action below, while duty is left
  // in place for the summary.
  auto& [roster, duty] = *applied;
  CompanyAction action;
  action.v = CompanyAction::SaveRoster{.roster = std::move(roster)};
  return BacklogDutyChange{
      ClientMessage::make(cm::CompanyOwnerAction{.scope = candidate->scope, .action = std::move(action), .request_id = request_id}),
      candidate->name, duty_args->employee, backlog_duty_summary(duty)};
}

}  // namespace wendro::client::factory
