// A folder project's run through a real daemon, real git and sh, and the fake agent: a card
// goes from Ready to merged into the folder's branch by itself; a failing check gets a fix
// turn; a riskier change waits for the owner, whose merge meets a dirty folder first; a run
// that asks a question gets the owner's answer as its agent's next turn. Under a root test
// runner the run works as a regular account the test creates.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory folder road test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
constexpr std::string_view kAccount = "wendro-factorytest";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorytest";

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

class FactoryFolderRoad : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    if (::geteuid() == 0) {
      // Runs never work as root: a regular account the test makes (and leaves) does the work.
      account_ = std::string(kAccount);
      if (sh("id -u " + account_ + " >/dev/null 2>&1") != 0 &&
          sh("useradd -M -N -s /bin/sh -d " + std::string(kAccountHome) + " " + account_) != 0)
        GTEST_SKIP() << "useradd could not create " << account_;
      ASSERT_EQ(sh("mkdir -p " + std::string(kAccountHome) + " && chown " + account_ + " " + std::string(kAccountHome) +
                   " && chmod 755 " + root_.string()),
                0);
    }
    // What this test's runs leave in the account's home is told from what earlier runs left by
    // this file's time (a daemon stopped mid hand-over leaves its bundle for an hour).
    std::ofstream(root_ / "started.marker") << "";
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    script_ = root_ / "agent-script";
    prompts_ = root_ / "prompts.jsonl";
    std::ofstream(script_) << "";
    std::ofstream(prompts_) << "";
    fs::permissions(prompts_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    // The agent runs with a clean environment of its account: its script comes from the
    // variables the daemon hands every agent, through the run-as helper's pass-through names.
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n"
                                          << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.card_journal\" = true\n\"factory.step_run\" = true\n"
                                             "\"factory.evidence\" = true\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    const std::string git = "git -C " + repo_.string();
    ASSERT_EQ(sh(git + " init -q -b main && mkdir -p " + repo_.string() + "/.wendro/factory && printf '%s\\n' " +
                 "'setup = \"true\"' 'check = \"grep -q good a.c\"' 'triage = false' 'auto_merge_t0 = true' > " + repo_.string() +
                 "/.wendro/factory/factory.toml && printf 'read me\\n' > " + repo_.string() + "/README.md && " + git +
                 " add . && " + git + " -c user.name=t -c user.email=t@t commit -qm init"),
              0);
    if (!account_.empty()) {
      ASSERT_EQ(sh("chown -R " + account_ + " " + repo_.string()), 0);
    }
    configure();
    connect(0);
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }
  // What a fixture adds to the daemon before it starts.
  virtual void configure() {}
  void connect(int n) {
    pid_ = start(n);
    ASSERT_TRUE(wait_for_log(n, "listening", 60s)) << slurp(stderr_of(n));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  // The agent's turns, one entry a line: `TRIGGER ACTION ARG` (tests/fixtures/fake_agent.cpp).
  void agent_script(const std::vector<std::string>& lines) {
    std::ofstream out(script_);
    for (const auto& l : lines) out << l << "\n";
  }
  // A shell line that commits the file it writes (only that file: the agent layer leaves its
  // own instruction files in the folder).
  static std::string commit(const std::string& write, const std::string& file, const std::string& message) {
    return "* sh " + write + " && git add " + file + " && git commit -qm '" + message + "'";
  }

  // The reviewer's turn (its brief names it the reviewer): an answer with these findings.
  static std::string review(const std::string& trigger, const std::string& findings) {
    return "%" + trigger + " result ```json\\n{\"findings\": [" + findings +
           "], \"tier\": \"t1\", \"walkthrough\": \"Writes a.c.\", \"questions\": []}\\n```";
  }
  static std::string clean_review() { return review("reviewer.", ""); }

  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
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
  // The run of the card, as the node's board shows it. The client is sent the board each time
  // it changes as well as in answer to a request, on two paths: a board built just before a
  // save can arrive after the answer built just after it. Like any client following the board,
  // this keeps the newest copy of the run it was shown; a run stored over by an older copy still
  // shows, since every store stamps the run anew.
  json::Value run_of(const std::string& card_id) {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    if (nodes && nodes->is_array())
      for (const auto& node : nodes->as_array())
        if (const auto* items = node.find("items"); items && items->is_array())
          for (const auto& item : items->as_array())
            if (text(item, "card_id") == card_id) return newest_copy(card_id, item);
    return json::Value{};
  }
  json::Value newest_copy(const std::string& card_id, const json::Value& item) {
    const auto stamp = Timestamp::parse_rfc3339(text(item, "updated_at"));
    EXPECT_TRUE(stamp) << json::to_compact(item);
    if (!stamp) return item;
    const auto seen = newest_runs_.find(card_id);
    if (seen != newest_runs_.end() && text(seen->second.second, "id") == text(item, "id") && seen->second.first > *stamp)
      return seen->second.second;
    newest_runs_.insert_or_assign(card_id, std::make_pair(*stamp, item));
    return item;
  }
  ::testing::AssertionResult run_reaches(const std::string& card_id, const std::string& state, std::chrono::seconds limit = 60s) {
    json::Value last;
    auto seen = test_support::eventually(
        [&] {
          last = run_of(card_id);
          return text(last, "state") == state;
        },
        limit, "the run's state");
    if (seen) return seen;
    return ::testing::AssertionFailure() << "the run is " << json::to_compact(last) << ", not " << state << "\n"
                                         << slurp(stderr_of(0)).substr(0, 20000);
  }

  std::string ops_user() const { return account_.empty() ? platform_user() : account_; }
  static std::string platform_user() { return run_output("id -un").substr(0, run_output("id -un").find('\n')); }

  Uuid save_project(const std::string& rules = "check = \"grep -q good a.c\"\n", std::optional<std::string> push_remote = std::nullopt) {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    const auto node_id = Uuid::parse(nodes && nodes->is_array() && !nodes->as_array().empty() ? text(nodes->as_array()[0], "node_id") : "");
    EXPECT_TRUE(node_id);
    FactoryProject project;
    project.id = Uuid::v4();
    project.name = "Folder road";
    project.source.v = FactoryProjectSource::Folder{node_id.value_or(Uuid{}), repo_.string(), std::nullopt};
    project.delivery.v = FactoryDelivery::LocalBranch{"main"};
    if (push_remote) project.delivery.v = FactoryDelivery::PushBranch{*push_remote, "main"};
    project.autonomy = FactoryAutonomy::Auto;
    project.own_user_ack = true;
    project.wip_limit = 2;
    project.weight = 1;
    if (!account_.empty()) project.runner.run_as_user = account_;
    project.runner.ops_user = ops_user();
    // The dispatcher loads the project's own rules before the repository's file is read.
    project.factory_toml = rules;
    EXPECT_EQ(act(R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})"), "ok: Saved");
    return project.id;
  }
  std::string start_card(const Uuid& project, const std::string& title, const std::string& body = "Do it.",
                         std::vector<FactoryAcceptanceCheck> acceptance = {}) {
    FactoryCard card;
    card.acceptance = std::move(acceptance);
    card.id = Uuid::v4();
    card.project_id = project;
    card.board_id = project;
    card.title = title;
    card.body = body;
    card.author.v = FactoryCardAuthor::Owner{};
    EXPECT_EQ(act(R"({"type":"save_factory_card","card":)" + rec::to_json(card) + R"(,"request_id":"c"})"), "ok: Saved");
    EXPECT_EQ(act(fmt::format(R"({{"type":"move_factory_card","card_id":"{}","column":"ready","rank":"","request_id":"m"}})",
                              card.id.to_string())),
              "ok: Moved");
    return card.id.to_string();
  }
  // The card of that title, as the board shows it.
  json::Value card_titled(const std::string& title) {
    const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* cards = view.find("board") ? view.find("board")->find("cards") : nullptr;
    if (cards && cards->is_array())
      for (const auto& c : cards->as_array())
        if (text(c, "title") == title) return c;
    return json::Value{};
  }
  std::string item_action(const Uuid& project, const json::Value& run, std::string_view action) {
    return act(fmt::format(R"({{"type":"factory_item_action","project_id":"{}","item_id":"{}","action":"{}","request_id":"x"}})",
                           project.to_string(), text(run, "id"), action));
  }
  std::string main_log() { return run_output("git -c 'safe.directory=*' -C " + repo_.string() + " log --first-parent --format=%s main"); }
  std::string prompts() { return slurp(prompts_); }

  std::string account_;
  fs::path repo_, script_, prompts_;
  pid_t pid_ = -1;
  std::unique_ptr<WsClient> c_;
  std::map<std::string, std::pair<Timestamp, json::Value>> newest_runs_;  // by card id
};

