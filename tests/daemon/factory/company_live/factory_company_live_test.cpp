// A folder project's team of agent employees through a real daemon, real git and the fake
// agent: the team is started and its roster saved, the owner's message wakes the lead, whose
// actions reach a colleague and the owner, a colleague's task runs to merged as any card does
// and its engineer writes back, the owner's answer reaches the next brief, an unreadable action
// block gets one correction, a spent budget stops new turns, and a restart loses nothing.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "protocol/company/company.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// The first message on every connection; connect() waits for its auth_result before anything else
// is sent.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory company test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
// Used only when the tests run as root, where the project's agents get an account of their own.
constexpr std::string_view kAccount = "wendro-factorytest";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorytest";

// Gives the raw status of std::system. Zero means the command ran and succeeded; other values are
// not plain exit codes, so callers compare with zero only.
int sh(const std::string& command) { return std::system(command.c_str()); }

// The reply of an employee: a line of prose and its action block (fake_agent's "\n" escapes).
std::string block(const std::string& actions) { return "Done.\\n```wendro-company\\n{\"actions\": [" + actions + "]}\\n```"; }

// Runs a real daemon on a scratch git repository and talks to it over one WebSocket. The fake
// agent plays every employee and engineer: agent_script() sets its replies beforehand, prompts_
// collects the briefs it was given, and the tests poll the daemon's snapshots for the outcome.
class FactoryCompany : public DaemonProcess {
 protected:
  // The order matters: account, script, config, environment and a first commit must be in place
  // before connect() starts the daemon, and the project can only be saved over that connection.
  void SetUp() override {
    DaemonProcess::SetUp();
    // Without root, account_ stays empty and the steps that depend on it (the chown and the
    // project's run_as_user) are left out.
    if (::geteuid() == 0) {
      account_ = std::string(kAccount);
      // The account is created only if `id` doesn't find it, so later runs reuse it. If it can't
      // be created the test is skipped; TearDown still runs.
      if (sh("id -u " + account_ + " >/dev/null 2>&1") != 0 &&
          sh("useradd -M -N -s /bin/sh -d " + std::string(kAccountHome) + " " + account_) != 0)
        GTEST_SKIP() << "useradd could not create " << account_;
      // useradd -M makes no home directory, so it is made here. The test's root is opened for
      // reading and passing through, because the other account must reach the script and the
      // repository under it.
      ASSERT_EQ(sh("mkdir -p " + std::string(kAccountHome) + " && chown " + account_ + " " + std::string(kAccountHome) +
                   " && chmod 755 " + root_.string()),
                0);
    }
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    script_ = root_ / "agent-script";
    prompts_ = root_ / "prompts.jsonl";
    std::ofstream(script_) << "";
    std::ofstream(prompts_) << "";
    // All permissions minus the three execute bits is 0666. The agent may run under another
    // account than this test and still has to add its briefs to the file.
    fs::permissions(prompts_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    // Appended, so whatever the base fixture wrote to the config stays.
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n"
                                          // A run's ledger lines (its messages to the team among them) are read with goals on.
                                          << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.card_journal\" = true\n\"factory.goals\" = true\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    const std::string git = "git -C " + repo_.string();
    // The project delivers to a local `main`, so that branch needs a commit to start from. The
    // identity is given on the command line, so the machine's git settings don't matter.
    ASSERT_EQ(sh(git + " init -q -b main && printf 'read me\\n' > " + repo_.string() + "/README.md && " + git + " add . && " + git +
                 " -c user.name=t -c user.email=t@t commit -qm init"),
              0);
    // Done after the commit, because git has just created its files as root and the agents'
    // account must be able to write to all of them.
    if (!account_.empty()) {
      ASSERT_EQ(sh("chown -R " + account_ + " " + repo_.string()), 0);
    }
    connect(0);
    project_ = save_project();
  }
  // The variable belongs to the whole test process, so it is removed before a later test can
  // inherit it.
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }
  // `n` numbers the daemon's run, and with it the stderr file that is searched for "listening".
  // Connecting before that line appears could find no open port. A new client replaces that of an
  // earlier run.
  void connect(int n) {
    pid_ = start(n);
    ASSERT_TRUE(wait_for_log(n, "listening", 60s)) << slurp(stderr_of(n));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  // A clean stop: the daemon must exit with status 0 within 20 seconds of SIGTERM. Raising run_
  // also makes later failure messages show the new run's log.
  void restart() {
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ASSERT_EQ(wait_exit(pid_, 20s), 0);
    connect(++run_);
  }
  // Replaces the whole script. The tests put marker words such as zzplan into messages, and a
  // line's selector picks the turn it answers by that word and the employee, which decides who
  // says what and when.
  void agent_script(const std::vector<std::string>& lines) {
    std::ofstream out(script_);
    for (const auto& l : lines) out << l << "\n";
  }
  // Waits for the next message of the wanted type without comparing request ids, so requests must
  // go one at a time. A timeout fails the test and yields an empty object, which the lookups then
  // read as "(absent)".
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // A string comes back without quotes and any other value as compact JSON, so the tests compare
  // booleans and numbers as text: "true", "30000". A missing key, or a value that is no object,
  // gives "(absent)".
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.is_object() ? v.find(key) : nullptr;
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  // Puts the outcome in front of the daemon's message, so one string comparison checks both.
  std::string act(const std::string& request) {
    auto reply = ask(request, "factory_action_result");
    return (text(reply, "ok") == "true" ? "ok: " : "refused: ") + text(reply, "message");
  }
  Uuid save_project() {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    // A folder project belongs to a node, so the board is asked first. The daemon under test is
    // expected to list itself as the first node.
    const auto node_id = Uuid::parse(nodes && nodes->is_array() && !nodes->as_array().empty() ? text(nodes->as_array()[0], "node_id") : "");
    EXPECT_TRUE(node_id);
    FactoryProject project;
    project.id = Uuid::v4();
    project.name = "Folder road";
    project.source.v = FactoryProjectSource::Folder{node_id.value_or(Uuid{}), repo_.string(), std::nullopt};
    project.delivery.v = FactoryDelivery::LocalBranch{"main"};
    project.autonomy = FactoryAutonomy::Auto;
    project.own_user_ack = true;
    project.wip_limit = 2;
    project.weight = 1;
    if (!account_.empty()) project.runner.run_as_user = account_;
    // Together with the automatic settings above, this lets a card reach merged with nobody
    // stepping in. The check passes only once hello.txt exists, which is what the scripted
    // engineer commits, and the engineer reports its change as T0, the tier that auto_merge_t0
    // names.
    project.factory_toml = "setup = \"true\"\ncheck = \"test -f hello.txt\"\ntriage = false\nauto_merge_t0 = true\n";
    EXPECT_EQ(act(R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})"), "ok: Saved");
    return project.id;
  }
  std::string scope() const { return rec::to_json(CompanyScope{CompanyScope::Project{project_}}); }
  std::string owner(const CompanyAction& action) {
    return act(R"({"type":"company_owner_action","scope":)" + scope() + R"(,"action":)" + rec::to_json(action) + R"(,"request_id":"o"})");
  }
  // Both strings are encoded as JSON values, so quotes or line breaks in a message can't break the
  // request. `to` is an employee's id or "item:" and a card's id.
  std::string send(const std::string& to, const std::string& message) {
    return act(R"({"type":"send_company_message","scope":)" + scope() + R"(,"to":)" + json::to_compact(json::Value(to)) +
               R"(,"text":)" + json::to_compact(json::Value(message)) + R"(,"request_id":"s"})");
  }
  // Derives everything from the id: "dev" gets roles/dev.md with the text "# Role: dev\n". The
  // budget is in millionths of a dollar, so the default is $1 a day. Without `wake` the employee
  // has no schedule of its own.
  static CompanyEmployeeEdit member(std::string id, CompanyAutonomy autonomy, std::optional<std::string> wake = std::nullopt,
                                    std::int64_t budget = 1'000'000) {
    CompanyEmployeeEdit e;
    e.id = id;
    e.name = id;
    e.role = "roles/" + id + ".md";
    e.role_text = "# Role: " + id + "\n";
    e.wake = std::move(wake);
    e.autonomy = autonomy;
    e.daily_budget_micros = budget;
    e.max_turns_per_day = 12;
    return e;
  }
  // The team started, paused while its roster is saved (a due wake would start at once).
  void start_team(std::vector<CompanyEmployeeEdit> employees) {
    // The team is left paused. A test queues its first message and then resumes, so that the
    // message is already waiting when the first turn starts.
    ASSERT_EQ(owner(CompanyAction{CompanyAction::InitRepo{}}), "ok: Started a team with a lead");
    ASSERT_EQ(owner(CompanyAction{CompanyAction::Pause{}}), "ok: Paused");
    // The edit carries each role's text along with the roster, so the prompts need no separate
    // save first.
    ASSERT_EQ(owner(CompanyAction{CompanyAction::SaveRoster{CompanyRosterEdit{24, std::move(employees)}}}),
              "ok: Saved for every folder project");
  }
  // The team as the node's snapshot shows it.
  json::Value company() {
    // Asks for a fresh snapshot on every call and picks the company whose scope is this test's
    // project.
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    if (nodes && nodes->is_array())
      for (const auto& node : nodes->as_array())
        if (const auto* list = node.find("companies"); list && list->is_array())
          for (const auto& c : list->as_array())
            if (text(*c.find("scope"), "project_id") == project_.to_string()) return *c.find("company");
    // Not found is a null value, which text() reads as "(absent)", so a polling test just tries
    // again.
    return json::Value{};
  }
  json::Value employee(const std::string& id) {
    const json::Value team = company();
    if (const auto* list = team.is_object() ? team.find("employees") : nullptr; list && list->is_array())
      for (const auto& e : list->as_array())
        if (text(e, "id") == id) return e;
    return json::Value{};
  }
  // Long enough for a turn that failed to start to be tried again (30 s, at the next tick).
  ::testing::AssertionResult eventually(const std::function<bool()>& what, std::string_view name, std::chrono::seconds limit = 120s) {
    // A timeout alone says little, so a failure also carries the team as it stands and the first
    // 30,000 bytes of the current run's stderr.
    auto seen = test_support::eventually(what, limit, name);
    if (seen) return seen;
    return ::testing::AssertionFailure() << name << "\n" << json::to_compact(company()) << "\n" << slurp(stderr_of(run_)).substr(0, 30000);
  }
  // The briefs are recorded as JSON lines, so a line break inside one is the two characters \n.
  // That is why the expected strings below write "\\n".
  std::string prompts() { return slurp(prompts_); }
  std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }
  // Starts from time zero, so every notification so far is in the answer and can be counted.
  std::string notifications() {
    return json::to_compact(ask(R"({"type":"get_notifications","since_ms":0})", "notifications"));
  }
  // The run of the card of that title, as the node's snapshot shows it.
  json::Value run_titled(const std::string& title) {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    if (nodes && nodes->is_array())
      for (const auto& node : nodes->as_array())
        if (const auto* items = node.find("items"); items && items->is_array())
          for (const auto& item : items->as_array())
            if (text(item, "title") == title) return item;
    return json::Value{};
  }

