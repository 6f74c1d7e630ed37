// A folder project's run driven with `wendro factory` commands only, against a real wendrod,
// real git and the fake agent: the project made to run by itself, a Ready card merged into
// the checkout's branch, and an owner step the agent asks for, approved and run with
// `factory step run`. The outputs are compared with golden/factory_run.txt. Under a root test
// runner the runs work as a regular account the test makes (and leaves).

#include <unistd.h>

#include <regex>
#include <thread>

#include "tests/client/commands_live/factory_live_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::client {
namespace {

using namespace factory_live;
using namespace std::chrono_literals;

const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
constexpr std::string_view kAccount = "wendro-factorycli";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorycli";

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

class FactoryCommandsRun : public FactoryCommandsFixture {
 protected:
  void configure() override {
    if (::geteuid() == 0) {
      account_ = std::string(kAccount);
      if (sh("id -u " + account_ + " >/dev/null 2>&1") != 0 &&
          sh("useradd -M -N -s /bin/sh -d " + std::string(kAccountHome) + " " + account_) != 0)
        GTEST_SKIP() << "useradd could not create " << account_;
      ASSERT_EQ(sh("mkdir -p " + std::string(kAccountHome) + " && chown " + account_ + " " + std::string(kAccountHome) +
                   " && chmod 755 " + root_.string() + " && chown -R " + account_ + " " + checkout_.string()),
                0);
    }
    script_ = root_ / "agent-script";
    std::ofstream(script_) << "";
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n"
                                          << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.card_journal\" = true\n"
                                             "\"factory.step_run\" = true\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    FactoryCommandsFixture::TearDown();
    // The agents ran as the daemon's account here and left root's files in the runs' clones,
    // which the daemon's clean-up as the runs' account cannot remove.
    if (!account_.empty()) (void)sh("rm -rf " + std::string(kAccountHome) + "/.wendro-factory");
  }
  // The agent's turns, one entry a line (tests/fixtures/fake_agent.cpp).
  void agent_script(const std::vector<std::string>& lines) {
    std::ofstream out(script_);
    for (const auto& l : lines) out << l << "\n";
  }
  // The account the runs work as, and the one an owner step's script runs as.
  std::string ops_user() const { return account_.empty() ? run_output("id -un").substr(0, run_output("id -un").find('\n')) : account_; }
  std::string main_log() { return run_output("git -c 'safe.directory=*' -C " + checkout_.string() + " log --format=%s main"); }

  // Runs the board command until its output holds the text.
  ::testing::AssertionResult board_shows(const std::string& text, std::chrono::seconds limit = 90s) {
    std::string last;
    auto seen = test_support::eventually(
        [&] {
          last = wendro({"factory", "board", "--project", "Demo"}).out;
          return last.find(text) != std::string::npos;
        },
        limit, "the board");
    if (seen) return seen;
    return ::testing::AssertionFailure() << "the board never showed '" << text << "':\n"
                                         << last << slurp(stderr_of(1)).substr(0, 20000);
  }