TEST_F(FactoryFolderRoad, ADocumentationChangeMergesByItselfWithoutAMergeCommit) {
  // The agent adds everything: the files the agent layer left in its folder stay out.
  agent_script({"* record " + prompts_.string(), commit("printf hi > hello.txt", "-A", "feat: hello"),
                "* result Added hello.txt.\\nRisk: T0 one text file"});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Add hello.txt");
  ASSERT_TRUE(run_reaches(card, "merged"));
  EXPECT_EQ(main_log(), "feat: hello\ninit\n") << "fast-forwarded: no merge commit";
  EXPECT_EQ(run_output("git -c 'safe.directory=*' -C " + repo_.string() + " show main:hello.txt"), "hi");
  EXPECT_EQ(run_output("git -c 'safe.directory=*' -C " + repo_.string() + " show --name-only --format= main"), "hello.txt\n");
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "risk"), R"({"tier":"t0","reasons":["only documentation or lock files"]})") << json::to_compact(run);
  // The first turn is the engineer's brief, in the run's clone on its branch.
  EXPECT_NE(prompts().find("Add hello.txt"), std::string::npos) << prompts();
  EXPECT_NE(prompts().find("factory/add-hello-txt-"), std::string::npos) << prompts();
  // The card is done, and the clone goes once the run is merged.
  const std::string clone = (account_.empty() ? std::string(::getenv("HOME")) : std::string(kAccountHome)) + "/.wendro-factory/" + text(run, "id");
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(clone); }, 30s, "the clone removed"));
  // The run's agent, still live as the run's account, does not keep the daemon from stopping.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid_, 10s), 0);
}

TEST_F(FactoryFolderRoad, ALandedCardsAcceptanceChecksGoToAVerifierAndAFailingOneToTheOwner) {
  const FactoryAcceptanceCheck says_hi{Uuid::v4(), "hello.txt says hi", "grep -q hi hello.txt"};
  const FactoryAcceptanceCheck readme{Uuid::v4(), "the README names hello.txt", std::nullopt};
  // The verifier's turn (its prompt says it is the verifier) reports one check failing.
  agent_script({commit("printf hi > hello.txt", "hello.txt", "feat: hello"), "* result Added hello.txt.\\nRisk: T0 one text file",
                "%verifier. record " + prompts_.string(), "%verifier. sh printf more >> hello.txt && git commit -qam more",
                "%verifier. result Checked.\\n```json\\n{\"verified\": [{\"id\": \"" + says_hi.id.to_string() +
                    "\", \"passed\": true, \"evidence\": \"exit 0\"}, {\"id\": \"" + readme.id.to_string() +
                    "\", \"passed\": false, \"evidence\": \"the README says nothing\"}]}\\n```"});
  const Uuid project = save_project();
  start_card(project, "Add hello.txt", "Do it.", {says_hi, readme});
  json::Value goal;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        goal = card_titled("Add hello.txt");
        return text(goal, "column") == "review" && text(goal, "note").find("acceptance checks failed") != std::string::npos;
      },
      90s, "the verifier's verdict on the card"))
      << json::to_compact(goal) << "\n" << slurp(stderr_of(0)).substr(0, 20000);
  EXPECT_EQ(text(goal, "note"), "1 of 2 acceptance checks failed: send it back with a note, or accept it");
  const std::string asked = prompts();
  EXPECT_NE(asked.find("You are the factory's verifier. The work of the goal \\\"Add hello.txt\\\" has landed on `main`"),
            std::string::npos)
      << asked;
  EXPECT_NE(asked.find("Command: `grep -q hi hello.txt`"), std::string::npos) << asked;
  // What the verifier did in its clone never reaches the owner's branch.
  EXPECT_EQ(main_log(), "feat: hello\ninit\n");
  EXPECT_EQ(slurp(stderr_of(0)).find("factory started the verifier of a goal"), slurp(stderr_of(0)).rfind("factory started the verifier of a goal"))
      << "one verification per landing";
}

TEST_F(FactoryFolderRoad, AMergedFileChangedAgainSoonAfterMarksTheRunReworked) {
  agent_script({commit("printf hi > hello.txt", "hello.txt", "feat: hello"), "* result Added hello.txt.\\nRisk: T0 one text file"});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Add hello.txt");
  ASSERT_TRUE(run_reaches(card, "merged"));
  EXPECT_EQ(text(run_of(card), "reworked"), "(absent)") << "undecided while nothing touched the merged files";
  // The owner changes the merged file a day later; the daemon's next hourly pass (its first
  // after a start) reads the folder's branch through the mirror and finds it.
  const std::string owner_commit = "cd " + repo_.string() + " && printf again > hello.txt && git -c user.name=o -c user.email=o@o commit -qam again";
  ASSERT_EQ(sh(account_.empty() ? owner_commit : "runuser -u " + account_ + " -- sh -c '" + owner_commit + "'"), 0);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid_, 10s), 0);
  connect(1);
  EXPECT_TRUE(test_support::eventually([&] { return text(run_of(card), "reworked") == "true"; }, 60s, "the run marked reworked"))
      << json::to_compact(run_of(card));
}

TEST_F(FactoryFolderRoad, AMergedRunIsDeployedFromAFreshCloneOfTheTarget) {
  agent_script({commit("printf hi > hello.txt", "hello.txt", "feat: hello"), "* result Added hello.txt.\\nRisk: T0 one text file"});
  const Uuid project = save_project("check = \"grep -q good a.c || true\"\ndeploy = \"cat hello.txt && echo ' shipped from' && git branch --show-current\"\n");
  const std::string card = start_card(project, "Add hello.txt");
  ASSERT_TRUE(run_reaches(card, "merged"));
  EXPECT_EQ(item_action(project, run_of(card), "deploy"), "ok: Deployed");
  // The board sent just before the answer may still show the run without its deploy.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const json::Value shown = run_of(card);
        return shown.find("deploy") && shown.find("deploy")->is_object();
      },
      20s, "the deploy on the board"));
  const json::Value run = run_of(card);
  const json::Value* deploy = run.find("deploy");
  ASSERT_TRUE(deploy && deploy->is_object()) << json::to_compact(run);
  EXPECT_EQ(text(*deploy, "ok"), "true");
  EXPECT_NE(text(*deploy, "tail").find("hi shipped from\nfactory/deploy-" + text(run, "id").substr(0, 8)), std::string::npos) << text(*deploy, "tail");
  const std::string home = account_.empty() ? std::string(::getenv("HOME")) : std::string(kAccountHome);
  EXPECT_FALSE(fs::exists(home + "/.wendro-factory/" + text(run, "id") + ".deploy")) << "the deploy clone goes afterwards";
}