  // Empty unless the tests run as root.
  std::string account_;
  fs::path repo_, script_, prompts_;
  pid_t pid_ = -1;
  // The number of the current daemon run, raised by restart().
  int run_ = 0;
  Uuid project_;
  std::unique_ptr<WsClient> c_;
};

TEST_F(FactoryCompany, StartingTheTeamGivesOneLeadAndTheSavedRosterCarriesTheTeamHeader) {
  ASSERT_EQ(owner(CompanyAction{CompanyAction::InitRepo{}}), "ok: Started a team with a lead");
  // Starting is not repeatable: a second attempt is refused and doesn't overwrite the team.
  EXPECT_EQ(owner(CompanyAction{CompanyAction::InitRepo{}}), "refused: the folder projects' team already exists; edit it in Settings");
  EXPECT_TRUE(eventually([&] { return text(employee("lead"), "name") == "Lead"; }, "the starter lead in the snapshot"));
  EXPECT_EQ(owner(CompanyAction{CompanyAction::SaveRules{}}), "refused: a folder project team has no organization rules; use the factory settings");
  // Employees are addressed by id. "Lead" is the starter's display name; its id is "lead".
  EXPECT_EQ(owner(CompanyAction{CompanyAction::WakeNow{"Lead"}}), "refused: no employee 'Lead'");
  // The roster saved next gives the lead a schedule, and a wake that is due would start a turn in
  // the middle of these checks.
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Pause{}}), "ok: Paused");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::SaveRoster{CompanyRosterEdit{
                24, {member("lead", CompanyAutonomy::Propose, "every 15m"), member("dev", CompanyAutonomy::Act)}}}}),
            "ok: Saved for every folder project");
  // The snapshot may lag behind the save, so this polls. Once dev is in it the whole new roster
  // is, and the checks below can read directly.
  EXPECT_TRUE(eventually([&] { return text(employee("dev"), "autonomy") == "act"; }, "dev in the snapshot"));
  EXPECT_EQ(text(employee("lead"), "wake"), "every 15m");
  EXPECT_EQ(text(company(), "paused"), "true");
  EXPECT_EQ(send("nobody", "hi"), "refused: no employee 'nobody'");
  EXPECT_EQ(send("lead", "   "), "refused: the message is empty");
  // The Files tab lists the team after the settings, and edits a role prompt with its stamp.
  const json::Value listed = ask(R"({"type":"list_factory_files","scope":{"type":"folder_team"},"request_id":"f1"})", "factory_files");
  const std::string files = json::to_compact(listed);
  EXPECT_LT(files.find("factory_settings"), files.find("company.toml")) << files;
  EXPECT_NE(files.find("roles/dev.md"), std::string::npos) << files;
  const json::Value read = ask(R"({"type":"read_factory_file","file":{"type":"local_team","path":"roles/dev.md"},"request_id":"f2"})",
                               "factory_file_text");
  EXPECT_EQ(text(read, "text"), "# Role: dev\n");
  // Left open after "revision": so that both saves below send the same revision. The first makes
  // it stale, and the second must then be refused.
  const std::string save = R"({"type":"save_factory_file","file":{"type":"local_team","path":"roles/dev.md"},"text":"Ship it.","revision":)";
  EXPECT_EQ(act(save + json::to_compact(json::Value(text(read, "revision"))) + R"(,"request_id":"f3"})"), "ok: Saved for every folder project");
  EXPECT_EQ(act(save + json::to_compact(json::Value(text(read, "revision"))) + R"(,"request_id":"f4"})"),
            "refused: roles/dev.md changed since you opened it; reload it and edit again");
  // Sent without a line end and stored with one.
  EXPECT_TRUE(eventually([&] { return text(employee("dev"), "role_text") == "Ship it.\n"; }, "the new prompt in the snapshot"));
}

