/*
 * Starts a daemon against a forge faked inside the test process and gives cases short calls to
 * drive it over one WebSocket client. SetUp builds the repository, installs the forge's handlers
 * and writes the config and environment before it starts the daemon, which reads them from there.
 * A case then saves an account, a project and a card, moves the card to ready and polls the board
 * until its run shows what is wanted. The forge model copies its branches from the bare repository
 * as API requests arrive, so a push over git shows up in API answers.
 */
#pragma once
// The fixture of forge runs: a real daemon with the fake agent, a factory OS account, and one
// loopback forge (GitHub, GitLab or Azure DevOps) over a real bare repository that git's smart
// HTTP serves only with the factory token's header. Forge runs work as a factory OS account,
// which only root can make: without root every case skips with that reason.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/fake_forge/azure_devops_routes.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "tests/fixtures/fake_forge/gitlab_routes.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "tests/support/eventually.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {

using testing::WsClient;
using fake_forge::AzureDevopsModel;
using fake_forge::GithubModel;
using fake_forge::GitlabModel;

// Selects the OS account, repository name, secret, forge model and git credential. A new value
// needs its own case in secret(), SetUp and save_factory_account; the two-way choices elsewhere
// would lump it in with an existing forge.
enum class RunForge { Github, Gitlab, AzureDevops };

inline const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
inline constexpr std::string_view kUser = "wendro-factory-test";
inline constexpr std::string_view kUserHome = "/var/tmp/wendro-factory-test";
// The GitLab and Azure DevOps cases work as an account of their own: a run of the GitHub cases
// beside them (which empties its account's factory folder) cannot remove their clones.
inline constexpr std::string_view kOtherForgesUser = "wendro-factory-forges";
inline constexpr std::string_view kOtherForgesHome = "/var/tmp/wendro-factory-forges";
// Every forge's secret holds this, so one scan finds any of them.
inline constexpr std::string_view kForgeToken = "t0k3n";
// The id every case saves its account under. It is parsed without a check, so it must stay a valid
// UUID, and the claim comment on the issue is expected to hold it.
inline const std::string kAccount = "5d0c2a41-7e1f-4b6a-8c2d-1f3e5a7b9c01";

// Returns the raw status of std::system, which is not the plain exit code: compare it with 0 and
// nothing else.
inline int sh(const std::string& command) { return std::system(command.c_str()); }

// Collects standard output alone, with its final newline, and drops the exit status. A command
// that cannot be started gives an empty string, so a caller has to judge by the text.
inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Holds the forge in the test process and the daemon as a child process, so a case can change the
// forge's state directly but sees the daemon only through its replies, its log and what reaches
// the forge.
class FactoryForgeRoad : public DaemonProcess {
 protected:
  // The default lets TEST_F construct the fixture for GitHub; a derived fixture passes another
  // forge.
  explicit FactoryForgeRoad(RunForge forge = RunForge::Github) : kind_(forge) {}

  // Goes together with home(): the account is created with that directory, and SetUp and TearDown
  // empty the factory folder in it.
  std::string user() const { return std::string(kind_ == RunForge::Github ? kUser : kOtherForgesUser); }
  std::string home() const { return std::string(kind_ == RunForge::Github ? kUserHome : kOtherForgesHome); }
  // The repository's name as the forge's account sees it.
  std::string repo() const { return kind_ == RunForge::AzureDevops ? "acme/Web/widget" : "acme/widget"; }
  // The account's secret as the user gives it to the daemon.
  std::string secret() const {
    // The prefix differs by forge, but each value contains kForgeToken, which the scan for leaks
    // searches for.
    switch (kind_) {
      case RunForge::Github: return std::string(kForgeToken);
      case RunForge::Gitlab: return "glpat-" + std::string(kForgeToken);
      case RunForge::AzureDevops: return "adopat-" + std::string(kForgeToken);
    }
    return {};
  }