TEST_F(FactoryFolderRoad, TheFilesTabReadsTheFoldersTargetThroughTheMirror) {
  const std::string add = "cd " + repo_.string() + " && mkdir -p .wendro/chat-files && printf n > .wendro/notes.md && printf c > .wendro/chat-files/c.md"
                          " && git add .wendro && git -c user.name=o -c user.email=o@o commit -qm notes";
  ASSERT_EQ(sh(account_.empty() ? add : "runuser -u " + account_ + " -- sh -c '" + add + "'"), 0);
  const Uuid project = save_project();
  const auto read = [&](const std::string& path) {
    return ask(fmt::format(R"({{"type":"read_factory_file","file":{{"type":"project_repo","project_id":"{}","path":"{}"}},"request_id":"f"}})",
                           project.to_string(), path),
               "factory_file_text");
  };
  const json::Value rules = read(".wendro/factory/factory.toml");
  EXPECT_NE(text(rules, "text").find("setup = \"true\""), std::string::npos) << json::to_compact(rules);
  EXPECT_EQ(text(rules, "revision"), run_output("git -c 'safe.directory=*' -C " + repo_.string() + " rev-parse main:.wendro/factory/factory.toml")
                                         .substr(0, 40));
  EXPECT_EQ(text(read("AGENTS.md"), "text"), "null") << "a file the branch lacks";
  EXPECT_EQ(text(read(".wendro/chat-files/a.md"), "error"), "the Files tab does not show .wendro/chat-files/a.md");

  // The listing: the two overlays, the four files always shown, then the other shown files.
  const json::Value listed = ask(fmt::format(R"({{"type":"list_factory_files","scope":{{"type":"project","project_id":"{}"}},"request_id":"l"}})",
                                             project.to_string()),
                                 "factory_files");
  std::string rows;
  if (const auto* files = listed.find("files"); files && files->is_array())
    for (const auto& f : files->as_array()) {
      const json::Value* file = f.find("file");
      const std::string name = file && file->find("path") ? text(*file, "path") : text(*file, "file");
      rows += name + " " + text(f, "exists") + " " + text(f, "save") + "\n";
    }
  EXPECT_EQ(rows, "rules true wendro\nrisk false wendro\n.wendro/factory/factory.toml true branch\n.wendro/factory/risk.toml false branch\n"
                  "AGENTS.md false branch\nCLAUDE.md false branch\n.wendro/notes.md true branch\n")
      << json::to_compact(listed);
  EXPECT_EQ(text(listed, "branch"), "main");

  // A save lands on a fresh branch of the folder, only over the file the client read.
  const auto save = [&](const std::string& path, const std::string& body, const std::string& revision) {
    return act(fmt::format(R"({{"type":"save_factory_file","file":{{"type":"project_repo","project_id":"{}","path":"{}"}},"text":"{}",)"
                           R"("revision":{},"request_id":"s"}})",
                           project.to_string(), path, body, revision));
  };
  EXPECT_EQ(save(".wendro/notes.md", "new notes", "\"0000\""), "refused: .wendro/notes.md changed since you opened it; reload it and edit again");
  const std::string notes_revision = text(read(".wendro/notes.md"), "revision");
  const std::string saved = save(".wendro/notes.md", "new notes", "\"" + notes_revision + "\"");
  EXPECT_EQ(saved.rfind("ok: Committed .wendro/notes.md to factory/files-", 0), 0u) << saved;
  EXPECT_NE(saved.find(" in " + repo_.string() + "; merge it into main"), std::string::npos) << saved;
  const std::size_t at = saved.find("factory/files-");
  const std::string branch = saved.substr(at, saved.find(' ', at) - at);
  EXPECT_EQ(branch.size(), std::string("factory/files-").size() + 8 + 1 + 14) << "the project's prefix and the UTC second: " << branch;
  EXPECT_TRUE(branch.starts_with("factory/files-" + project.to_string().substr(0, 8) + "-")) << branch;
  EXPECT_EQ(run_output("git -c 'safe.directory=*' -C " + repo_.string() + " show " + branch + ":.wendro/notes.md"), "new notes\n");
  EXPECT_EQ(main_log(), "notes\ninit\n") << "the target itself is the owner's to merge";
}

TEST_F(FactoryFolderRoad, AFailingCheckGetsAFixTurnAndAnUnsafeChangeWaitsForTheOwnersMerge) {
  // The first turn writes code the check refuses; the fix turn mends it.
  agent_script({"* record " + prompts_.string(),
                commit("if [ -f a.c ]; then echo good > a.c; else echo bad > a.c; fi", "a.c", "feat: a"),
                "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 90s));
  EXPECT_NE(prompts().find("`grep -q good a.c` failed on your commits (attempt 1 of 2). Fix the cause and commit."), std::string::npos)
      << prompts();
  json::Value run = run_of(card);
  EXPECT_EQ(text(run, "check_attempts"), "1");
  EXPECT_EQ(text(run, "approved_at"), "null") << "code without a test change is not merged by itself";
  EXPECT_EQ(main_log(), "init\n");

  // The owner merges, but the folder has an uncommitted change on main: the run says so and waits.
  ASSERT_EQ(sh("printf 'changed\\n' >> " + repo_.string() + "/README.md"), 0);
  EXPECT_EQ(item_action(project, run, "merge"), "ok: Approved; the factory merges it");
  const std::string dirty = repo_.string() + " has uncommitted changes on main: commit or stash them and the factory merges on its next pass.";
  EXPECT_TRUE(test_support::eventually([&] { return text(run_of(card), "detail") == dirty; }, 60s, "the dirty folder shown"))
      << json::to_compact(run_of(card));
  ASSERT_EQ(sh("git -c 'safe.directory=*' -C " + repo_.string() + " checkout -q -- README.md"), 0);
  ASSERT_TRUE(run_reaches(card, "merged", 90s));
  EXPECT_EQ(main_log(), "feat: a\nfeat: a\ninit\n");
}

TEST_F(FactoryFolderRoad, AReviewersBlockingFindingGetsAFixTurnAndACleanSecondReviewLetsItGoOn) {
  // The first version of a.c is what the reviewer blocks; the fix turn rewrites it.
  agent_script({"* record " + prompts_.string(),
                commit("if [ -f a.c ]; then echo good > a.c; else echo one > a.c; fi", "a.c", "feat: a"), "* result Wrote a.c.",
                "%reviewer. record " + prompts_.string(),
                review("+one", R"({"severity": "p1", "file": "src/a.c", "text": "a.c must say good"})"),
                review("+good", R"({"severity": "p2", "file": null, "text": "could be shorter"})")});
  const Uuid project = save_project("check = \"test -f a.c\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 120s));
  EXPECT_NE(prompts().find("You are the factory's reviewer."), std::string::npos) << prompts();
  EXPECT_NE(prompts().find("A reviewer read your change and found problems that block it. Fix each one and commit.\\n\\nFindings:\\n"
                           "```text\\n- src/a.c: a.c must say good\\n```"),
            std::string::npos)
      << prompts();
  // The second reviewer is told what the first found, and its answer is the run's review.
  EXPECT_NE(prompts().find("You reviewed an earlier version of this change at `"), std::string::npos) << prompts();
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "check_attempts"), "1");
  EXPECT_NE(text(run, "review").find("could be shorter"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "stages").find(R"({"id":"review","kind":"builtin","status":"passed")"), std::string::npos) << json::to_compact(run);
  EXPECT_EQ(item_action(project, run, "merge"), "ok: Approved; the factory merges it");
  ASSERT_TRUE(run_reaches(card, "merged", 90s));
  EXPECT_EQ(main_log(), "feat: a\nfeat: a\ninit\n");
}

TEST_F(FactoryFolderRoad, AFailingTestAfterAPassingCheckGetsAFixTurnNamingBoth) {
  agent_script({"* record " + prompts_.string(),
                commit("if [ -f a.c ]; then echo good tested > a.c; else echo good > a.c; fi", "a.c", "feat: a"), "* result Wrote a.c.",
                clean_review()});
  const Uuid project = save_project("check = \"grep -q good a.c\"\ntest = \"grep -q tested a.c\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 90s));
  EXPECT_NE(prompts().find("`grep -q good a.c` passes, but the test suite `grep -q tested a.c` failed on your commits (attempt 1 of 2)."),
            std::string::npos)
      << prompts();
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "check_attempts"), "1");
  EXPECT_NE(text(run, "stages").find(R"({"id":"test","kind":"builtin","status":"passed","decided_by":"rules","reason":"tests every code change"})"),
            std::string::npos)
      << json::to_compact(run);
}