TEST_F(FactoryCompany, TheLeadsActionsReachItsColleagueAndTheOwnerAndATaskRunsToMergedAndWritesBack) {
  // Each reply plants the word that selects the next turn: the owner's zzplan wakes the lead,
  // whose message carries zzdev to dev, whose task becomes the card. The engineer's last line,
  // "Message: lead: merged the fix", brings "fix" back to the lead.
  agent_script({
      "%zzplan@/lead record " + prompts_.string(),
      "%zzplan@/lead result " + block(R"({"type": "message", "to": "dev", "text": "zzdev add hello.txt"}, )"
                                      R"({"type": "ask_owner", "question": "ship today?", "options": ["yes", "no"]})"),
      "%zzdev@/dev record " + prompts_.string(),
      "%zzdev@/dev result " + block(R"({"type": "file_task", "repo": "Folder road", "title": "Add hello.txt", "body": "Write hi into hello.txt."})"),
      "%`Add@/dev record " + prompts_.string(),
      "%`Add@/dev result Noted.",
      "%fix@/lead record " + prompts_.string(),
      "%fix@/lead result Thanks.",
      // The engineer of the card's run.
      "* sh printf hi > hello.txt && git add hello.txt && git commit -qm 'feat: hello'",
      "* result Added hello.txt.\\nRisk: T0 one text file\\nMessage: lead: merged the fix",
  });
  // Dev acts on its own, so its task becomes a running card without the owner's approval. The lead
  // may only propose, but its messages and questions go out all the same.
  start_team({member("lead", CompanyAutonomy::Propose), member("dev", CompanyAutonomy::Act)});
  EXPECT_EQ(send("lead", "zzplan ship hello"), "ok: Sent");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Resume{}}), "ok: Resumed");
  // The lead's question reaches the owner through the snapshot.
  ASSERT_TRUE(eventually([&] { return json::to_compact(company()).find("ship today?") != std::string::npos; }, "the lead's question"));
  // The brief names the sender of each message, here the owner and further down `lead` for dev's
  // brief.
  EXPECT_NE(prompts().find("From `owner`: zzplan ship hello"), std::string::npos) << prompts();
  EXPECT_NE(prompts().find("You are lead (id `lead`), an employee of the team of the Folder road project"), std::string::npos);
  // Dev hears from the lead, files the task, and with autonomy "act" its card runs to merged.
  ASSERT_TRUE(eventually([&] { return text(run_titled("Add hello.txt"), "state") == "merged"; }, "the task merged", 120s));
  EXPECT_NE(prompts().find("From `lead`: zzdev add hello.txt"), std::string::npos) << prompts();
  // Reads the file from the `main` branch and not from the working tree, which proves the merge.
  // The safe.directory setting is needed when the test runs as root on a repository that belongs
  // to the agents' account.
  EXPECT_EQ(sh("git -C " + repo_.string() + " -c safe.directory='*' show main:hello.txt >/dev/null"), 0);
  // The run's "Message: lead: ..." line reaches the lead, whose next brief shows it.
  ASSERT_TRUE(eventually([&] { return prompts().find("merged the fix") != std::string::npos; }, "the engineer's message in the lead's brief"));
  // A run writes under its card's address, "item:" and an id, not under an employee's name.
  EXPECT_NE(prompts().find("From `item:"), std::string::npos) << prompts();
  EXPECT_NE(notifications().find("lead asks you"), std::string::npos);
  // The owner reaches the finished run's worker at once.
  EXPECT_EQ(send("item:" + text(run_titled("Add hello.txt"), "id"), "thanks"), "ok: Sent to the worker");
  EXPECT_EQ(send("item:nope", "thanks"), "refused: not an item address");
}

