// A forge project's run through a real daemon, real git and the fake agent, against the
// loopback GitHub: the linked board imports issue #1, the run claims the issue, pushes its
// branch, opens a pull request with its marker and tier label, re-runs failed CI once, waits
// for green, and merges at the pushed head once the owner says so, releasing its claim. A
// forge outage in the middle changes nothing of that: one pull request, one claim. The token
// reaches the forge only in its header. Forge runs work as a factory OS account, which only
// root can make.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "tests/support/eventually.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using fake_forge::GithubModel;

const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
constexpr std::string_view kUser = "wendro-factory-test";
constexpr std::string_view kUserHome = "/var/tmp/wendro-factory-test";
constexpr std::string_view kForgeToken = "t0k3n";
const std::string kAccount = "5d0c2a41-7e1f-4b6a-8c2d-1f3e5a7b9c01";

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class FactoryForgeRoad : public DaemonProcess {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "forge runs work as a factory OS account, which only root can make";
    DaemonProcess::SetUp();
    const std::string user(kUser), home(kUserHome);
    if (sh("id -u " + user + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + user) != 0)
      GTEST_SKIP() << "useradd could not create " << user;
    ASSERT_EQ(sh("mkdir -p " + home + " && chown " + user + " " + home + " && rm -rf " + home + "/.wendro-factory && chmod 755 " +
                 root_.string()),
              0);

    // The repository on the forge: main with the rules, served over git's HTTP protocol only
    // with the factory token's header.
    const fs::path seed = root_ / "seed";
    bare_ = root_ / "forge" / "acme" / "widget.git";
    ASSERT_EQ(sh("git init -q -b main " + seed.string() + " && cd " + seed.string() + " && mkdir -p .wendro/factory && printf '%s\\n' " +
                 "'setup = \"true\"' 'check = \"true\"' 'triage = false' > .wendro/factory/factory.toml && echo hello > README && "
                 "git add . && git -c user.name=o -c user.email=o@o commit -qm init && git clone -q --bare . " +
                 bare_.string()),
              0);
    outage_.install(forge_);
    // The model's branches follow the repository git serves.
    forge_.handle([this](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
      if (r.path.starts_with("/repos/acme/widget")) sync_branches();
      return std::nullopt;
    });
    // The token check, before the model (which knows no GET /user).
    forge_.handle([](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
      if (r.method != "GET" || r.path != "/user") return std::nullopt;
      return forge_fakes::Reply::json(R"({"login":"factory-bot","id":7,"type":"User"})").with("X-OAuth-Scopes", "repo");
    });
    model_ = std::make_unique<GithubModel>(forge_, std::string(kForgeToken));
    model_->seed_widget();
    forge_fakes::serve_git_repositories(forge_, root_ / "forge", "basic " + base64::encode("x-access-token:" + std::string(kForgeToken)));
    std::ofstream(root_ / "endpoints") << "github_api = " << forge_.base() << "\ngithub_web = " << forge_.base()
                                       << "\nazure_devops_profile = " << forge_.base() << "\nazure_devops_public = " << forge_.base() << "\n";

    script_ = root_ / "agent-script";
    std::ofstream(script_) << "";
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
    pid_ = start(0);
    ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory forge road test"})");
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    if (::geteuid() == 0) (void)sh("rm -rf " + std::string(kUserHome) + "/.wendro-factory");
    DaemonProcess::TearDown();
  }

  // The agent's turns, one entry a line (tests/fixtures/fake_agent.cpp).
  void agent_script_lines(const std::vector<std::string>& lines) {
    std::ofstream out(script_);
    for (const auto& l : lines) out << l << "\n";
  }

  void sync_branches() {
    const std::string refs = run_output("git -C " + bare_.string() + " for-each-ref refs/heads --format='%(refname:short) %(objectname)'");
    model_->with([&](GithubModel& m) {
      auto& branches = m.repos_["acme/widget"].branches;
      for (std::string_view rest = refs; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (const auto space = line.find(' '); space != std::string_view::npos)
          branches[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      return 0;
    });
  }

  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.is_object() ? v.find(key) : nullptr;
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  std::string act(const std::string& request) {
    auto reply = ask(request, "factory_action_result");
    return (text(reply, "ok") == "true" ? "ok: " : "refused: ") + text(reply, "message");
  }
  json::Value board() {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* b = view.find("board");
    return b ? *b : json::Value{};
  }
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
    json::Value last;
    auto seen = test_support::eventually(
        [&] {
          last = run_of(card_id);
          return wanted(last);
        },
        limit, what);
    if (seen) return seen;
    const std::string log = slurp(stderr_of(0));
    return ::testing::AssertionFailure() << "the run is " << json::to_compact(last) << "\n" << log.substr(log.size() > 30000 ? log.size() - 30000 : 0);
  }
  ::testing::AssertionResult run_reaches(const std::string& card_id, const std::string& state, std::chrono::seconds limit = 120s) {
    return run_shows(card_id, [&](const json::Value& run) { return text(run, "state") == state; }, "the run's state " + state, limit);
  }

  std::vector<fake_forge::GhIssue> pulls() {
    return model_->with([](GithubModel& m) {
      std::vector<fake_forge::GhIssue> out;
      for (const auto& [n, i] : m.issues_["acme/widget"])
        if (i.is_pull) out.push_back(i);
      return out;
    });
  }
  std::vector<std::string> comments() {
    return model_->with([](GithubModel& m) {
      std::vector<std::string> out;
      for (const auto& [id, c] : m.comments_) out.push_back(c.body);
      return out;
    });
  }

  // The factory account with its token, the forge project run as the test's factory account,
  // its board linked to the repository, and issue #1 imported: the project and the card.
  std::pair<FactoryProject, std::string> linked_issue_card() {
    FactoryProject project;
    std::string card_id;
    [&] {
      const json::Value nodes_view = board();
      const json::Value* nodes = nodes_view.find("nodes");
      ASSERT_TRUE(nodes && nodes->is_array() && !nodes->as_array().empty()) << json::to_compact(nodes_view);
      const Uuid node = *Uuid::parse(text(nodes->as_array()[0], "node_id"));

      // The factory account on this node, and its token.
      GithubAccountConfig account;
      account.id = *Uuid::parse(kAccount);
      account.name = "work";
      account.host_node_id = node;
      account.purpose = ForgeAccountPurpose::Factory;
      account.org = "acme";
      auto accounts = ask(R"({"type":"save_github_account","account":)" + rec::to_json(account) + "}", "github_accounts");
      ASSERT_NE(json::to_compact(accounts).find(kAccount), std::string::npos) << json::to_compact(accounts);
      ASSERT_FALSE(ask(R"({"type":"set_github_token","account_id":")" + kAccount + R"(","token":")" + std::string(kForgeToken) +
                           R"(","source":"pasted"})",
                       "github_token_saved")
                       .is_null());

      project.id = Uuid::v4();
      project.name = "Widget";
      project.source.v = FactoryProjectSource::Forge{account.id, "acme/widget"};
      project.runner.node_id = node;
      project.runner.run_as_user = std::string(kUser);
      project.autonomy = FactoryAutonomy::Auto;
      project.wip_limit = 1;
      project.weight = 1;
      // The dispatcher loads the project's own rules before the repository's file is read.
      project.factory_toml = "check = \"true\"\n";
      ASSERT_EQ(act(R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})"), "ok: Saved");
      FactoryProjectBoard main_board;
      main_board.id = project.id;
      main_board.project_id = project.id;
      main_board.name = "Main";
      main_board.link = FactoryIssueLink{account.id, "acme/widget", false, std::nullopt};
      ASSERT_EQ(act(R"({"type":"save_factory_project_board","board":)" + rec::to_json(main_board) + R"(,"request_id":"b"})").substr(0, 3), "ok:");

      // Step 1: the linked board imports the issue as a card.
      ASSERT_EQ(act(R"({"type":"import_factory_issues","board_id":")" + project.id.to_string() + R"(","numbers":[1],"request_id":"i"})"),
                "ok: Imported 1 issue");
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

  std::string item_action(const FactoryProject& project, const std::string& run_id, std::string_view action) {
    return act(R"({"type":"factory_item_action","project_id":")" + project.id.to_string() + R"(","item_id":")" + run_id +
               R"(","action":")" + std::string(action) + R"(","request_id":"x"})");
  }

  forge_fakes::FakeForge forge_;
  fake_forge::Outage outage_;
  std::unique_ptr<GithubModel> model_;
  fs::path bare_, script_;
  pid_t pid_ = -1;
  std::unique_ptr<WsClient> c_;
};