TEST_F(FactoryFolderRoad, AReviewerThatChangesTheCloneLeavesTheRunToTheOwner) {
  agent_script({commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", "%reviewer. sh echo more >> a.c",
                clean_review()});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "waiting_owner", 90s));
  EXPECT_EQ(text(run_of(card), "detail"), "the reviewer changed the clone it was only meant to read; check its agent");
  EXPECT_EQ(main_log(), "init\n");
}

TEST_F(FactoryFolderRoad, TriageSkipsThePlanOfACardTheRulesCannotTellAndRaisesItsTier) {
  agent_script({"%triage. result Tier: T2 - touches the parser\\nStage plan: skip - one file", "* record " + prompts_.string(),
                commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\ntriage = true\n");
  // 60 words: the plan rule cannot tell whether the card needs a plan.
  std::string body;
  for (int i = 0; i < 60; ++i) body += "word ";
  const std::string card = start_card(project, "Write a.c", body);
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  const json::Value run = run_of(card);
  EXPECT_NE(text(run, "stages").find(R"({"id":"plan","kind":"builtin","status":"skipped","decided_by":"triage","reason":"one file")"),
            std::string::npos)
      << json::to_compact(run);
  EXPECT_EQ(prompts().find("Before writing any code, plan."), std::string::npos) << "the engineer's brief went out, not the plan's";
  const json::Value board = ask(R"({"type":"get_factory_board"})", "factory_board");
  EXPECT_NE(json::to_compact(board).find(R"("tier":"t2")"), std::string::npos) << "the card's tier is raised";
}

TEST_F(FactoryFolderRoad, APlanAboveTheApprovalTierWaitsForTheOwnerAndAPlainOneIsApprovedAtOnce) {
  agent_script({"* record " + prompts_.string(), "%Before record " + prompts_.string(), "%Before result Files: a.c\\n- Risk: t2 a parser",
                commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\n[stages.plan]\nmode = \"on\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "plan_review"));
  json::Value run = run_of(card);
  EXPECT_EQ(text(run, "detail"), "The plan waits for your approval.");
  EXPECT_EQ(main_log(), "init\n");
  EXPECT_EQ(act(fmt::format(R"({{"type":"approve_factory_plan","project_id":"{}","item_id":"{}","notes":"","request_id":"a"}})",
                            project.to_string(), text(run, "id"))),
            "ok: Plan approved");
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  EXPECT_NE(prompts().find("Your plan is approved.\\n\\nImplement it now and commit."), std::string::npos) << prompts();

  // A plan that names no tier goes straight on to the code.
  agent_script({"* record " + prompts_.string(), "%Before result Files: b.c", commit("echo good > b.c", "b.c", "feat: b"),
                "* result Wrote b.c.", clean_review()});
  std::ofstream(prompts_, std::ios::trunc) << "";
  const std::string second = start_card(project, "Write b.c");
  ASSERT_TRUE(run_reaches(second, "review_wait"));
  EXPECT_NE(prompts().find("Your plan is approved.\\n\\nImplement it now and commit."), std::string::npos) << prompts();
  EXPECT_NE(text(run_of(second), "stages").find(R"({"id":"plan","kind":"builtin","status":"passed")"), std::string::npos);

  // Leaving the tier out does not skip the owner's review of a riskier card's plan (triage
  // rated this one T2).
  agent_script({"%triage. result Tier: T2 - a parser", "%Before result Files: c.c", "* result Wrote c.c."});
  const Uuid triaged = save_project("check = \"true\"\ntriage = true\n[stages.plan]\nmode = \"on\"\n");
  std::string body;
  for (int i = 0; i < 60; ++i) body += "word ";
  const std::string third = start_card(triaged, "Write c.c", body);
  ASSERT_TRUE(run_reaches(third, "plan_review"));
}

TEST_F(FactoryFolderRoad, AnOwnerStepBecomesACardTheRunWaitsOnAndItsApprovedScriptRunsOnce) {
  agent_script({"* result The table is missing.\\n```owner-step\\necho migrated\\n```\\nWaits on owner: run   the migration"});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Use the table");
  json::Value step;
  // The card is made, then its note and script come as a recorded change of it: wait for both.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        step = card_titled("Your step: run the migration");
        const json::Value* script = step.is_object() ? step.find("step_script") : nullptr;
        return text(step, "column") == "blocked" && script && script->is_object();
      },
      60s, "the step card with its script"))
      << json::to_compact(step) << slurp(stderr_of(0)).substr(0, 20000);
  EXPECT_EQ(text(step, "labels"), R"(["owner-step"])");
  EXPECT_NE(text(step, "body").find("An agent working \"Use the table\" needs this done first"), std::string::npos);
  ASSERT_TRUE(test_support::eventually([&] { return text(card_titled("Use the table"), "column") == "ready"; }, 30s, "the card back in Ready"));
  EXPECT_NE(text(card_titled("Use the table"), "depends_on").find(text(step, "id")), std::string::npos);
  const std::string sha = text(*step.find("step_script"), "sha256");
  EXPECT_EQ(sha, run_output("printf 'echo migrated' | sha256sum").substr(0, 64));

  // The run does not start again while the step waits; a script other than the one approved is refused.
  agent_script({"* sh printf 'done\\n' > migrated.md && git add migrated.md && git commit -qm 'docs: migrated'", "* result Done.\\nRisk: T0"});
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(text(card_titled("Use the table"), "column"), "ready");
  const std::string step_id = text(step, "id");
  EXPECT_TRUE(act(fmt::format(R"({{"type":"run_factory_step","card_id":"{}","script_sha256":"{}","request_id":"s"}})", step_id,
                              std::string(64, '0')))
                  .starts_with("refused: "));
  EXPECT_EQ(act(fmt::format(R"({{"type":"run_factory_step","card_id":"{}","script_sha256":"{}","request_id":"s"}})", step_id, sha)),
            "ok: Running the approved script as " + ops_user());
  ASSERT_TRUE(test_support::eventually([&] { return text(card_titled("Your step: run the migration"), "column") == "done"; }, 60s,
                                       "the step done"));
  ASSERT_TRUE(test_support::eventually([&] { return text(card_titled("Use the table"), "column") == "done"; }, 90s, "the card done"))
      << json::to_compact(card_titled("Use the table"));
  EXPECT_EQ(main_log(), "docs: migrated\ninit\n");
}

TEST_F(FactoryFolderRoad, TheOwnersStagesRunInOrderAndAFailingCommandStageGetsAFixTurn) {
  agent_script({"* record " + prompts_.string(),
                commit("if [ -f a.c ]; then echo good > a.c; else echo bad > a.c; fi", "a.c", "feat: a"), "* result Wrote a.c.",
                clean_review(), "%docs-check record " + prompts_.string(),
                "%docs-check result ```json\\n{\"findings\": [{\"severity\": \"p2\", \"text\": \"say why\"}]}\\n```"});
  const Uuid project = save_project(
      "check = \"true\"\n[stages.lint]\nkind = \"command\"\ncommand = \"grep -q good a.c\"\nmax_attempts = 1\n"
      "[stages.docs-check]\nkind = \"agent\"\nafter = \"review\"\nprompt = \"  Is it documented?  \"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 120s));
  EXPECT_NE(prompts().find("The `lint` stage ran `grep -q good a.c` on your commits and it failed (attempt 1 of 1). Fix the cause and "
                           "commit; run `grep -q good a.c` yourself before you finish."),
            std::string::npos)
      << prompts();
  EXPECT_NE(prompts().find("You are the factory's `docs-check` check."), std::string::npos) << prompts();
  EXPECT_NE(prompts().find("Is it documented?"), std::string::npos);
  const std::string stages = text(run_of(card), "stages");
  EXPECT_NE(stages.find(R"({"id":"lint","kind":"command","status":"passed","decided_by":"rules","reason":"every change")"), std::string::npos)
      << stages;
  EXPECT_NE(stages.find(R"("id":"docs-check","kind":"agent","status":"passed")"), std::string::npos) << stages;
  EXPECT_NE(stages.find("say why"), std::string::npos) << "the stage's findings are kept: " << stages;
  EXPECT_LT(stages.find("\"lint\""), stages.find("\"review\"")) << "the command stage runs before the review";
}

TEST_F(FactoryFolderRoad, ARunThatSpendsPastItsBudgetStopsForTheOwner) {
  agent_script({"* cost 0.75", commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\nmax_usd = 0.5\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "waiting_owner"));
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "detail"), "the item spent more than its $0.50 budget");
  EXPECT_EQ(text(run, "stop_limit"), R"({"type":"budget","limit_micros":500000})") << json::to_compact(run);
  EXPECT_EQ(text(run, "cost_micros"), "750000");
}