TEST_F(FactoryCompany, TheOwnersAnswerReachesTheNextBriefAndAnUnreadableBlockIsCorrectedOnceThenDropped) {
  // "corrected" is a word of the correction request itself, so these lines answer the turn that
  // asks for a readable block, and answer it with a second unreadable one.
  agent_script({
      "%zzask@/lead result " + block(R"({"type": "ask_owner", "question": "which colour?", "options": ["red", "blue"]})"),
      "%zzblue@/lead record " + prompts_.string(),
      "%zzblue@/lead result Done.\\n```wendro-company\\n{not json\\n```",
      "%corrected@/lead record " + prompts_.string(),
      "%corrected@/lead result Again.\\n```wendro-company\\n{still not json\\n```",
      "%zzagain@/lead record " + prompts_.string(),
      "%zzagain@/lead result Fine.",
  });
  start_team({member("lead", CompanyAutonomy::Propose)});
  EXPECT_EQ(send("lead", "zzask pick one"), "ok: Sent");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Resume{}}), "ok: Resumed");
  std::string ask_id;
  // The question's id is made by the daemon, so it is picked up from the snapshot while polling.
  // The answer needs it, and the brief shows its first eight characters.
  ASSERT_TRUE(eventually(
      [&] {
        const json::Value team = company();
        const json::Value* asks = team.is_object() ? team.find("asks") : nullptr;
        if (!asks || !asks->is_array() || asks->as_array().empty()) return false;
        ask_id = text(asks->as_array()[0], "id");
        return true;
      },
      "the lead's question"));
  const auto id = Uuid::parse(ask_id);
  ASSERT_TRUE(id);
  // An answer of blanks counts as empty and leaves the question open, so the real answer below
  // still goes through.
  EXPECT_EQ(owner(CompanyAction{CompanyAction::Answer{*id, "  "}}), "refused: an answer must be 1-8000 characters");
  // Neither of the offered options: an answer may be free text. Its marker also selects the turn
  // that gets the unreadable block.
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Answer{*id, "zzblue"}}), "ok: Answered");
  EXPECT_EQ(owner(CompanyAction{CompanyAction::Answer{*id, "red"}}), "refused: the question is already answered");
  ASSERT_TRUE(eventually([&] { return prompts().find("Your last action block could not be read.") != std::string::npos; }, "the correction turn"));
  const std::string seen = prompts();
  EXPECT_NE(seen.find("Q `" + ask_id.substr(0, 8) + "`: which colour?\\nA: zzblue"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Reply again with only a corrected `wendro-company` block."), std::string::npos) << seen;
  // The second unreadable block is dropped: no third correction, and the next brief says so.
  EXPECT_TRUE(eventually([&] { return text(employee("lead"), "state") == "sleeping"; }, "the lead asleep"));
  EXPECT_EQ(send("lead", "zzagain"), "ok: Sent");
  ASSERT_TRUE(eventually([&] { return prompts().find("zzagain") != std::string::npos; }, "the next turn"));
  EXPECT_NE(prompts().find("Refused from your last reply:\\n- your action block was dropped: "), std::string::npos) << prompts();
  // Counted only after a further turn, when a second request for correction would have shown up in
  // the briefs.
  EXPECT_EQ(count(prompts(), "could not be read."), 1u) << prompts();
}

TEST_F(FactoryCompany, AnEmployeeOverItsDailyBudgetStartsNoTurnAndAPausedTeamStillSettlesItsEndedTurns) {
  // The lead's first turn costs 0.02 dollars, or 20,000 millionths, against the daily 10,000 it is
  // given below. The turn still finishes and its message is delivered; the overspending only stops
  // the next one.
  agent_script({
      "%zzfirst@/lead record " + prompts_.string(),
      "%zzfirst@/lead cost 0.02",
      "%zzfirst@/lead result " + block(R"({"type": "message", "to": "owner", "text": "first done"})"),
      "%zzsecond@/lead record " + prompts_.string(),
      "%zzsecond@/lead result Second.",
      "%zzslow@/dev record " + prompts_.string(),
      "%zzslow@/dev sleep 3000",
      "%zzslow@/dev result " + block(R"({"type": "message", "to": "owner", "text": "slow done"})"),
  });
  start_team({member("lead", CompanyAutonomy::Propose, std::nullopt, 10'000), member("dev", CompanyAutonomy::Propose)});
  EXPECT_EQ(send("lead", "zzfirst"), "ok: Sent");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Resume{}}), "ok: Resumed");
  ASSERT_TRUE(eventually([&] { return json::to_compact(company()).find("first done") != std::string::npos; }, "the first turn settled"));
  // The message is accepted although the budget is spent. It waits in the inbox and starts no
  // turn.
  EXPECT_EQ(send("lead", "zzsecond"), "ok: Sent");
  ASSERT_TRUE(eventually([&] { return notifications().find("lead is out of budget for today") != std::string::npos; }, "the budget notice"));
  const std::string all = notifications();
  EXPECT_NE(all.find("Spent $0.02 in 1 turns; it sleeps until midnight."), std::string::npos) << all;
  EXPECT_EQ(text(employee("lead"), "state"), "over_budget");
  EXPECT_EQ(count(notifications(), "out of budget"), 1u) << "one notice a day";
  EXPECT_EQ(prompts().find("zzsecond"), std::string::npos) << "no turn over the budget";
  // The owner's wake starts a turn whatever the budget.
  ASSERT_EQ(owner(CompanyAction{CompanyAction::WakeNow{"lead"}}), "ok: Waking");
  ASSERT_TRUE(eventually([&] { return prompts().find("zzsecond") != std::string::npos; }, "the owner's wake"));
  // A pause stops new turns; a turn already running still settles.
  EXPECT_EQ(send("dev", "zzslow"), "ok: Sent");
  // The brief is recorded before the scripted sleep, so from here on dev's turn is running and the
  // pause falls inside it.
  ASSERT_TRUE(eventually([&] { return prompts().find("zzslow") != std::string::npos; }, "dev working"));
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Pause{}}), "ok: Paused");
  EXPECT_EQ(send("dev", "zzlater"), "ok: Sent");
  ASSERT_TRUE(eventually([&] { return json::to_compact(company()).find("slow done") != std::string::npos; }, "dev's turn settled while paused"));
  // Only zzlater is left: zzslow went into the turn that has just settled, and the pause keeps a
  // new one from starting.
  EXPECT_EQ(text(employee("dev"), "pending_messages"), "1") << "the later message waits";
}