TEST_F(FactoryForgeRoad, AnIssueRunsFromClaimToMergedAtThePushedHead) {
  // The agent writes code with its test; the reviewer passes it.
  agent_script_lines({"* sh printf 'echo hello\\n' > hello.sh && printf 'sh hello.sh | grep -q hello\\n' > hello_test.sh && git add "
                      "hello.sh hello_test.sh && git commit -qm 'feat: hello'",
                      "* result Added hello.sh with its test.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds hello.sh.\", \"questions\": "
                      "[]}\\n```"});
  const auto [project, card_id] = linked_issue_card();
  ASSERT_FALSE(card_id.empty());

  // Step 2: Ready; the forge goes down for a while as the run starts.
  outage_.start(std::chrono::seconds(15));
  ASSERT_EQ(act(R"({"type":"move_factory_card","card_id":")" + card_id + R"(","column":"ready","rank":"","request_id":"m"})"), "ok: Moved");
  ASSERT_TRUE(test_support::eventually([&] { return !comments().empty(); }, 180s, "the claim comment")) << slurp(stderr_of(0));
  const json::Value run = run_of(card_id);
  const std::string run_id = text(run, "id");
  EXPECT_TRUE(comments()[0].ends_with("<!-- wendro-factory-claim account=" + kAccount + " card=" + card_id + " run=" + run_id +
                                      " state=active -->"))
      << comments()[0];
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto labels = model_->with([](GithubModel& m) { return m.issues_["acme/widget"][1].labels; });
        return labels == std::vector<std::string>{"wendro-factory", "wendro: in progress"};
      },
      30s, "the issue's labels"));

  // Step 3: the pull request, its footer, its tier label, its head the pushed branch.
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 300s));
  ASSERT_EQ(pulls().size(), 1u);
  const fake_forge::GhIssue pull = pulls()[0];
  EXPECT_TRUE(pull.body.ends_with("<!-- wendro-factory:item=" + run_id + " -->")) << pull.body;
  EXPECT_EQ(pull.labels, std::vector<std::string>{"factory:t1"});
  const std::string pushed = run_output("git -C " + bare_.string() + " rev-parse " + pull.head).substr(0, 40);
  EXPECT_EQ(pull.head_sha, pushed);

  // Step 4: red CI is re-run once; green goes to the owner.
  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "failure", "boom"}});
  ASSERT_TRUE(run_shows(card_id, [](const json::Value& r) { return text(r, "detail") == "CI failed; re-running the failed jobs once to rule out a flake."; },
                        "the flake re-run", 120s));
  EXPECT_EQ(model_->with([](GithubModel& m) { return m.runs_["acme/widget"].at(0).reruns; }), 1u);
  model_->with([&](GithubModel& m) {
    m.runs_["acme/widget"].clear();
    return 0;
  });
  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "success", "ok"}});
  ASSERT_TRUE(run_reaches(card_id, "review_wait", 180s));

  // The owner's merge: at the pushed head, then merged, the claim released.
  EXPECT_EQ(item_action(project, run_id, "merge").substr(0, 3), "ok:");
  ASSERT_TRUE(run_reaches(card_id, "merged", 120s));
  auto merges = model_->with([](GithubModel& m) { return m.merges_; });
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].sha, pushed);
  // The claim released, then the issue closed by the merge.
  ASSERT_TRUE(test_support::eventually([&] { return comments().size() >= 2; }, 60s, "the issue's closing comment"));
  ASSERT_EQ(comments().size(), 2u) << "one claim comment through the outage";
  EXPECT_NE(comments()[0].find("stopped working on this issue (merged)."), std::string::npos) << comments()[0];
  EXPECT_EQ(comments()[1], fmt::format("Resolved by #{}, merged by the Wendro factory.", pull.number));
  EXPECT_EQ(pulls().size(), 1u) << "one pull request through the outage";

  // Step 7: the token only ever in the header; every git request carried it.
  const auto received = forge_.received();
  EXPECT_TRUE(fake_forge::requests_holding(received, kForgeToken).empty());
  std::size_t git_requests = 0;
  for (const auto& r : received) {
    if (r.target.find(".git/") == std::string::npos) continue;
    ++git_requests;
    bool has = false;
    for (const auto& [name, value] : r.headers) has = has || name == "authorization";
    EXPECT_TRUE(has) << r.method << " " << r.target;
  }
  EXPECT_GT(git_requests, 0u);
  EXPECT_EQ(slurp(stderr_of(0)).find(std::string(kForgeToken)), std::string::npos);
}