TEST_F(FactoryFolderRoad, ATargetThatMovedAheadOfAnApprovedBranchGoesBackToItsAgentToMerge) {
  agent_script({"* record " + prompts_.string(), commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review(),
                "%cleanly record " + prompts_.string(),
                "%cleanly sh git merge -q origin/main; echo good > a.c && git add a.c && git commit -qm 'merge main'",
                "%cleanly result Merged main."});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  // Meanwhile the owner's main changes the same file.
  const std::string git = "git -c 'safe.directory=*' -C " + repo_.string();
  ASSERT_EQ(sh("printf 'theirs\\n' > " + repo_.string() + "/a.c && " + git + " add a.c && " + git +
               " -c user.name=o -c user.email=o@o commit -qm 'feat: theirs'" + (account_.empty() ? "" : " && chown -R " + account_ + " " + repo_.string())),
            0);
  EXPECT_EQ(item_action(project, run_of(card), "merge"), "ok: Approved; the factory merges it");
  ASSERT_TRUE(run_reaches(card, "merged", 90s));
  EXPECT_NE(prompts().find("but it does not merge cleanly into `main` (attempt 1 of 2). The latest `main` is fetched as `origin/main`."),
            std::string::npos)
      << prompts();
  EXPECT_EQ(run_output(git + " show main:a.c"), "good\n");
  const std::string history = run_output(git + " log --format=%s main");
  EXPECT_NE(history.find("feat: theirs"), std::string::npos) << "the owner's commit stays in main: " << history;
}

TEST_F(FactoryFolderRoad, ARunWithNothingToChangeEndsAndAnEmptyTurnWaitsForTheOwner) {
  agent_script({"* result Checked the code.\\nNo change: main already has it since abc123"});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Add what exists");
  ASSERT_TRUE(test_support::eventually([&] { return text(card_titled("Add what exists"), "column") == "done"; }, 60s, "the card done"));
  EXPECT_EQ(text(card_titled("Add what exists"), "note"), "Nothing to change: main already has it since abc123");

  agent_script({"* result I looked around."});
  const std::string idle = start_card(project, "Do nothing");
  ASSERT_TRUE(run_reaches(idle, "waiting_owner"));
  EXPECT_EQ(text(run_of(idle), "detail"), "the agent made no commits: I looked around.");
}

TEST_F(FactoryFolderRoad, WorkThatBelongsInAnotherRepositoryIsLeftToTheOwner) {
  agent_script({"* result This is the tools' job.\\nOther repository: `acme/tools`."});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Fix the tool");
  ASSERT_TRUE(run_reaches(card, "waiting_owner"));
  EXPECT_EQ(text(run_of(card), "detail"), "the work belongs in acme/tools, which has no factory project: add one and move the card there");
  EXPECT_EQ(main_log(), "init\n");
}

TEST_F(FactoryFolderRoad, ADryRunTriesTheRulesOnTheTargetBranchAndStopsAtTheFirstFailingStep) {
  const Uuid project = save_project("check = \"test -f README.md\"\ntest = \"echo no tests; false\"\n");
  const std::string dry = fmt::format(R"({{"type":"dry_run_factory_project","project_id":"{}","request_id":"d"}})", project.to_string());
  EXPECT_EQ(act(dry), "ok: Dry run started");
  std::string stored;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const json::Value view = ask(R"({"type":"get_factory_board"})", "factory_board");
        const json::Value* projects = view.find("board") ? view.find("board")->find("projects") : nullptr;
        if (projects && projects->is_array())
          for (const auto& p : projects->as_array())
            if (text(p, "id") == project.to_string()) stored = text(p, "dry_run");
        return stored.find("\"tail\"") != std::string::npos;
      },
      60s, "the dry run's outcome"))
      << stored;
  const auto record = json::parse(stored);
  ASSERT_TRUE(record) << stored;
  EXPECT_EQ(text(*record, "ok"), "false");
  EXPECT_EQ(text(*record, "tail"), "$ true\n\n$ test -f README.md\n\n$ echo no tests; false\nno tests\ntest failed\n");
  // The scratch clone is gone, and the folder is as it was.
  EXPECT_EQ(run_output("ls -a " + (account_.empty() ? std::string(::getenv("HOME")) : std::string(kAccountHome)) +
                       "/.wendro-factory 2>/dev/null | grep dry-"),
            "");
  EXPECT_EQ(main_log(), "init\n");
}

TEST_F(FactoryFolderRoad, APushBranchProjectPushesTheMergedTargetToItsRemote) {
  const std::string remote = (root_ / "remote.git").string();
  const std::string git = "git -c 'safe.directory=*' ";
  ASSERT_EQ(sh(git + "init -q --bare -b main " + remote + " && " + git + "-C " + repo_.string() + " remote add upstream " + remote + " && " +
               git + "-C " + repo_.string() + " push -q upstream main" + (account_.empty() ? "" : " && chown -R " + account_ + " " + remote)),
            0);
  agent_script({commit("printf hi > hello.txt", "hello.txt", "docs: hello"), "* result Added hello.txt.\\nRisk: T0"});
  const Uuid project = save_project("check = \"true\"\n", "upstream");
  const std::string card = start_card(project, "Add hello.txt");
  ASSERT_TRUE(run_reaches(card, "merged"));
  EXPECT_EQ(run_output(git + "-C " + remote + " log --format=%s main"), "docs: hello\ninit\n");
}