  void SetUp() override {
    // Comes before the base class's SetUp, so a case without root starts nothing.
    if (::geteuid() != 0) GTEST_SKIP() << "forge runs work as a factory OS account, which only root can make";
    DaemonProcess::SetUp();
    const std::string user = this->user(), home = this->home();
    // An account left by an earlier run is used again, and TearDown does not delete it. The -M
    // flag makes no home directory, which is why the next step creates it and hands it over.
    if (sh("id -u " + user + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + user) != 0)
      GTEST_SKIP() << "useradd could not create " << user;
    // Removes clones and state an earlier run left in the account's factory folder, and opens
    // root_ to accounts other than its owner. The commands are chained, so the first that fails
    // fails the assertion.
    ASSERT_EQ(sh("mkdir -p " + home + " && chown " + user + " " + home + " && rm -rf " + home + "/.wendro-factory && chmod 755 " +
                 root_.string()),
              0);

    // The repository on the forge: main with the rules, served over git's HTTP protocol only
    // with the factory token's header.
    const fs::path seed = root_ / "seed";
    // The path below "forge" is what the git URL names, since the repositories are served from
    // that folder. Azure DevOps has a project level between organization and repository.
    bare_ = root_ / "forge" / (kind_ == RunForge::AzureDevops ? "acme/Web/widget.git" : "acme/widget.git");
    // printf repeats its format for each argument, so the three settings become three lines of
    // factory.toml. The commit names its author on the command line and so needs no git identity
    // on the machine. The bare clone is taken from the seed, whose folder the chain has already
    // entered.
    ASSERT_EQ(sh("git init -q -b main " + seed.string() + " && cd " + seed.string() + " && mkdir -p .wendro/factory && printf '%s\\n' " +
                 "'setup = \"true\"' 'check = \"true\"' 'triage = false' > .wendro/factory/factory.toml && echo hello > README && "
                 "git add . && git -c user.name=o -c user.email=o@o commit -qm init && mkdir -p " + bare_.parent_path().string() +
                 " && git clone -q --bare . " + bare_.string()),
              0);
    // Installed ahead of the other handlers so that an outage can answer before any of them.
    outage_.install(forge_);
    // The model's branches follow the repository git serves.
    forge_.handle([this](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
      // Covers the API paths of the three forges; GitLab puts the whole project path in one
      // segment, with its slash as %2F. The handler gives no reply of its own, so the request goes
      // on to the model, which by then knows the pushed branches.
      if (r.path.starts_with("/repos/acme/widget") || r.path.starts_with("/api/v4/projects/acme%2Fwidget") ||
          r.path.starts_with("/acme/Web/_apis/git/"))
        sync_branches();
      return std::nullopt;
    });
    switch (kind_) {
      case RunForge::Github:
        // The token check, before the model (which knows no GET /user).
        forge_.handle([](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
          if (r.method != "GET" || r.path != "/user") return std::nullopt;
          // GitHub names a classic token's scopes in this header, so the reply describes a token
          // with the repo scope.
          return forge_fakes::Reply::json(R"({"login":"factory-bot","id":7,"type":"User"})").with("X-OAuth-Scopes", "repo");
        });
        model_ = std::make_unique<GithubModel>(forge_, secret());
        model_->seed_widget();
        // Git sends its credential as base64 of "user:secret". The user part depends on the forge:
        // x-access-token here, oauth2 for GitLab, and nothing before the colon for Azure DevOps.
        forge_fakes::serve_git_repositories(forge_, root_ / "forge", "basic " + base64::encode("x-access-token:" + secret()));
        break;
      case RunForge::Gitlab:
        gitlab_ = std::make_unique<GitlabModel>(forge_, secret());
        gitlab_->seed_widget();
        forge_fakes::serve_git_repositories(forge_, root_ / "forge", "basic " + base64::encode("oauth2:" + secret()));
        break;
      case RunForge::AzureDevops:
        // This model takes the whole header value instead of the bare secret, because the API and
        // git use the same Basic credential here.
        ado_ = std::make_unique<AzureDevopsModel>(forge_, "Basic " + base64::encode(":" + secret()));
        ado_->seed_widget();
        forge_fakes::serve_git_repositories(forge_, root_ / "forge", "Basic " + base64::encode(":" + secret()),
                                            forge_fakes::azure_devops_git_path);
        break;
    }
    // All four endpoints lead to the one loopback server. GitLab has no entry, as its address
    // travels in the account's base_url.
    std::ofstream(root_ / "endpoints") << "github_api = " << forge_.base() << "\ngithub_web = " << forge_.base()
                                       << "\nazure_devops_profile = " << forge_.base() << "\nazure_devops_public = " << forge_.base() << "\n";

    script_ = root_ / "agent-script";
    // Created empty so the path exists when the daemon starts; a case fills it later with
    // agent_script_lines.
    std::ofstream(script_) << "";
    // Appends, which keeps the settings already in the config. The path is fixed here while the
    // contents may still change.
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
    // Absent until a case moves the factory's clock forward (move_factory_clock).
    clock_offset_ = root_ / "factory-clock-offset";
    ::setenv("WENDRO_TEST_FACTORY_CLOCK_OFFSET", clock_offset_.c_str(), 1);
    // The child gets its copy of the environment at this point. The variables must therefore be
    // set before it, and unsetting two of them afterwards does not affect the running daemon.
    pid_ = start(0);
    ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
    ::unsetenv("WENDRO_TEST_FACTORY_CLOCK_OFFSET");
    // Connecting earlier could find no listener on the port.
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    // kToken admits the client to the daemon and is not the forge's secret. The reply is awaited
    // here so that it is out of the way before the first request.
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory forge road test"})");
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    // GoogleTest runs TearDown for a skipped case too, so the root check is repeated and nothing
    // is removed without it.
    if (::geteuid() == 0) (void)sh("rm -rf " + home() + "/.wendro-factory");
    DaemonProcess::TearDown();
  }

  // The running daemon's factory reads the time this many seconds ahead of the real one.
  void move_factory_clock(std::chrono::seconds ahead) { std::ofstream(clock_offset_) << ahead.count() << "\n"; }

  // The agent's turns, one entry a line (tests/fixtures/fake_agent.cpp).
  void agent_script_lines(const std::vector<std::string>& lines) {
    // Opening the file truncates it: each call replaces the whole script and adds nothing to an
    // earlier one.
    std::ofstream out(script_);
    for (const auto& l : lines) out << l << "\n";
  }

  // Copies each branch of the bare repository with its commit id into the model in use. It adds
  // and overwrites but does not erase, so a branch deleted from the repository stays in the model.
  void sync_branches() {
    const std::string refs = run_output("git -C " + bare_.string() + " for-each-ref refs/heads --format='%(refname:short) %(objectname)'");
    std::map<std::string, std::string> heads;
    // Cuts the output line by line: "main 1a2b\nx 3c4d\n" gives main with 1a2b and x with 3c4d.
    // The last newline leaves an empty rest, which ends the loop. Git allows no space in a branch
    // name, so the first space is the separator.
    for (std::string_view rest = refs; !rest.empty();) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      if (const auto space = line.find(' '); space != std::string_view::npos)
        heads[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    // Shared by the three models, whose branch maps have the same type. Its return value serves as
    // the result of the with() callback.
    auto take = [&](std::map<std::string, std::string>& branches) {
      for (const auto& [name, sha] : heads) branches[name] = sha;
      return 0;
    };
    // SetUp fills one of these pointers; the null ones are passed over.
    if (model_) model_->with([&](GithubModel& m) { return take(m.repos_["acme/widget"].branches); });
    if (gitlab_) gitlab_->with([&](GitlabModel& m) { return take(m.projects_["acme/widget"].branches); });
    if (ado_) ado_->with([&](AzureDevopsModel& m) { return take(m.branches_); });
  }
  std::string pushed_head(const std::string& branch) {
    // A full commit id is 40 characters, so the cut drops the newline after it. An unknown branch
    // raises nothing here; compare the result with an expected id.
    return run_output("git -C " + bare_.string() + " rev-parse " + branch).substr(0, 40);
  }

  // Matches the reply by its type alone, not by request_id, so send one request at a time. With no
  // reply in 60 seconds it records a failure and returns an empty object, and text that does not
  // parse gives a default value. The case goes on either way.
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // Gives a string as it is and other values as compact JSON, so a boolean reads "true". A missing
  // key, or a value that is no object, reads "(absent)", which lets callers compare without
  // checking first.
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.is_object() ? v.find(key) : nullptr;
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  // Joins the outcome and its message, as in "ok: Moved", so one comparison covers both. Any "ok"
  // other than true counts as refused.
  std::string act(const std::string& request) {
    auto reply = ask(request, "factory_action_result");
    return (text(reply, "ok") == "true" ? "ok: " : "refused: ") + text(reply, "message");
  }
  json::Value board() {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* b = view.find("board");
    return b ? *b : json::Value{};
  }
  // Fetches a new board on each call and looks through the items of its nodes for the first one
  // with this card. Before the run exists the result is a default value, whose fields read
  // "(absent)", so a polling caller simply waits on.
  json::Value run_of(const std::string& card_id) {
    const json::Value b = board();
    const json::Value* nodes = b.find("nodes");
    if (nodes && nodes->is_array())
      for (const auto& node : nodes->as_array())
        if (const auto* items = node.find("items"); items && items->is_array())
          for (const auto& item : items->as_array())
            if (text(item, "card_id") == card_id) return item;
    return json::Value{};
  }
  ::testing::AssertionResult run_shows(const std::string& card_id, const std::function<bool(const json::Value&)>& wanted,
                                       std::string_view what, std::chrono::seconds limit) {
    // Kept outside the polling lambda so that a timeout can report the run as it was last seen.
    json::Value last;
    auto seen = test_support::eventually(
        [&] {
          last = run_of(card_id);
          return wanted(last);
        },
        limit, what);
    if (seen) return seen;
    const std::string log = slurp(stderr_of(0));
    // Prints at most the last 30000 bytes of the daemon's log: of 45000 bytes, those from 15000
    // on.
    return ::testing::AssertionFailure() << "the run is " << json::to_compact(last) << "\n" << log.substr(log.size() > 30000 ? log.size() - 30000 : 0);
  }
  ::testing::AssertionResult run_reaches(const std::string& card_id, const std::string& state, std::chrono::seconds limit = 120s) {
    // The state is sampled, so one that comes and goes between two polls can be missed. Wait for
    // states the run stays in.
    return run_shows(card_id, [&](const json::Value& run) { return text(run, "state") == state; }, "the run's state " + state, limit);
  }

  // Copies the pull requests out inside with(), so the caller holds no reference into the model.
  // GitHub keeps issues and pull requests in one numbered list, hence the filter. It needs model_,
  // which is set for GitHub alone.
  std::vector<fake_forge::GhIssue> pulls() {
    return model_->with([](GithubModel& m) {
      std::vector<fake_forge::GhIssue> out;
      for (const auto& [n, i] : m.issues_["acme/widget"])
        if (i.is_pull) out.push_back(i);
      return out;
    });
  }
  // The bodies of all comments in the GitHub model, whichever issue they belong to, in the model's
  // order. Cases rely on that order when they read the claim first and the closing comment second.
  std::vector<std::string> comments() {
    return model_->with([](GithubModel& m) {
      std::vector<std::string> out;
      for (const auto& [id, c] : m.comments_) out.push_back(c.body);
      return out;
    });
  }

  // This node's id, from the board's node list.
  Uuid node_id() {
    // Kept in a local because the pointer to the nodes below reaches into it.
    const json::Value nodes_view = board();
    const json::Value* nodes = nodes_view.find("nodes");
    // With no node the failure is recorded and a nil id returned, which callers check before
    // saving anything under it.
    if (!nodes || !nodes->is_array() || nodes->as_array().empty()) {
      ADD_FAILURE() << json::to_compact(nodes_view);
      return Uuid{};
    }
    return *Uuid::parse(text(nodes->as_array()[0], "node_id"));
  }

  // The factory account of the fixture's forge on this node, with its secret.
  void save_factory_account(const Uuid& node) {
    // A failed ASSERT below leaves only this method, so callers check HasFatalFailure() before
    // going on.
    const Uuid id = *Uuid::parse(kAccount);
    switch (kind_) {
      case RunForge::Github: {
        GithubAccountConfig account;
        account.id = id;
        account.name = "work";
        account.host_node_id = node;
        account.purpose = ForgeAccountPurpose::Factory;
        account.org = "acme";
        // The account is saved before its secret, since the token request refers to it by id. The
        // reply must list that id.
        auto accounts = ask(R"({"type":"save_github_account","account":)" + rec::to_json(account) + "}", "github_accounts");
        ASSERT_NE(json::to_compact(accounts).find(kAccount), std::string::npos) << json::to_compact(accounts);
        ASSERT_FALSE(ask(R"({"type":"set_github_token","account_id":")" + kAccount + R"(","token":")" + secret() + R"(","source":"pasted"})",
                         "github_token_saved")
                         .is_null());
        return;
      }
      case RunForge::Gitlab: {
        GitlabAccountConfig account;
        account.id = id;
        account.name = "work";
        account.host_node_id = node;
        account.base_url = forge_.base();
        account.group = "acme";
        account.purpose = ForgeAccountPurpose::Factory;
        // An hour between polls, far longer than the waits in these cases.
        account.poll_interval_secs = 3600;
        auto accounts = ask(R"({"type":"save_gitlab_account","account":)" + rec::to_json(account) + "}", "gitlab_accounts");
        ASSERT_NE(json::to_compact(accounts).find(kAccount), std::string::npos) << json::to_compact(accounts);
        auto saved = ask(R"({"type":"set_gitlab_token","account_id":")" + kAccount + R"(","token":")" + secret() + R"("})",
                         "gitlab_token_result");
        // Nothing sent above holds this name, so finding it in the reply shows that the token was
        // looked up at the forge.
        ASSERT_NE(json::to_compact(saved).find("factory-bot"), std::string::npos) << json::to_compact(saved);
        return;
      }
      case RunForge::AzureDevops: {
        AzureDevopsAccountConfig account;
        account.id = id;
        account.name = "work";
        account.host_node_id = node;
        account.base_url = forge_.base();
        account.organizations = {"acme"};
        account.purpose = ForgeAccountPurpose::Factory;
        account.poll_interval_secs = 3600;
        auto accounts = ask(R"({"type":"save_azure_devops_account","account":)" + rec::to_json(account) + "}", "azure_devops_accounts");
        ASSERT_NE(json::to_compact(accounts).find(kAccount), std::string::npos) << json::to_compact(accounts);
        auto saved = ask(R"({"type":"set_azure_devops_token","account_id":")" + kAccount + R"(","token":")" + secret() + R"("})",
                         "azure_devops_token_saved");
        // This reply is checked for the flag alone; the compact form has no space after the colon,
        // which the searched text must match.
        ASSERT_NE(json::to_compact(saved).find("\"token_set\":true"), std::string::npos) << json::to_compact(saved);
        return;
      }
    }
  }

  // The forge project run as the test's factory account and its Main board, linked to the
  // repository when `linked`.
  FactoryProject save_forge_project(const Uuid& node, bool linked) {
    FactoryProject project;
    project.id = Uuid::v4();
    project.name = "Widget";
    project.source.v = FactoryProjectSource::Forge{*Uuid::parse(kAccount), repo()};
    project.runner.node_id = node;
    project.runner.run_as_user = user();
    project.autonomy = FactoryAutonomy::Auto;
    // One run at a time for the project.
    project.wip_limit = 1;
    project.weight = 1;
    // The dispatcher loads the project's own rules before the repository's file is read.
    project.factory_toml = "check = \"true\"\n";
    // An EXPECT, because the method returns a value; after a refusal the case goes on with a
    // project the daemon did not store.
    EXPECT_EQ(act(R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})"), "ok: Saved");
    FactoryProjectBoard main_board;
    // The Main board has the same id as its project. save_card and the issue import depend on this
    // when they pass the project's id as the board's.
    main_board.id = project.id;
    main_board.project_id = project.id;
    main_board.name = "Main";
    if (linked) main_board.link = FactoryIssueLink{*Uuid::parse(kAccount), repo(), false, std::nullopt};
    EXPECT_EQ(act(R"({"type":"save_factory_project_board","board":)" + rec::to_json(main_board) + R"(,"request_id":"b"})").substr(0, 3), "ok:");
    return project;
  }

  // A card filed by the owner on the project's Main board; its id.
  std::string save_card(const FactoryProject& project, const std::string& title, std::optional<FactorySource> source) {
    FactoryCard card;
    card.id = Uuid::v4();
    card.project_id = project.id;
    card.board_id = project.id;
    card.title = title;
    card.body = "Print hello from the widget.";
    // Filed in the backlog, so that the case decides when to call move_to_ready.
    card.column = FactoryColumn::Backlog;
    card.source = std::move(source);
    EXPECT_EQ(act(R"({"type":"save_factory_card","card":)" + rec::to_json(card) + R"(,"request_id":"c"})"), "ok: Saved");
    return card.id.to_string();
  }

  // The factory account with its token, the forge project run as the test's factory account,
  // its board linked to the repository, and issue #1 imported: the project and the card.
  std::pair<FactoryProject, std::string> linked_issue_card() {
    FactoryProject project;
    std::string card_id;
    // ASSERT macros return without a value, which a method returning a pair does not allow, so the
    // steps run in a void lambda called on the spot. If one fails, card_id stays empty, and that
    // is what callers assert on.
    [&] {
      const Uuid node = node_id();
      ASSERT_FALSE(node.is_nil());
      save_factory_account(node);
      if (::testing::Test::HasFatalFailure()) return;
      project = save_forge_project(node, true);

      // Step 1: the linked board imports the issue as a card.
      ASSERT_EQ(act(R"({"type":"import_factory_issues","board_id":")" + project.id.to_string() + R"(","numbers":[1],"request_id":"i"})"),
                "ok: Imported 1 issue");
      // The action's reply does not carry the card's id, so the board is polled for the title,
      // made of the issue's number and its own title.
      ASSERT_TRUE(test_support::eventually(
          [&] {
            const json::Value b = board();
            if (const json::Value* cards = b.find("cards"); cards && cards->is_array())
              for (const auto& c : cards->as_array())
                if (text(c, "title") == "#1 Add hello") card_id = text(c, "id");
            return !card_id.empty();
          },
          30s, "the imported card"));
    }();
    return {project, card_id};
  }

  // Sends an empty rank and returns act()'s string, "ok: Moved" on success.
  std::string move_to_ready(const std::string& card_id) {
    return act(R"({"type":"move_factory_card","card_id":")" + card_id + R"(","column":"ready","rank":"","request_id":"m"})");
  }

  // The item is the run, so this takes the run's id and not the card's. The values are pasted into
  // the JSON as they are and must need no escaping.
  std::string item_action(const FactoryProject& project, const std::string& run_id, std::string_view action) {
    return act(R"({"type":"factory_item_action","project_id":")" + project.id.to_string() + R"(","item_id":")" + run_id +
               R"(","action":")" + std::string(action) + R"(","request_id":"x"})");
  }

  // Step 7: the secret only ever in the header; every git request carried it; nothing of it
  // in the daemon's log.
  void expect_secret_only_in_headers() {
    const auto received = forge_.received();
    // GitLab's API takes the token in its own header; git's header holds it base64-encoded.
    const std::string_view api_header = kind_ == RunForge::Gitlab ? "private-token" : "authorization";
    for (const auto& place : fake_forge::requests_holding(received, kForgeToken, api_header)) ADD_FAILURE() << "the secret in " << place;
    std::size_t git_requests = 0;
    for (const auto& r : received) {
      // Skips API calls. Git URLs hold ".git/" on GitHub and GitLab and "/_git/" on Azure DevOps.
      if (r.target.find(".git/") == std::string::npos && r.target.find("/_git/") == std::string::npos) continue;
      ++git_requests;
      // Checks that the header is there; its value is the git server's to compare. Git left to
      // itself asks first without a credential and adds one after a 401, so even the first request
      // has to carry the header here. The name is matched in lower case.
      bool has = false;
      for (const auto& [name, value] : r.headers) has = has || name == "authorization";
      EXPECT_TRUE(has) << r.method << " " << r.target;
    }
    // Without a single git request the loop above would pass having checked nothing.
    EXPECT_GT(git_requests, 0u);
    EXPECT_EQ(slurp(stderr_of(0)).find(std::string(kForgeToken)), std::string::npos);
  }

  RunForge kind_;
  // Declared before the outage and the models that work on it. Members are destroyed in reverse
  // order, so the forge outlasts them.
  forge_fakes::FakeForge forge_;
  fake_forge::Outage outage_;
  // Of this and the next two pointers, SetUp fills the one for kind_ and leaves the others null.
  std::unique_ptr<GithubModel> model_;
  std::unique_ptr<GitlabModel> gitlab_;
  std::unique_ptr<AzureDevopsModel> ado_;
  // Set in SetUp, all below root_: the repository git serves, the agent's script, and the clock
  // file, which does not exist until move_factory_clock writes it.
  fs::path bare_, script_, clock_offset_;
  pid_t pid_ = -1;
  // Created once the daemon listens; ask() and what is built on it need it.
  std::unique_ptr<WsClient> c_;
};

}  // namespace wendro::daemon::process_test
