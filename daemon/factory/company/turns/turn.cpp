/*
 * Runs one turn of a company employee: it prepares the clones, builds the brief, moves the waiting
 * material into the turn's own fields and sends the brief to an agent. company_turn_task is the
 * outer frame, which calls company_turn and records a failure. company_turn gets its folder from
 * prepare_company_workspace and ends in start_employee_agent_and_deliver. They share the stored
 * company state, changed in separate sections under the hub's state lock. The lock is not held
 * while clones are made or an agent is called, so a section that writes loads the state anew.
 */
#include "daemon/factory/company/turns/turn.hpp"

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/org/identity.hpp"
#include "daemon/factory/company/turns/brief.hpp"
#include "daemon/factory/company/turns/notices.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "protocol/rec/rec.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// The separator depends on what is already in the text, so parts "a" and "b" give "a: b" with none
// at the start.
std::string error_text(const Error& e) {
  std::string out;
  for (const std::string& part : e.chain()) out += (out.empty() ? "" : ": ") + part;
  return out;
}

// Seven days (7 * 86400): how far back the owner's answers to other employees reach in a brief.
constexpr std::int64_t kAnswerWindowSeconds = 604800;
// The newest channel messages are kept up to this number; older ones are left out of the brief.
constexpr std::size_t kChannelShown = 40;
// Backlog cards past this number are dropped from the list, but the brief still gets their count.
constexpr std::size_t kBacklogShown = 15;

// Cards that cannot be loaded give an empty board, so the turn goes on without one.
std::vector<BriefBoardCard> company_board_cards(const FactoryEngine& engine, const Uuid& project_id) {
  std::vector<BriefBoardCard> out;
  auto cards = load_cards(engine);
  if (!cards) return out;
  // These point into the loaded cards, which must stay unchanged until the entries are built.
  std::vector<const FactoryCard*> open;
  for (const FactoryCard& c : *cards)
    if (c.project_id == project_id && !c.removed && c.column != FactoryColumn::Done) open.push_back(&c);
  // Column order comes first and rank decides within a column, so a low rank in a later column
  // still follows every card of an earlier one.
  std::ranges::sort(open, [](const FactoryCard* a, const FactoryCard* b) {
    return a->column != b->column ? a->column < b->column : a->rank < b->rank;
  });
  const bool goals = card_journal_enabled(engine);
  for (const FactoryCard* c : open)
    if (auto entry = board_card_entry(*c, goals)) out.push_back(std::move(*entry));
  return out;
}