  std::string account_;
  fs::path script_;
};

TEST_F(FactoryCommandsRun, AReadyCardIsMergedAndAnOwnerStepIsApprovedAndRun) {
  std::string transcript;
  auto step = [&](const std::vector<std::string>& args) {
    auto ran = wendro(args);
    std::string line = "$ wendro";
    for (const auto& a : args) line += " " + a;
    transcript += line + "\n" + ran.out + fmt::format("[exit {}]\n", ran.status);
    EXPECT_EQ(ran.err.find("AddressSanitizer"), std::string::npos) << ran.err;
    return ran;
  };
  const fs::path rules = root_ / "factory.toml";
  std::ofstream(rules) << "setup = \"true\"\ncheck = \"true\"\ntriage = false\nauto_merge_t0 = true\n";
  std::vector<std::string> add = {"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo", "--autonomy", "auto",
                                  "--own-user-ack", "true"};
  if (!account_.empty()) add.insert(add.end(), {"--run-as", account_});
  const auto added = step(add);
  ASSERT_EQ(added.status, 0) << added.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex("([0-9a-f-]{36}) Demo"))) << added.out;
  const std::string project = m[1];
  ASSERT_EQ(step({"factory", "project", "edit", "Demo", "--rules-file", rules.string(), "--ops-user", ops_user()}).status, 0);

  // A documentation change merges by itself.
  agent_script({"* sh printf hi > hello.txt && git add hello.txt && git commit -qm 'feat: hello'",
                "* result Added hello.txt.\\nRisk: T0 one text file"});
  const auto filed = step({"factory", "card", "add", "--project", "demo", "--title", "Add hello.txt", "--body", "Say hi.", "--column", "ready"});
  ASSERT_TRUE(std::regex_search(filed.out, m, std::regex("card ([0-9a-f-]{36})"))) << filed.out << filed.err;
  const std::string hello = m[1];
  ASSERT_TRUE(board_shows("    Done (1)\n"));
  step({"factory", "board"});
  EXPECT_EQ(main_log(), "feat: hello\nfirst\n");
  // The board now carries the project's pipeline: a card's stage is checked against it.
  const auto unknown_stage = wendro({"factory", "card", "edit", hello.substr(0, 8), "--stage", "lint=on"});
  EXPECT_EQ(unknown_stage.status, 1);
  EXPECT_NE(unknown_stage.err.find("Error: the project's pipeline has no stage 'lint' (it has plan, evidence, check, review, holdouts)\n"),
            std::string::npos)
      << unknown_stage.err;
  const auto shown_project = wendro({"factory", "project", "show", "Demo"}).out;
  EXPECT_NE(shown_project.find("\"pipeline\": ["), std::string::npos) << shown_project;

  // An owner step: the agent's script waits for the owner, who approves the hash shown.
  agent_script({"* result The table is missing.\\n```owner-step\\necho migrated\\n```\\nWaits on owner: run the migration"});
  const auto second =
      step({"factory", "card", "add", "--project", "Demo", "--title", "Use the table", "--body", "Use it.", "--column", "ready"});
  ASSERT_TRUE(std::regex_search(second.out, m, std::regex("card ([0-9a-f-]{36})"))) << second.out << second.err;
  const std::string table = m[1];
  // The step is a part of the card, shown under it; the card waits on it in Ready.
  ASSERT_TRUE(board_shows("Your step: run the migration  [your step, script]"));
  ASSERT_TRUE(board_shows("    Ready (1)\n      " + table.substr(0, 8)));
  agent_script({"* sh printf 'done\\n' > migrated.md && git add migrated.md && git commit -qm 'docs: migrated'", "* result Done.\\nRisk: T0"});
  const auto board = step({"factory", "board"});
  ASSERT_TRUE(std::regex_search(board.out, m, std::regex("([0-9a-f]{8})  Blocked +Your step: run the migration"))) << board.out;
  const std::string short_step = m[1];
  const auto shown = step({"factory", "step", "show", short_step});
  ASSERT_TRUE(std::regex_search(shown.out, m, std::regex("^([0-9a-f-]{36})\n"))) << shown.out << shown.err;
  const std::string owner_step = m[1];
  const auto unasked = wendro({"factory", "step", "run", short_step});
  EXPECT_EQ(unasked.status, 1);
  EXPECT_EQ(unasked.out, shown.out) << "the step is shown before the refusal";
  EXPECT_NE(unasked.err.find("Error: pass --yes to run the script without a prompt"), std::string::npos) << unasked.err;
  // On a terminal the client asks; only "y", "Y" or "yes" runs it.
  for (const std::string answer : {"n", "", "Yes"}) {
    const auto declined = wendro_on_terminal({"factory", "step", "run", short_step}, answer + "\n");
    EXPECT_EQ(declined.status, 0) << declined.out << declined.err;
    EXPECT_NE(declined.out.find("\r\nRun this script once as " + ops_user() + " on the project's runner node? [y/N] "), std::string::npos)
        << declined.out;
    EXPECT_TRUE(declined.out.ends_with("Not run.\r\n")) << "'" << answer << "': " << declined.out;
  }
  step({"factory", "step", "run", short_step, "--yes"});
  // The step done, the card runs again and merges: Done lists it (its parts go with it).
  ASSERT_TRUE(board_shows("    Done (2)\n"));
  step({"factory", "board"});
  EXPECT_EQ(main_log(), "docs: migrated\nfeat: hello\nfirst\n");

  std::string text = replace_all(transcript, project, "<PROJECT>");
  for (const auto& [id, name] : {std::pair{hello, "HELLO"}, {table, "TABLE"}, {owner_step, "STEP"}})
    text = replace_all(replace_all(text, id, "<" + std::string(name) + ">"), id.substr(0, 8), "<" + std::string(name) + "8>");
  text = replace_all(replace_all(text, checkout_.string(), "<CHECKOUT>"), rules.string(), "<RULES>");
  text = replace_all(replace_all(text, "runs as (session user)", "runs as <ACCOUNT>"), ops_user(), "<ACCOUNT>");
  expect_golden(text, "factory_run.txt");
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