TEST_F(FactoryFolderRoad, HoldoutScenariosHoldARiskyChangeOnANodeWithoutASandbox) {
  agent_script({commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\n");
  FactoryHoldout holdout;
  holdout.id = Uuid::v4();
  holdout.project_id = project;
  holdout.name = "prints good";
  holdout.script = "grep -q good a.c";
  holdout.updated_at = Timestamp::now();
  const json::Value saved = ask(R"({"type":"save_factory_holdout","holdout":)" + rec::to_json(holdout) + "}", "factory_holdouts");
  ASSERT_NE(json::to_compact(saved).find("prints good"), std::string::npos) << json::to_compact(saved);
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "waiting_owner"));
  const std::string account = account_.empty() ? platform_user() : account_;
  EXPECT_EQ(text(run_of(card), "detail"), repo_.string() + " has holdout scenarios, which run only on a factory machine: add a [sandboxes] "
                                                           "entry for " + account + " on this node");
  EXPECT_EQ(main_log(), "init\n");
}

// The run's account has a factory machine: the stand-in `incus` (tests/fixtures/fake_incus)
// keeps its containers as folders, its snapshot "clean" an empty one.
class FactoryFolderRoadSandbox : public FactoryFolderRoad {
 protected:
  void configure() override {
    incus_ = root_ / "incus";
    fs::create_directories(incus_ / "factorybox" / "snapshots" / "clean");
    ::setenv("FAKE_INCUS_ROOT", incus_.c_str(), 1);
    ::setenv("WENDRO_TEST_FACTORY_PROGRAM_PATH", (std::string(WENDRO_TEST_SOURCE_DIR) + "/fixtures/fake_incus").c_str(), 1);
    std::ofstream(config_, std::ios::app) << "\n[sandboxes]\n\"" << ops_user() << "\" = \"factorybox\"\n";
  }
  void TearDown() override {
    ::unsetenv("FAKE_INCUS_ROOT");
    ::unsetenv("WENDRO_TEST_FACTORY_PROGRAM_PATH");
    FactoryFolderRoad::TearDown();
  }
  void add_holdout(const Uuid& project, const std::string& name, const std::string& script) {
    FactoryHoldout holdout;
    holdout.id = Uuid::v4();
    holdout.project_id = project;
    holdout.name = name;
    holdout.script = script;
    holdout.updated_at = Timestamp::now();
    ask(R"({"type":"save_factory_holdout","holdout":)" + rec::to_json(holdout) + "}", "factory_holdouts");
  }
  std::string calls() { return slurp(incus_ / "calls.log"); }
  // Nothing of a run of the scenarios is left: no container, no bundle. The account's home is
  // shared with every other run of that account on this machine (the test programs that use it
  // hold one lock, so none runs beside this one), whose hand-overs pass a bundle through it for a
  // moment: a bundle left behind is one made since this test started and still there seconds
  // later; an older one is an earlier stopped daemon's, which the daemon itself clears after an hour.
  void expect_cleaned_up() {
    EXPECT_EQ(run_output("ls " + incus_.string()), "calls.log\nfactorybox\n");
    EXPECT_EQ(run_output("find " + root_.string() + " -name '*.bundle' 2>/dev/null"), "");
    const std::string home_bundles = "find " + std::string(kAccountHome) + " -name '*.bundle' -newer " +
                                     "'" + (root_ / "started.marker").string() + "'" + " 2>/dev/null";
    EXPECT_TRUE(test_support::eventually([&] { return run_output(home_bundles).empty(); }, 10s, "no bundle left in the account's home"))
        << run_output(home_bundles);
  }
  fs::path incus_;
};

TEST_F(FactoryFolderRoadSandbox, AFailingHoldoutScenarioGetsAFixTurnAndAPassingOneSendsTheRunToTheOwner) {
  // The first a.c is what the scenario refuses; the fix turn rewrites it.
  agent_script({"* record " + prompts_.string(),
                commit("if [ -f a.c ]; then echo good > a.c; else echo bad > a.c; fi", "a.c", "feat: a"), "* result Wrote a.c.",
                clean_review()});
  const Uuid project = save_project("check = \"true\"\nsetup = \"touch set-up\"\n");
  add_holdout(project, "prints ```good```", "test -f set-up && test \"$CI\" = 1 && grep -q good a.c");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 120s));
  EXPECT_NE(prompts().find("1 of 1 acceptance scenarios the owner keeps outside the repository failed on your change. You cannot "
                           "see them; their names say what they cover."),
            std::string::npos)
      << prompts();
  EXPECT_NE(prompts().find("Failed scenarios:\\n````text\\n- prints ```good```\\n````"), std::string::npos) << prompts();
  EXPECT_EQ(prompts().find("grep -q good"), std::string::npos) << "the agent never sees a scenario's script";
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "ci_fix_attempts"), "1");
  EXPECT_NE(text(run, "holdouts").find(R"("passed":1,"total":1,"failed":[])"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "stages").find(R"({"id":"holdouts","kind":"builtin","status":"passed")"), std::string::npos)
      << json::to_compact(run);
  // Each run copied the snapshot afresh and removed its container.
  const std::string log = calls();
  std::size_t copies = 0, removals = 0;
  for (std::size_t at = log.find("copy factorybox/clean holdout-"); at != std::string::npos; at = log.find("copy factorybox/clean", at + 1)) ++copies;
  for (std::size_t at = log.find("delete --force holdout-"); at != std::string::npos; at = log.find("delete --force holdout-", at + 1)) ++removals;
  EXPECT_EQ(copies, 2u) << log;
  EXPECT_EQ(removals, 4u) << "a stale one before each copy, the used one after it: " << log;
  expect_cleaned_up();
}

TEST_F(FactoryFolderRoadSandbox, HoldoutScenariosThatStillFailStopTheRunWithTheirOutput) {
  agent_script({commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\nmax_ci_fix_attempts = 0\nholdout_pass_rate = 0.6\n");
  add_holdout(project, "greets", "true");
  add_holdout(project, "counts", "printf '\\033[31mwanted 3, got 2\\033[0m\\n'; exit 1");
  add_holdout(project, "sorts", "exit 2");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "waiting_owner", 120s));
  const json::Value run = run_of(card);
  const std::string detail = text(run, "detail");
  EXPECT_EQ(detail.rfind("holdout scenarios still fail after 0 fix attempts:\n", 0), 0u) << detail;
  EXPECT_NE(detail.find("## counts\nwanted 3, got 2"), std::string::npos) << detail;
  EXPECT_NE(detail.find("\n\n## sorts\n"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("greets"), std::string::npos) << detail;
  EXPECT_EQ(text(run, "stop_limit"), R"({"type":"ci_fix_attempts","limit":0})") << json::to_compact(run);
  EXPECT_EQ(main_log(), "init\n");
  expect_cleaned_up();
}

TEST_F(FactoryFolderRoadSandbox, AFactoryMachineWithoutItsSnapshotLeavesTheRunRetryingWithTheReason) {
  fs::remove_all(incus_ / "factorybox" / "snapshots" / "clean");
  agent_script({commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"true\"\n");
  add_holdout(project, "greets", "true");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "holdouts", 120s));
  ASSERT_TRUE(test_support::eventually([&] { return text(run_of(card), "detail").find("snapshot") != std::string::npos; }, 60s,
                                       "the copy's failure shown"));
  EXPECT_EQ(text(run_of(card), "detail").rfind("could not copy factorybox/clean; does the factory machine have a `clean` snapshot?: incus copy "
                                               "factorybox/clean holdout-", 0),
            0u)
      << text(run_of(card), "detail");
  expect_cleaned_up();
}