// The employee's agent gets the brief: a fresh one when asked, else the one of the day. The
// turn is recorded pending (and counted) before the brief is sent.
boost::asio::awaitable<Result<void>> start_employee_agent_and_deliver(std::shared_ptr<FactoryEngine> engine, const CompanyConfig& config,
                                                                      const RosterEmployee& employee, std::string brief, bool fresh,
                                                                      const CompanyWorkspace& workspace) {
  CompanyHub& hub = company_hub(*engine);
  const auto turns = engine->agent_turns();
  // Both hooks are checked before anything is created or written, since a node may have them
  // unset.
  if (!turns.create || !turns.send) co_return fail("agents cannot be started on this node");
  // One moment serves as the day and as the turn's stamps, so a turn begun just before midnight
  // counts for that day even when creating the agent runs past it.
  const Timestamp started = Timestamp::now();
  const CalendarDate today = local_date(started);
  Uuid agent;
  // The agent is created before the lock is taken, because the call can take long; a failure here
  // returns before the turn is marked pending or counted.
  if (fresh) {
    FactoryEngine::AgentTurns::NewAgent spec;
    spec.title = fmt::format("{} {}", workspace.title_prefix, today.to_string());
    spec.folder = workspace.folder;
    spec.run_as = workspace.run_as;
    spec.project_id = config.company_id;
    spec.model = employee.model;
    auto created = co_await turns.create(std::move(spec));
    if (!created) co_return std::unexpected(std::move(created.error()));
    agent = *created;
  } else {
    // This read takes no lock, as only the agent's id is used from it; the section that writes
    // loads the state once more.
    auto loaded = company_state(*engine, config.company_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto at = loaded->state.employees.find(employee.id);
    if (at == loaded->state.employees.end() || !at->second.agent_id) co_return fail("the employee has no agent");
    agent = *at->second.agent_id;
  }
  {
    // The lock covers load, change and save, and ends with this block, so it is free again before
    // the send is awaited.
    auto lock = hub.state_lock();
    auto loaded = company_state(*engine, config.company_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    Runtime& r = runtime_of(loaded->state, employee.id);
    // An agent that simply goes on is skipped, because its own transcript still reports its spend
    // and adding it here would count it twice. An agent of an earlier day is skipped too, as its
    // spend is not today's.
    if (r.agent_day == today && r.agent_id && *r.agent_id != agent) {
      // A fresh agent replaces one of today: what that one spent stays in the day's spend.
      auto db = engine->store();
      if (!db) co_return std::unexpected(std::move(db.error()));
      auto old = db::load_agent_with_transcript(**db, *r.agent_id);
      if (!old) co_return std::unexpected(std::move(old.error()));
      // The sum belongs to one day and starts from zero on a new one. With 100,000 already held
      // for today and 400,000 in the replaced agent's transcript, it becomes 500,000.
      if (r.earlier_spend_day != today) {
        r.earlier_spend_day = today;
        r.earlier_spend_micros = 0;
      }
      r.earlier_spend_micros += turn_cost_micros(old->provider, old->lines);
    }
    r.agent_id = agent;
    r.agent_day = today;
    r.turn_pending = true;
    r.turn_sent_at = started;
    r.last_turn_at = started;
    // The counter holds for turns_day only: 7 turns of yesterday become 1 today, while a second
    // turn of the same day makes 2.
    if (r.turns_day == today) {
      ++r.turns_today;
    } else {
      r.turns_day = today;
      r.turns_today = 1;
    }
    r.turn_counted = true;
    if (auto saved = upsert_company_state(*engine, config.company_id, *loaded); !saved) co_return saved;
  }
  auto sent = co_await turns.send(agent, std::move(brief));
  if (sent) co_return Result<void>{};
  // The brief did not go out, so the pending mark is taken back on a freshly loaded state. The
  // agent's id, its day and the turn count are not touched here; the error then goes up to
  // company_turn_task.
  auto lock = hub.state_lock();
  auto loaded = company_state(*engine, config.company_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  runtime_of(loaded->state, employee.id).turn_pending = false;
  if (auto saved = upsert_company_state(*engine, config.company_id, *loaded); !saved) co_return saved;
  co_return std::unexpected(std::move(sent.error()));
}

// "{org}/{name}" for a name of the organisation, a full name as it stands.
std::string org_repo_full_name(std::string_view org, std::string_view repo) {
  // With the organisation "team", "site" becomes "team/site", while "other/site" is kept.
  if (repo.find('/') != std::string_view::npos) return std::string(repo);
  return fmt::format("{}/{}", org, repo);
}

// The folder a repository's clone takes in the employee's folder: the text after the last "/".
Result<std::string> clone_folder_name(std::string_view repo) {
  const std::size_t slash = repo.rfind('/');
  std::string name(slash == std::string_view::npos ? repo : repo.substr(slash + 1));
  // The name is joined to the employee's folder and that path is removed before cloning, so an
  // empty name, "." or ".." would aim the removal at the folder itself or its parent. "team/" ends
  // in an empty name and is refused.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return failf("'{}' is not a repository name", repo);
  return name;
}

// An organisation employee's workspace: fresh read-only clones of the company repository and
// the employee's repositories from the factory's mirrors, made as the company's OS account in
// its home, the role prompt from the company repository's default branch, and the open issues
// of those repositories (a repository whose issues cannot be read is named, never fatal).
boost::asio::awaitable<Result<CompanyWorkspace>> prepare_org_workspace(const FactoryEngine& engine, const CompanyConfig& config,
                                                                       const RosterEmployee& employee, Uuid account_id) {
  const OrgCompanyAccess access = org_company_access(engine);
  auto account = github_company_account(access, account_id, "the company needs a GitHub factory account");
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!engine.store()) co_return fail("factory storage is unavailable");
  // The node's own lookup of OS users is used when one is set, else the users of this machine.
  const platform::OsUsers users = access.os_users ? access.os_users() : platform::OsUsers::current();
  auto identity = company_factory_identity(*account, users);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  if (!account->org || account->org->empty()) co_return fail("the factory account has no org");
  const std::string org = *account->org;
  const platform::Account* user = users.find(identity->os_user);
  // Each path of this workspace hangs under the home directory, so an account without one cannot
  // go on.
  if (!user || user->home.empty()) co_return failf("the OS user '{}' has no home directory", identity->os_user);

  CompanyWorkspace ws;
  ws.run_as = identity->os_user;
  ws.title_prefix = fmt::format("Company: {}", employee.name);
  const std::string company_repo = company_repo_name(*account);
  ws.organization = BriefOrganization{org, company_repo, employee.repos};

  // "company/{account id}/{employee}" in the account's home, made by the account itself so that
  // it owns its clones; then every level is checked to be a plain directory.
  const std::filesystem::path home = user->home;
  const std::filesystem::path parent = home / "company" / config.company_id.to_string();
  {
    // With -p the command also succeeds when the folder exists, so it can run on every turn; the
    // quoting keeps a path with spaces one argument.
    std::string make = fmt::format("mkdir -p -m 700 {}", sh_quote((parent / employee.id).string()));
    auto made = co_await run_script_as(ws.run_as, home, std::move(make), std::chrono::seconds(60));
    if (!made) co_return std::unexpected(std::move(made.error()));
    // A script that could not run was handled above; this is one that ran and failed, and its
    // error output becomes the cause.
    if (made->exit_code != 0)
      co_return std::unexpected(
          Error(std::string(text::trim_unicode_space(made->err))).context(fmt::format("could not create {}", (parent / employee.id).string())));
  }
  auto folder = employee_dir(home, config.company_id, employee.id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  ws.folder = *folder;

  if (!access.credential) co_return fail("this node keeps no forge credentials for the factory");
  auto credential = co_await access.credential(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));

  // The company repository leads the list, and the others get their full names, since the mirrors
  // and the issue reads take them in that form.
  std::vector<std::string> repos = {company_repo};
  for (const std::string& r : employee.repos) repos.push_back(org_repo_full_name(org, r));
  const std::filesystem::path factory_dir = engine.factory_dir();
  std::optional<std::string> role_text;
  for (const std::string& repo : repos) {
    auto name = clone_folder_name(repo);
    if (!name) co_return std::unexpected(std::move(name.error()));
    // Each mirror call takes its credential by move, so it gets a copy; the original is needed for
    // the next repository and for the issues client.
    FactoryForgeCredential copy = *credential;
    auto mirror = co_await ensure_mirror(factory_dir, std::move(copy), repo);
    if (!mirror) co_return std::unexpected(std::move(mirror.error()));
    auto branch = co_await default_branch(*mirror);
    if (!branch) co_return std::unexpected(std::move(branch.error()));
    if (repo == company_repo) {
      ws.branch = *branch;
      // The role is read from the mirror and not from the employee's clone, so edits made in the
      // clone cannot change it.
      auto role = co_await read_branch_file(*mirror, *branch, employee.role);
      if (!role) co_return std::unexpected(std::move(role.error()));
      role_text = std::move(*role);
    }
    // A clone is never reused: whatever the employee left in it goes with it.
    const std::filesystem::path work = ws.folder / *name;
    // The removal has to come before the clone, which takes the same path.
    if (auto removed = co_await remove_clone(ws.run_as, work); !removed) co_return std::unexpected(std::move(removed.error()));
    WorkClone clone{factory_dir, *mirror, work, ws.run_as};
    // The employee "dev" works on "company-dev", a branch of its own started from the default
    // branch.
    std::string work_branch = "company-" + employee.id;
    std::string email(kCompanyCommitEmail);
    auto cloned = co_await prepare_work_clone(std::move(clone), *branch, std::move(work_branch), false, employee.name, std::move(email));
    if (!cloned) co_return std::unexpected(std::move(cloned.error()));
  }
  // Still unset when the company repository's branch gave no role text. An organisation's employee
  // does not start without one.
  if (!role_text) co_return failf("{} has no {}", company_repo, employee.role);
  ws.role_text = std::move(*role_text);

  auto client = company_github_client(*credential, "reading open issues works with GitHub factory accounts only");
  for (const std::string& repo : repos) {
    Result<std::vector<forge::OpenIssueEntry>> read;
    // A client that could not be made does not end the turn: its error is listed once for each
    // repository, as a failed read would be.
    if (!client) {
      read = std::unexpected(client.error());
    } else {
      // The lambda holds references to the client and the name, which stay alive because the call
      // is awaited right here.
      auto listed = co_await org_blocking(access, [&client, &repo] { return forge::read_open_issues(*client, repo); });
      if (listed)
        read = std::move(listed->first);
      else
        read = std::unexpected(std::move(listed.error()).error());
    }
    if (!read) {
      const std::string why = error_text(read.error());
      ws.issue_errors.push_back(fmt::format("{}: {}", repo, why));
      company_log().warn("company issues read failed: " + why, {kv("repo", repo), kv("employee", employee.id)});
      continue;
    }
    for (forge::OpenIssueEntry& e : *read)
      ws.issues.push_back(BriefIssue{repo, e.issue.number, std::move(e.issue.title), std::move(e.issue.labels), e.issue.updated_at,
                                     e.issue.comments, std::move(e.issue.html_url)});
  }
  // Most recently updated first; issues with equal times stay in repository order, because the
  // sort is stable.
  std::ranges::stable_sort(ws.issues, [](const BriefIssue& a, const BriefIssue& b) { return a.updated_at > b.updated_at; });
  co_return ws;
}

}  // namespace

boost::asio::awaitable<Result<CompanyWorkspace>> prepare_company_workspace(const FactoryEngine& engine, const CompanyConfig& config,
                                                                           const RosterEmployee& employee) {
  // An organisation gets a folder with one clone per repository; a folder project gets a single
  // clone that is the employee's folder itself.
  if (const auto* org = std::get_if<CompanyScope::Organization>(&config.scope.v)) {
    const Uuid account_id = org->account_id;
    co_return co_await prepare_org_workspace(engine, config, employee, account_id);
  }
  if (!config.project) co_return fail("only folder projects have a project team here");
  const FactoryProject& project = *config.project;
  auto target = folder_target(project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto account = folder_run_account(project);
  if (!account) co_return std::unexpected(std::move(account.error()));
  CompanyWorkspace ws;
  ws.run_as = *account;
  ws.branch = target->target;
  ws.title_prefix = display_name(employee.name, std::optional<std::string_view>(config.repo));
  // A role missing from the configuration leaves the text empty and the turn goes on, unlike in an
  // organisation.
  if (auto at = config.roles.find(employee.role); at != config.roles.end()) ws.role_text = at->second;
  auto base = co_await ensure_factory_user_dir(ws.run_as);
  if (!base) co_return std::unexpected(std::move(base.error()));
  // "company/{company id}/{employee}" in the account's factory folder, made as the account
  // (roster ids are plain names; anything else becomes "_").
  std::string name;
  // "dev.ops/1" becomes "dev_ops_1", so an id cannot add a path level or climb with "..". The cast
  // is needed because std::isalnum is undefined for negative char values.
  for (char c : employee.id) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  const std::filesystem::path parent = *base / "company" / config.company_id.to_string();
  ws.folder = parent / name;
  // Only the parent is made, so an employee's folder that does not exist yet is still seen as
  // missing below and leads to a clone.
  std::string make = "mkdir -p -m 700 " + sh_quote(parent.string());
  auto made = co_await run_script_as(ws.run_as, *base, std::move(make), std::chrono::seconds(60));
  if (!made) co_return std::unexpected(std::move(made.error()));
  if (made->exit_code != 0)
    co_return std::unexpected(Error(std::string(text::trim_unicode_space(made->err))).context(fmt::format("could not create {}", parent.string())));
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await folder_mirror(factory_dir, project.id, target->folder, target->target, ws.run_as);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  // The clone is brought to the branch as it stands before every turn: whatever the employee
  // changed in it is thrown away (the files the agent layer keeps there are left alone).
  // A clone is only ever worked in through plain directories: a link or a file where the
  // employee's folder should be is cleared and cloned again; a link above it fails the turn.
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory does not pass as one. A missing
  // path gives false too, and errors land in ec instead of being thrown.
  bool exists = std::filesystem::symlink_status(ws.folder, ec).type() == std::filesystem::file_type::directory;
  if (exists) {
    if (auto plain = employee_dir(*base, config.company_id, name); !plain) co_return std::unexpected(std::move(plain.error()));
    // A plain folder without a .git directory is not taken for a clone; it is removed and cloned
    // again.
    exists = std::filesystem::is_directory(ws.folder / ".git", ec);
  }
  WorkClone clone{factory_dir, *mirror, ws.folder, ws.run_as};
  if (!exists) {
    auto removed = co_await remove_clone(ws.run_as, ws.folder);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    auto cloned = co_await clone_owner_checkout(std::move(clone), target->target);
    if (!cloned) co_return std::unexpected(std::move(cloned.error()));
    co_return ws;
  }
  // The fetch has to come first, because the reset below goes to whatever origin's branch is in
  // this clone.
  auto fetched = co_await refresh_clone_origin(clone, target->target);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // -B points the local branch at origin's, the hard reset drops changes to tracked files, and
  // clean removes untracked files but, without -x, not ignored ones. The closing true keeps a
  // failed clean from failing the refresh. Doubled braces are fmt's escape for a shell group, and
  // the branch main gives origin/'main', which the shell reads as one word.
  std::string reset = fmt::format("git checkout -q -B {0} origin/{0} && git reset -q --hard origin/{0} && {{ git clean -fdq >/dev/null 2>&1; true; }}",
                                  sh_quote(target->target));
  auto ran = co_await run_script_as(ws.run_as, ws.folder, std::move(reset), std::chrono::seconds(120));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0) co_return failf("could not refresh the employee's clone: {}", ran->err);
  co_return ws;
}

boost::asio::awaitable<Result<void>> company_turn(std::shared_ptr<FactoryEngine> engine, CompanyConfig config, TurnStart turn) {
  // The reference points into the turn parameter, which lives in the coroutine's frame and so
  // stays valid across each co_await.
  const RosterEmployee& e = turn.employee;
  auto workspace = co_await prepare_company_workspace(*engine, config, e);
  if (!workspace) co_return std::unexpected(std::move(workspace.error()));
  const bool organization = std::holds_alternative<CompanyScope::Organization>(config.scope.v);
  // An organisation's messages may be about any of its projects: the brief names them.
  std::map<Uuid, std::string> project_names;
  // Projects that cannot be loaded fail the turn here, while nothing has been taken from the
  // queues yet.
  if (organization) {
    auto projects = load_projects(*engine);
    if (!projects) co_return std::unexpected(std::move(projects.error()));
    for (const FactoryProject& p : *projects) project_names[p.id] = p.name;
  }
  // The company id of a folder project's team is used as the project id, both here and when runs
  // are matched below. An organisation has no such board, so its list stays empty.
  const std::vector<BriefBoardCard> board = organization ? std::vector<BriefBoardCard>{} : company_board_cards(*engine, config.company_id);
  std::vector<BacklogEntry> backlog;
  std::size_t more_backlog = 0;
  if (e.backlog)
    if (auto cards = load_cards(*engine)) {
      // When the employee's projects cannot be determined, the list is empty and the turn still
      // goes on.
      const std::vector<Uuid> projects = duty_projects(*engine, config.scope, e).value_or(std::vector<Uuid>{});
      std::vector<FactoryCard> duty = backlog_duty_cards(*cards, projects, e);
      // With 18 cards the first 15 are shown and more_backlog is 3.
      if (duty.size() > kBacklogShown) {
        more_backlog = duty.size() - kBacklogShown;
        duty.resize(kBacklogShown);
      }
      backlog = backlog_entries(duty, *cards);
    }
  std::string text;
  bool fresh = false;
  {
    CompanyHub& hub = company_hub(*engine);
    // The lock is held from this load to the save at the end of the block, with no co_await in
    // between. A message added under the same lock is therefore either in this brief or still in
    // the inbox, and never cleared unseen.
    auto lock = hub.state_lock();
    auto loaded = company_state(*engine, config.company_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    // A snapshot of the queues: the brief is built from it before the live record is changed
    // further down.
    const Runtime copy = runtime_of(loaded->state, e.id);
    const Timestamp now = Timestamp::now();
    EmployeeBrief b;
    b.employee = e;
    b.roster = config.roster->employees;
    b.clone_folder = workspace->folder.string();
    b.role_text = workspace->role_text;
    b.project_name = config.repo;
    b.branch = workspace->branch;
    b.board = board;
    b.backlog = backlog;
    b.more_backlog = more_backlog;
    b.reason = turn.reason;
    b.block_error = copy.correction;
    b.organization = workspace->organization;
    b.issues = workspace->issues;
    b.issue_errors = workspace->issue_errors;
    for (const CompanyMemoryNote& n : loaded->memory)
      if (n.employee_id == e.id) b.memory.push_back(n.text);
    b.project_names = project_names;
    std::optional<std::uint8_t> least_hops;
    std::vector<std::string> senders;
    // The one project the messages name, when they name only one (unset once two differ).
    std::optional<Uuid> about;
    bool about_one = true;
    // Messages reach the brief in the order of the company's stored list, not in the order of the
    // inbox ids.
    for (const CompanyMessageRecord& m : loaded->messages)
      if (std::ranges::find(copy.inbox, m.message.id) != copy.inbox.end()) {
        b.messages_to_you.push_back(m.message);
        senders.push_back(m.message.from);
        // 255 is the largest value of the type, so the first message sets the minimum whatever its
        // hops are.
        least_hops = std::min<std::uint8_t>(least_hops.value_or(255), m.hops);
        if (m.message.about_project) {
          // Once two projects differ the flag stays false, even though about keeps changing.
          // Messages for A, none and A give A; A, B and A give no project.
          if (about && *about != *m.message.about_project) about_one = false;
          about = m.message.about_project;
        }
      }
    std::vector<CompanyMessage> channel;
    // The channel holds what others wrote since the last turn, without messages already listed as
    // addressed to this employee. Before a first turn there is no lower bound in time.
    for (const CompanyMessageRecord& m : loaded->messages)
      if ((!copy.last_turn_at || m.message.created_at > *copy.last_turn_at) &&
          std::ranges::find(copy.inbox, m.message.id) == copy.inbox.end() && m.message.from != e.id)
        channel.push_back(m.message);
    // Erases from the front, so of 55 messages the first 15 go and the last 40 stay.
    if (channel.size() > kChannelShown) channel.erase(channel.begin(), channel.end() - kChannelShown);
    b.channel = std::move(channel);
    // The later of the last turn and seven days ago wins: after a ten-day pause only seven days
    // are covered. The bound is for other employees' answers; those queued for this employee are
    // included whatever their age.
    Timestamp since(now.seconds() - kAnswerWindowSeconds, now.nanos());
    if (copy.last_turn_at && *copy.last_turn_at > since) since = *copy.last_turn_at;
    for (const CompanyAsk& a : loaded->state.asks)
      if (std::ranges::find(copy.answers, a.id) != copy.answers.end() ||
          (a.employee_id != e.id && a.answered_at && *a.answered_at > since))
        b.owner_answers.push_back(a);
    std::map<Uuid, FactoryItem> runs;
    // Runs that cannot be loaded leave the map empty, so proposals are then listed without a run.
    // When a card has several runs, the last one in the list is kept.
    if (auto parsed = load_parsed_runs(*engine))
      for (const auto& run : *parsed)
        if (run->record.item.project_id == config.company_id) runs[run->record.item.card_id] = run->record.item;
    for (const CompanyProposal& p : loaded->state.proposals) {
      if (p.employee_id != e.id || p.state == CompanyProposalState::Rejected) continue;
      std::optional<FactoryItem> run;
      if (p.item_id)
        if (auto at = runs.find(*p.item_id); at != runs.end()) run = at->second;
      // A task whose run has ended is left out, unless a waiting notice mentions its title: then
      // the employee sees the notice and the task together.
      if (run && (run->state == FactoryState::Merged || run->state == FactoryState::Failed || run->state == FactoryState::Abandoned) &&
          std::ranges::none_of(copy.notices, [&](const std::string& n) { return n.find(p.title) != std::string::npos; }))
        continue;
      b.tasks.push_back({p, std::move(run)});
    }
    b.refused = copy.refused;
    // Notices share the list of refusals in the brief, after the refusals themselves.
    b.refused.insert(b.refused.end(), copy.notices.begin(), copy.notices.end());
    const CalendarDate today = local_date(now);
    b.spent_today_micros = employee_spend_today(*engine, config.scope, e.id, copy, today).micros;
    const bool large = employee_agent_is_large(*engine, config.company_id, e.id, copy);
    if (large)
      company_log().info("employee agent is large; its next turn starts a fresh agent",
                         {kv("company", config.company_id.to_string()), kv("employee", e.id)});
    // Without an agent, on another day or with a large agent the full brief goes to a new one;
    // otherwise the current agent gets the shorter turn brief.
    fresh = !copy.agent_id || copy.agent_day != today || large;
    // Set only for an agent that goes on, since a fresh one has seen no issues before.
    if (!fresh) b.issues_since = copy.last_turn_at;
    text = fresh ? employee_brief(b) : turn_brief(b);

    Runtime& r = runtime_of(loaded->state, e.id);
    // The queues move to the turn's own fields, so what arrives later collects apart from what
    // this turn was given. The clear after each move is needed because a moved-from vector has an
    // unspecified content.
    r.turn_inbox = std::move(r.inbox);
    r.inbox.clear();
    r.turn_answers = std::move(r.answers);
    r.answers.clear();
    r.turn_notices = std::move(r.notices);
    r.notices.clear();
    // Refusals and the correction are not kept for the turn: they are in the brief already and are
    // shown once.
    r.refused.clear();
    r.correction.reset();
    r.wake_now = false;
    r.sleep_until.reset();
    // Messages with 4 and 2 hops give 2. A turn started for another reason gets 0, even if
    // messages were waiting.
    r.turn_hops = turn.reason == CompanyTurnReason::Messages && least_hops ? *least_hops : 0;
    r.turn_about = organization && about_one ? about : std::nullopt;
    r.turn_reason = turn.reason;
    r.turn_from = unique_texts(senders);
    // Saved before an agent is started, so a failure from here on finds the material in the turn's
    // fields, no longer in the queues.
    if (auto saved = upsert_company_state(*engine, config.company_id, *loaded); !saved) co_return saved;
  }
  const CompanyWorkspace ws = *workspace;
  // No agent starts for a daemon on its way out: the turn waits for the next start.
  if (engine->stopping()) co_return fail("the daemon is stopping");
  co_return co_await start_employee_agent_and_deliver(engine, config, e, std::move(text), fresh, ws);
}

boost::asio::awaitable<void> company_turn_task(std::shared_ptr<FactoryEngine> engine, CompanyConfig config, TurnStart turn) {
  CompanyHub& hub = company_hub(*engine);
  const std::string key = turn_key(config.company_id, turn.employee.id);
  const std::string employee = turn.employee.id;
  // company_turn gets copies of both, because the company id is needed again afterwards.
  auto started = co_await company_turn(engine, config, turn);
  if (started)
    company_log().info("company turn started", {kv("company", config.company_id.to_string()), kv("employee", employee)});
  if (!started) {
    const std::string why = error_text(started.error());
    company_log().warn("could not start a company turn",
                       {kv("company", config.company_id.to_string()), kv("employee", employee), kv("error", why)});
    // company_turn has finished and released its locks by now, so this one does not wait on its
    // own turn.
    auto lock = hub.state_lock();
    if (auto loaded = company_state(*engine, config.company_id)) {
      Runtime& r = runtime_of(loaded->state, employee);
      const Timestamp now = Timestamp::now();
      r.wake_now = false;
      r.turn_pending = false;
      // The failed attempt takes the place of the last turn, so times measured from it start now.
      r.last_turn_at = now;
      record_failed_turn(r, why, now);
      // Replaces the list, and the next brief shows it among the refusals, so the employee learns
      // why it was not started.
      r.refused = {"the last turn could not start: " + why};
      if (auto saved = upsert_company_state(*engine, config.company_id, *loaded); !saved)
        company_log().warn("could not record a failed company turn",
                           {kv("company", config.company_id.to_string()), kv("error", saved.error().to_string())});
    }
  }
  // Reached after success and failure alike, and after the failure is saved, so the mark for this
  // employee is not lifted while the old state still stands.
  hub.clear_turn(key);
  engine->board_changed().notify();
}

}  // namespace wendro::factory