TEST_F(FactoryForgeRoad, AChangeToCiWorkflowsIsPushedOnlyOnceTheOwnerApprovesIt) {
  agent_script_lines({"* sh mkdir -p .github/workflows && printf 'on: push\\n' > .github/workflows/ci.yml && git add .github && git commit "
                      "-qm 'ci: workflow'",
                      "* result Added the CI workflow.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds CI.\", \"questions\": "
                      "[]}\\n```"});
  const auto [project, card_id] = linked_issue_card();
  ASSERT_FALSE(card_id.empty());
  ASSERT_EQ(act(R"({"type":"move_factory_card","card_id":")" + card_id + R"(","column":"ready","rank":"","request_id":"m"})"), "ok: Moved");
  ASSERT_TRUE(run_reaches(card_id, "waiting_owner", 240s));
  const json::Value held = run_of(card_id);
  EXPECT_TRUE(text(held, "detail").starts_with("the change edits CI workflow files")) << text(held, "detail");
  EXPECT_TRUE(pulls().empty());
  const std::string branch = text(held, "branch");
  EXPECT_EQ(run_output("git -C " + bare_.string() + " branch --list " + branch), "") << "nothing pushed before the approval";

  EXPECT_EQ(item_action(project, text(held, "id"), "approve_workflows"), "ok: Approved; pushing");
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 120s));
  ASSERT_EQ(pulls().size(), 1u);
  EXPECT_EQ(pulls()[0].head, branch);
  EXPECT_EQ(pulls()[0].head_sha, run_output("git -C " + bare_.string() + " rev-parse " + branch).substr(0, 40));
}

}  // namespace
}  // namespace wendro::daemon::process_test