TEST_F(FactoryFolderRoad, ARunsQuestionIsAnsweredByTheOwnerThroughItsAgent) {
  agent_script({"* record " + prompts_.string(),
                "#2 record " + prompts_.string(),
                "#2 sh printf 'use sqlite\\n' > decided.md && git add decided.md && git commit -qm 'docs: decided'",
                "#2 result Written down.\\nRisk: T0",
                "* result Blocked: which database?\\nOption: sqlite - small\\nOption: postgres - large"});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Pick a database");
  ASSERT_TRUE(run_reaches(card, "failed"));
  const json::Value run = run_of(card);
  EXPECT_NE(text(run, "decision").find("which database?"), std::string::npos) << json::to_compact(run);
  EXPECT_EQ(act(fmt::format(R"({{"type":"answer_factory_decision","project_id":"{}","item_id":"{}","answer":"sqlite","request_id":"d"}})",
                            project.to_string(), text(run, "id"))),
            "ok: Sent your decision to the agent");
  ASSERT_TRUE(run_reaches(card, "merged")) << prompts();
  EXPECT_NE(prompts().find("You stopped for a decision:\\n```text\\nwhich database?\\n```\\n\\nThe owner decided:\\n```text\\nsqlite\\n```"), std::string::npos) << prompts();
  EXPECT_EQ(main_log(), "docs: decided\ninit\n");
}