TEST_F(FactoryCompany, ARestartKeepsEveryEmployeesStateInboxAndSpendAndStartsNoTurnTwice) {
  // Where the agent's account may write.
  const std::string slept = ((account_.empty() ? root_ : fs::path(kAccountHome)) / ("slept-" + project_.to_string())).string();
  // The marker file tells the two attempts apart. The first doesn't find it, creates it and
  // sleeps, which is when the restart hits; the retry finds it and goes straight on. `record`
  // comes first, so both attempts leave a brief. The file's name holds the project's id, so a file
  // from an earlier test run in the account's home can't match.
  agent_script({
      "%zzone@/lead record " + prompts_.string(),
      // The first turn is cut off by the restart; the retry answers at once.
      "%zzone@/lead sh test -f " + slept + " || { touch " + slept + "; sleep 8; }",
      "%zzone@/lead cost 0.03",
      "%zzone@/lead result " + block(R"({"type": "message", "to": "dev", "text": "zzfordev"}, {"type": "message", "to": "owner", "text": "on it"})"),
      "%zzfordev@/dev record " + prompts_.string(),
      "%zzfordev@/dev result Got it.",
      "%zzthree@/dev record " + prompts_.string(),
      "%zzthree@/dev result Fine.",
  });
  start_team({member("lead", CompanyAutonomy::Propose), member("dev", CompanyAutonomy::Propose)});
  EXPECT_EQ(send("lead", "zzone"), "ok: Sent");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Resume{}}), "ok: Resumed");
  // The marker appears just before the sleep, so the restart is sure to cut into a running turn.
  ASSERT_TRUE(eventually([&] { return fs::exists(slept); }, "the lead's turn running"));
  restart();
  // The cut-off turn's message waits for its retry, which runs once and is applied once.
  ASSERT_TRUE(eventually([&] { return prompts().find("From `lead`: zzfordev") != std::string::npos; }, "the retried turn's message", 90s));
  ASSERT_TRUE(eventually([&] { return text(employee("dev"), "state") == "sleeping"; }, "dev's turn settled"));
  // Both attempts got the owner's message, so the restart didn't use it up.
  EXPECT_EQ(count(prompts(), "From `owner`: zzone"), 2u) << "the cut-off turn and its one retry";
  EXPECT_EQ(count(prompts(), "From `lead`: zzfordev"), 1u) << prompts();
  // One charge of 0.03 dollars, or 30,000 millionths: only the retry reached its cost line and was
  // settled.
  EXPECT_EQ(text(employee("lead"), "spend_today_micros"), "30000");
  EXPECT_EQ(text(employee("lead"), "turns_today"), "1") << "the cut-off turn is not counted";
  // A message waiting in a paused team stays through a restart, as do the day's spend and turns:
  // the whole team (each employee's state, inbox, spend and turns, the asks, proposals and the
  // channel) reads as it did before.
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Pause{}}), "ok: Paused");
  EXPECT_EQ(send("dev", "zzthree"), "ok: Sent");
  ASSERT_TRUE(eventually([&] { return text(employee("dev"), "pending_messages") == "1"; }, "dev's message waiting"));
  // Taken once the message shows as waiting. The team is paused and no turn is running, so nothing
  // should change this text between here and the comparison after the restart.
  const std::string before = json::to_compact(company());
  restart();
  ASSERT_TRUE(eventually([&] { return text(employee("dev"), "pending_messages") == "1"; }, "dev's message kept over the restart"));
  // Compares the whole snapshot as text, so a field that is lost, reordered or recomputed on start
  // shows up even if no check names it.
  EXPECT_EQ(json::to_compact(company()), before);
  EXPECT_EQ(text(employee("lead"), "spend_today_micros"), "30000");
  EXPECT_EQ(text(employee("dev"), "turns_today"), "1");
  EXPECT_EQ(text(company(), "paused"), "true");
  ASSERT_EQ(owner(CompanyAction{CompanyAction::Resume{}}), "ok: Resumed");
  ASSERT_TRUE(eventually([&] { return prompts().find("zzthree") != std::string::npos; }, "dev's turn after the restart"));
  // The message that waited through the restart is delivered once, not again from a second copy.
  EXPECT_EQ(count(prompts(), "From `owner`: zzthree"), 1u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