// The Files tab of a folder project reads and saves the checkout's branch through the daemon's
// mirror: the listing, a file's text and revision, a save that lands on a branch of its own;
// then a dry run, whose result the project shows.
TEST_F(FactoryCommandsRun, AFolderProjectsFilesThroughTheMirrorAndADryRun) {
  std::ofstream(checkout_ / "AGENTS.md") << "Build with make.\n";
  ASSERT_EQ(git({"add", "AGENTS.md"}), 0);
  ASSERT_EQ(git({"-c", "user.email=t@example.invalid", "-c", "user.name=t", "commit", "-q", "-m", "agents"}), 0);
  if (!account_.empty()) {
    ASSERT_EQ(sh("chown -R " + account_ + " " + checkout_.string()), 0);
  }
  std::string transcript;
  auto step = [&](const std::vector<std::string>& args) {
    auto ran = wendro(args);
    std::string line = "$ wendro";
    for (const auto& a : args) line += " " + a;
    // A refusal's text, without the client's line about the daemon it reached.
    const std::string refusal = ran.status == 0 ? "" : std::regex_replace(ran.err, std::regex("Connected to wendrod [^\n]*\n"), "");
    transcript += line + "\n" + ran.out + refusal + fmt::format("[exit {}]\n", ran.status);
    return ran;
  };
  std::vector<std::string> add = {"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"};
  if (!account_.empty()) add.insert(add.end(), {"--run-as", account_});
  const auto added = wendro(add);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex("([0-9a-f-]{36}) Demo"))) << added.out << added.err;
  const std::string project = m[1];
  const fs::path notes = root_ / "notes.md";
  std::ofstream(notes) << "# Notes\n";
  step({"factory", "files", "list", "--project", "Demo"});
  step({"factory", "files", "read", "--project", "Demo", "--path", "AGENTS.md"});
  step({"factory", "files", "read", "--project", "Demo", "--path", "AGENTS.md", "--json"});
  step({"factory", "files", "read", "--project", "Demo", "--path", "CLAUDE.md"});
  const auto saved = step({"factory", "files", "write", "--project", "Demo", "--path", "CLAUDE.md", "--file", notes.string()});
  ASSERT_TRUE(std::regex_search(saved.out, m, std::regex("factory/files-[0-9a-f]{8}-[0-9]{14}"))) << saved.out << saved.err;
  const std::string branch = m[0];
  EXPECT_EQ(run_output("git -c 'safe.directory=*' -C " + checkout_.string() + " show " + branch + ":CLAUDE.md"), "# Notes\n");
  EXPECT_EQ(main_log(), "agents\nfirst\n") << "the owner's branch is left alone";
  step({"factory", "project", "dry-run", "Demo"});
  std::string shown;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        shown = wendro({"factory", "project", "show", "Demo"}).out;
        return shown.find("\"dry_run\": null") == std::string::npos;
      },
      60s, "the dry run's result"));
  EXPECT_TRUE(std::regex_search(shown, std::regex("\"dry_run\": \\{\n +\"at\": \"[0-9-]+ [0-9:.]+ UTC\",\n +\"ok\": (true|false)\n")))
      << shown;
  EXPECT_TRUE(branch.starts_with("factory/files-" + project.substr(0, 8) + "-")) << branch;
  std::string text = replace_all(transcript, branch, "factory/files-<PROJECT8>-<UTC SECOND>");
  text = replace_all(replace_all(text, project, "<PROJECT>"), project.substr(0, 8), "<PROJECT8>");
  text = replace_all(replace_all(text, checkout_.string(), "<CHECKOUT>"), notes.string(), "<NOTES>");
  if (!account_.empty()) text = replace_all(text, account_, "<ACCOUNT>");
  expect_golden(text, "factory_files.txt");
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

// A run whose set-up fails blocks its card; once the rules are mended, `card retry` starts it
// again and it merges.
TEST_F(FactoryCommandsRun, AFailedRunIsRetriedFromTheCommandLineOnceItsRulesAreMended) {
  std::vector<std::string> add = {"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo", "--autonomy", "auto",
                                  "--own-user-ack", "true"};
  if (!account_.empty()) add.insert(add.end(), {"--run-as", account_});
  ASSERT_EQ(wendro(add).status, 0);
  const fs::path rules = root_ / "factory.toml";
  std::ofstream(rules) << "setup = \"false\"\ncheck = \"true\"\ntriage = false\nauto_merge_t0 = true\n";
  ASSERT_EQ(wendro({"factory", "project", "edit", "Demo", "--rules-file", rules.string()}).status, 0);
  agent_script({"* sh printf hi > hello.txt && git add hello.txt && git commit -qm 'feat: hello'",
                "* result Added hello.txt.\\nRisk: T0 one text file"});
  const auto filed = wendro({"factory", "card", "add", "--project", "Demo", "--title", "Add hello.txt", "--body", "Say hi.", "--column", "ready"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(filed.out, m, std::regex("card ([0-9a-f-]{36})"))) << filed.out << filed.err;
  const std::string card = m[1];
  ASSERT_TRUE(board_shows("    Blocked (1)\n      " + card.substr(0, 8) + "  Add hello.txt  - "));

  std::ofstream(rules) << "setup = \"true\"\ncheck = \"true\"\ntriage = false\nauto_merge_t0 = true\n";
  ASSERT_EQ(wendro({"factory", "project", "edit", "Demo", "--rules-file", rules.string()}).status, 0);
  const auto retried = wendro({"factory", "card", "retry", card.substr(0, 8)});
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(retried.out, "Retrying as run 2: Add hello.txt\n");
  ASSERT_TRUE(board_shows("    Done (1)\n      " + card.substr(0, 8) + "  Add hello.txt"));
  EXPECT_EQ(main_log(), "feat: hello\nfirst\n");
}

}  // namespace
}  // namespace wendro::client