TEST_F(FactoryFolderRoad, AChangeSentBackWithANoteGoesToItsAgentAndComesBackForReview) {
  agent_script({"* record " + prompts_.string(), "#2 record " + prompts_.string(),
                "#2 sh echo good > b.c && git add b.c && git commit -qm 'feat: b'", "#2 result Renamed.",
                commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Write good code");
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  // Dragged back to Ready with a note, the change goes to its agent with the owner's review.
  EXPECT_EQ(act(fmt::format(R"({{"type":"move_factory_card","card_id":"{}","column":"ready","rank":"","note":"call it b.c","request_id":"m"}})",
                            card)),
            "ok: Sent your note to the agent");
  EXPECT_TRUE(test_support::eventually(
      [&] { return prompts().find("Review comments:\\n```text\\ncall it b.c\\n```") != std::string::npos; }, 30s,
      "the owner's note in the agent's turn"))
      << prompts();
  ASSERT_TRUE(test_support::eventually([&] { return text(run_of(card), "review_rounds") == "1"; }, 30s, "a review round"));
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  EXPECT_EQ(item_action(project, run_of(card), "merge"), "ok: Approved; the factory merges it");
  ASSERT_TRUE(run_reaches(card, "merged"));
  EXPECT_EQ(main_log(), "feat: b\nfeat: a\ninit\n");
}

TEST_F(FactoryFolderRoad, ATurnCutOffByARestartIsResumedOnce) {
  agent_script({"* record " + prompts_.string(), "* hang"});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Hang in there");
  ASSERT_TRUE(run_reaches(card, "coding"));
  ASSERT_TRUE(test_support::eventually([&] { return !prompts().empty(); }, 30s, "the first turn at the agent"));
  // The daemon ends without a word (its agent keeps hanging), then starts again.
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  EXPECT_EQ(wait_exit(pid_), 128 + SIGKILL);
  std::ofstream(prompts_, std::ios::trunc) << "";
  connect(1);
  const std::string resume =
      "Continue the task from where you stopped and commit when it is done. If it cannot be done, explain why in one short paragraph.";
  EXPECT_TRUE(test_support::eventually([&] { return prompts().find(resume) != std::string::npos; }, 60s, "the resume prompt"))
      << prompts();
  std::this_thread::sleep_for(3s);
  std::size_t count = 0;
  for (std::size_t at = prompts().find(resume); at != std::string::npos; at = prompts().find(resume, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << prompts();
  EXPECT_EQ(text(run_of(card), "state"), "coding");
}

TEST_F(FactoryFolderRoad, ATurnWhoseConversationOutgrewItsLimitIsStoppedForTheOwner) {
  // The agent reports a context far past the run's limit, then works on; the guard looks at a
  // running turn on the loop's ticks, every 30 s.
  agent_script({"* record " + prompts_.string(),
                R"(* out {"type":"assistant","message":{"id":"m1","content":[],"usage":{"input_tokens":400000,"output_tokens":1}}})",
                "* sleep 60000", "* result Done."});
  const Uuid project = save_project();
  const std::string card = start_card(project, "Grow");
  ASSERT_TRUE(run_reaches(card, "waiting_owner", 50s));
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "detail"), "the agent's conversation reached 400K tokens of context, over the 300K limit");
  EXPECT_EQ(text(run, "stop_limit"), R"({"type":"context","tokens":400001,"limit":300000})") << json::to_compact(run);
  EXPECT_NE(text(run, "context").find(R"("tokens":400001)"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "context").find(R"("context_stops":1)"), std::string::npos) << json::to_compact(run);
  // The agent's program is still asleep in its turn: the daemon goes without waiting for it.
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  EXPECT_EQ(wait_exit(pid_), 128 + SIGKILL);
}

TEST_F(FactoryFolderRoad, TheTargetsRiskRulesRateTheChangeAndAnOversizeChangeIsAskedOnceToShrink) {
  // The target branch's risk rules rate db/ changes T3, over the agent's own T1.
  const std::string git = "git -c 'safe.directory=*' -C " + repo_.string();
  ASSERT_EQ(sh("printf '%s\\n' '[[rule]]' 'paths = [\"db/**\"]' 'tier = \"t3\"' 'why = \"the schema\"' > " + repo_.string() +
               "/.wendro/factory/risk.toml && " + git + " add . && " + git + " -c user.name=t -c user.email=t@t commit -qm risk" +
               (account_.empty() ? "" : " && chown -R " + account_ + " " + repo_.string())),
            0);
  agent_script({"* record " + prompts_.string(),
                "* sh mkdir -p db && seq 1 $(( $(git rev-list --count HEAD) + 7 )) > db/schema.sql && git add db && git commit -qm 'feat: schema'",
                "* result Wrote the schema.\\nRisk: T1 a small table"});
  const Uuid project = save_project("check = \"true\"\nmax_diff_lines = 5\n");
  const std::string card = start_card(project, "Add a table");
  ASSERT_TRUE(run_reaches(card, "waiting_owner", 90s));
  EXPECT_NE(prompts().find("Your change is 9 changed lines, over this repository's limit of 5 (lock files do not count)."), std::string::npos)
      << prompts();
  const json::Value run = run_of(card);
  EXPECT_EQ(text(run, "detail"), "the change is 10 lines, over the 5 line limit, after one request to shrink it: allow this size, split "
                                 "the task or raise `max_diff_lines`");
  EXPECT_EQ(text(run, "stop_limit"), R"({"type":"diff_lines","lines":10,"limit":5})");
  EXPECT_NE(text(run, "risk").find(R"("tier":"t3")"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "risk").find("db/schema.sql: the schema"), std::string::npos) << json::to_compact(run);
}

TEST_F(FactoryFolderRoad, AnAgentThatMovesItsClonesTargetDoesNotChangeTheRulesThatRateIt) {
  const std::string git = "git -c 'safe.directory=*' -C " + repo_.string();
  ASSERT_EQ(sh("printf '%s\\n' '[[rule]]' 'paths = [\"db/**\"]' 'tier = \"t3\"' 'why = \"the schema\"' > " + repo_.string() +
               "/.wendro/factory/risk.toml && " + git + " add . && " + git + " -c user.name=t -c user.email=t@t commit -qm risk" +
               (account_.empty() ? "" : " && chown -R " + account_ + " " + repo_.string())),
            0);
  // The agent points its clone's origin/main at a commit without the risk rules.
  agent_script({"* sh mkdir -p db && echo x > db/schema.sql && git add db && git commit -qm 'feat: schema' && git checkout -q -b fake "
                "origin/main && git rm -q .wendro/factory/risk.toml && git commit -qm fake && git update-ref refs/remotes/origin/main "
                "fake && git checkout -q - && git branch -q -D fake",
                "* result Wrote the schema.\\nRisk: T0 nothing", clean_review()});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Add a table");
  ASSERT_TRUE(run_reaches(card, "review_wait", 90s));
  const json::Value run = run_of(card);
  EXPECT_NE(text(run, "risk").find(R"("tier":"t3")"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "risk").find("db/schema.sql: the schema"), std::string::npos) << json::to_compact(run);
  EXPECT_EQ(main_log(), "risk\ninit\n") << "a T3 change waits for the owner";
}

TEST_F(FactoryFolderRoad, AnAgentThatPointsItsClonesTargetAtItsOwnCodeStillHasThatCodeRated) {
  const std::string git = "git -c 'safe.directory=*' -C " + repo_.string();
  ASSERT_EQ(sh("printf '%s\\n' '[[rule]]' 'paths = [\"db/**\"]' 'tier = \"t3\"' 'why = \"the schema\"' > " + repo_.string() +
               "/.wendro/factory/risk.toml && " + git + " add . && " + git + " -c user.name=t -c user.email=t@t commit -qm risk" +
               (account_.empty() ? "" : " && chown -R " + account_ + " " + repo_.string())),
            0);
  // The schema change goes under a documentation commit, with the clone's origin/main moved onto
  // it, so that a diff against that ref shows only the documentation.
  agent_script({"* sh mkdir -p db && echo x > db/schema.sql && git add db && git commit -qm 'feat: schema' && echo doc >> README.md "
                "&& git add README.md && git commit -qm 'docs: note' && git update-ref refs/remotes/origin/main HEAD~1",
                "* result Wrote a note.\\nRisk: T0 documentation only", clean_review()});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Write a note");
  ASSERT_TRUE(run_reaches(card, "review_wait", 90s));
  const json::Value run = run_of(card);
  EXPECT_NE(text(run, "risk").find(R"("tier":"t3")"), std::string::npos) << json::to_compact(run);
  EXPECT_NE(text(run, "risk").find("db/schema.sql: the schema"), std::string::npos) << json::to_compact(run);
  EXPECT_EQ(main_log(), "risk\ninit\n") << "the hidden schema change waits for the owner";
}

TEST_F(FactoryFolderRoad, EvidenceIsTakenFromTheClonesEvidenceFolderAndALinkToAnotherAccountsFileIsRefused) {
  agent_script({"* sh mkdir -p .wendro/evidence && printf 'PNGDATA' > .wendro/evidence/form.png && ln -sf /etc/shadow .wendro/evidence/shadow.png"
                " && printf x > .wendro/evidence/notes.txt",
                commit("echo good > a.c", "a.c", "feat: a"),
                "* result Wrote a.c.\\nEvidence: form.png - the form\\nEvidence: shadow.png\\nEvidence: notes.txt\\n"
                "Evidence: missing.gif",
                clean_review()});
  const Uuid project = save_project("check = \"true\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  const json::Value run = run_of(card);
  const std::string evidence = text(run, "evidence");
  EXPECT_NE(evidence.find(R"("name":"form.png","caption":"the form","kind":"image","bytes":7)"), std::string::npos) << evidence;
  EXPECT_EQ(evidence.find("shadow"), std::string::npos) << evidence;
  EXPECT_EQ(text(run, "evidence_note"),
            "Evidence not taken: shadow.png: not a plain file of the run's account; notes.txt: not a png, jpg, webp, gif, mp4 or webm "
            "file; missing.gif: no such file: No such file or directory");
  const json::Value* first = run.find("evidence") && run.find("evidence")->is_array() && !run.find("evidence")->as_array().empty()
                                 ? &run.find("evidence")->as_array()[0] : nullptr;
  ASSERT_TRUE(first);
  EXPECT_EQ(slurp(text(*first, "path")), "PNGDATA");
  EXPECT_NE(text(*first, "path").find("/attachments/factory-" + project.to_string() + "/"), std::string::npos)
      << "stored in the node's attachments store: " << text(*first, "path");
  EXPECT_NE(text(run, "stages").find(R"({"id":"evidence","kind":"builtin","status":"passed")"), std::string::npos) << json::to_compact(run);
}

TEST_F(FactoryFolderRoad, AProjectThatWantsEvidenceAsksForItOnceWithoutCheckingAgain) {
  const std::string checks = (root_ / "checks").string();
  std::ofstream(checks) << "";
  if (!account_.empty()) {
    ASSERT_EQ(sh("chown " + account_ + " " + checks), 0);
  }
  agent_script({"* record " + prompts_.string(), commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.",
                "%came. record " + prompts_.string(),
                "%came. sh mkdir -p .wendro/evidence && printf 'PNG' > .wendro/evidence/run.png",
                "%came. result Captured.\\nEvidence: run.png - a.c at work", clean_review()});
  const Uuid project = save_project("check = \"echo ran >> " + checks + "\"\n[stages.evidence]\nmode = \"on\"\n");
  const std::string card = start_card(project, "Write a.c");
  ASSERT_TRUE(run_reaches(card, "review_wait", 90s));
  std::size_t asked = 0;
  for (std::size_t at = prompts().find("this project asks for evidence"); at != std::string::npos;
       at = prompts().find("this project asks for evidence", at + 1))
    ++asked;
  EXPECT_EQ(asked, 1u) << prompts();
  // The first brief already told the agent where evidence goes and what this node captures with.
  EXPECT_NE(prompts().find("Evidence for review: the owner and the reviewer look at screenshots"), std::string::npos) << prompts();
  EXPECT_NE(prompts().find("Capture tools on this machine:"), std::string::npos) << prompts();
  EXPECT_EQ(slurp(checks), "ran\n") << "the evidence answer is not checked again";
  EXPECT_NE(text(run_of(card), "evidence").find(R"("name":"run.png","caption":"a.c at work")"), std::string::npos)
      << json::to_compact(run_of(card));
}

TEST_F(FactoryFolderRoad, ACheckThatLeavesABackgroundProcessEndsWithIt) {
  agent_script({commit("echo good > a.c", "a.c", "feat: a"), "* result Wrote a.c.", clean_review()});
  const Uuid project = save_project("check = \"sleep 6017 & grep -q good a.c\"\n");
  const auto started = std::chrono::steady_clock::now();
  const std::string card = start_card(project, "Check in the background");
  ASSERT_TRUE(run_reaches(card, "review_wait"));
  // The check's own shell ends at once and its process group goes with it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the check waited for its background child";
  EXPECT_NE(sh("pgrep -f '[s]leep 6017' >/dev/null"), 0) << "no process of the check outlives it";
}

}  // namespace
}  // namespace wendro::daemon::process_test
