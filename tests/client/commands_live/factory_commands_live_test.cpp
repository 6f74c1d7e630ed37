// The factory from a shell: the built `wendro factory` commands against a real wendrod, on a
// folder project in a git checkout of the test's own. The outputs are compared with
// tests/client/commands_live/golden/factory_backlog.txt, the ids the daemon and client made
// replaced by <PROJECT> and <CARD>; WENDRO_UPDATE_GOLDEN=1 rewrites it after a deliberate change.

#include <unistd.h>

#include <regex>

#include "tests/client/commands_live/factory_live_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::client {
namespace {

using namespace factory_live;

using FactoryCommandsLive = FactoryCommandsFixture;

TEST_F(FactoryCommandsLive, AFolderProjectsCardFromBacklogToReadyAndTheRefusals) {
  std::string transcript;
  auto step = [&](const std::vector<std::string>& args) {
    auto ran = wendro(args);
    std::string line = "$ wendro";
    for (const auto& a : args) line += " " + a;
    transcript += line + "\n" + ran.out + fmt::format("[exit {}]\n", ran.status);
    EXPECT_EQ(ran.err.find("AddressSanitizer"), std::string::npos) << ran.err;
    return ran;
  };
  step({"factory", "projects"});
  const auto added = step({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"});
  ASSERT_EQ(added.status, 0) << added.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex("([0-9a-f-]{36}) Demo"))) << added.out;
  const std::string project = m[1];
  const auto filed = step({"factory", "card", "add", "--project", "demo", "--title", "Write the README", "--body", "Say what it does."});
  ASSERT_TRUE(std::regex_search(filed.out, m, std::regex("card ([0-9a-f-]{36})"))) << filed.out << filed.err;
  const std::string card = m[1];
  step({"factory", "card", "move", card.substr(0, 8), "ready"});
  step({"factory", "board"});
  step({"factory", "projects"});
  step({"factory", "goal", card});
  step({"factory", "project", "show", "Demo"});

  std::string text = replace_all(replace_all(transcript, project, "<PROJECT>"), card, "<CARD>");
  text = replace_all(replace_all(text, checkout_.string(), "<CHECKOUT>"), card.substr(0, 8), "<SHORT>");
  // `project show` names this node, whose id differs each run.
  text = std::regex_replace(text, std::regex("\"(node_id|runner_node_id)\": \"[0-9a-f-]{36}\""), "\"$1\": \"<NODE>\"");
  expect_golden(text, "factory_backlog.txt");

  // Bad arguments: the message and a non-zero exit, nothing changed.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refusals[] = {
      {{"factory", "board", "--project", "nowhere"}, 1,
       "Error: no factory project named 'nowhere'; `wendro factory projects` lists them\n"},
      {{"factory", "card", "move", "abc", "ready"}, 1, "Error: give at least 4 characters of the card id\n"},
      {{"factory", "card", "move", "not-a-uuid", "ready"}, 1, "Error: no card id starts with 'not-a-uuid'\n"},
      {{"factory", "card", "move", card, "sideways"}, 1,
       "Error: 'sideways' is not a column: backlog, ready, in-progress, review, done or blocked\n"},
      {{"factory", "card", "add", "--project", "Demo", "--title", "x", "--column", "in-progress"}, 1,
       "Error: a new card goes into backlog or ready\n"},
      {{"factory", "card", "retry", card}, 1, "Error: card Write the README has no run to retry\n"},
      {{"factory", "step", "show", card}, 1, "Error: card " + card + " is not an owner step\n"},
      {{"factory", "project", "add", "--folder", checkout_.string()}, 1,
       "Error: " + checkout_.string() + " already has a project: Demo (" + project + ")\n"},
      {{"factory", "users", "add", "Bad.Name"}, 1, "Error: 'Bad.Name' is not a valid name: use 1 to 16 lowercase letters, digits or dashes\n"},
      {{"factory", "card", "add", "--title", "x"}, 2, "error: the following required argument was not provided: --project"},
  };
  for (const auto& r : refusals) {
    auto ran = wendro(r.args);
    SCOPED_TRACE(r.args.back());
    EXPECT_EQ(ran.status, r.status) << ran.out << ran.err;
    EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
  }
  // `users sign-in` asks no daemon.
  auto sign_in = wendro({"--port", "1", "factory", "users", "sign-in", "Tavik", "--provider", "openrouter"});
  EXPECT_EQ(sign_in.status, 0) << sign_in.err;
  EXPECT_NE(sign_in.out.find("    sudo -iu wendro-factory-tavik opencode auth login\n"), std::string::npos) << sign_in.out;
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

using namespace factory_live;
using FactoryCommandsLive = FactoryCommandsFixture;

TEST_F(FactoryCommandsLive, AProjectsRulesOverlayWrittenReadAndCleared) {
  ASSERT_EQ(wendro({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"}).status, 0);
  const auto missing = wendro({"factory", "files", "read", "--project", "Demo", "--overlay", "rules"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Error: rules overlay does not exist yet; `wendro factory files write` creates it"), std::string::npos)
      << missing.err;
  const fs::path rules = root_ / "rules.toml";
  std::ofstream(rules) << "check = \"true\"\n";
  const auto written = wendro({"factory", "files", "write", "--project", "Demo", "--overlay", "rules", "--file", rules.string()});
  EXPECT_EQ(written.out,
            "Saved: rules overlay (no revision given, so it was saved over the current version without a conflict check)\n")
      << written.err;
  const auto read = wendro({"factory", "files", "read", "--project", "demo", "--overlay", "rules"});
  EXPECT_EQ(read.out, "check = \"true\"\n") << read.err;
  const auto json = wendro({"factory", "files", "read", "--project", "demo", "--overlay", "rules", "--json"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json.out, m, std::regex("\"revision\": \"([0-9a-f]+)\""))) << json.out;
  // A save naming a revision that is no longer current is refused; the current one passes.
  const auto stale = wendro({"factory", "files", "write", "--project", "Demo", "--overlay", "rules", "--delete", "--revision", "00"});
  EXPECT_EQ(stale.status, 1) << stale.out;
  const auto cleared =
      wendro({"factory", "files", "write", "--project", "Demo", "--overlay", "rules", "--delete", "--revision", m[1].str()});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out.find("no revision given"), std::string::npos);
  EXPECT_EQ(wendro({"factory", "files", "read", "--project", "Demo", "--overlay", "rules"}).status, 1);
  const auto unnamed = wendro({"factory", "files", "read", "--overlay", "rules"});
  EXPECT_EQ(unnamed.status, 2);  // the parser's own refusal
  EXPECT_NE(unnamed.err.find("required argument was not provided: --project"), std::string::npos) << unnamed.err;
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

using namespace factory_live;
using FactoryCommandsLive = FactoryCommandsFixture;

// A factory user made through the daemon (a real useradd), listed with its programs and
// sign-ins; the same name twice and an install for a user that is not there are refused.
TEST_F(FactoryCommandsLive, AFactoryUserMadeFromTheCommandLineIsListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "useradd needs root";
  const std::string account = "wendro-factory-testi104cli";
  const std::string remove = "userdel -r " + account + " >/dev/null 2>&1";
  (void)std::system(remove.c_str());
  const auto added = wendro({"factory", "users", "add", "Testi104cli"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("Created " + account)) << added.out;
  EXPECT_TRUE(added.out.ends_with("\nNext: wendro factory users sign-in " + account + "\n")) << added.out;

  const auto listed = wendro({"factory", "users", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with(fmt::format("{:<24} {:<28} {:<32} {:<32} {:<24} OPENROUTER\n", "NODE", "USER", "CLAUDE", "CODEX",
                                                 "OPENCODE")))
      << listed.out;
  // No agent program in the new home and none on this machine's path: each provider's cell says so.
  EXPECT_TRUE(std::regex_search(listed.out, std::regex(" " + account + " +(not installed|not signed in) +(not installed|not signed in) +"
                                                       "(not installed|not signed in) +no key\n")))
      << listed.out;

  const auto again = wendro({"factory", "users", "add", "testi104cli"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Error: useradd could not create '" + account + "': "), std::string::npos) << again.err;
  (void)std::system(remove.c_str());
  const auto install = wendro({"factory", "users", "install", "testi104cli", "--provider", "claude"});
  EXPECT_EQ(install.status, 1) << install.out;
  EXPECT_EQ(install.out, "Installing Claude Code for " + account + "; this can take a few minutes.\n");
  EXPECT_NE(install.err.find("Error: "), std::string::npos) << install.err;
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

using namespace factory_live;
using FactoryCommandsLive = FactoryCommandsFixture;

// Goals (acceptance checks and their verdicts) are a feature the cluster turns on.
class FactoryGoalsLive : public FactoryCommandsFixture {
 protected:
  void configure() override {
    std::ofstream(config_, std::ios::app) << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.goals\" = true\n"
                                             "\"factory.card_journal\" = true\n";
  }
};

// A card's own changes against the daemon: an edit that adds a label and an acceptance check,
// the owner's verdict on that check as the goal shows it, and a take and a release.
TEST_F(FactoryGoalsLive, ACardEditedCheckedTakenAndReleased) {
  std::string transcript;
  auto step = [&](const std::vector<std::string>& args) {
    auto ran = wendro(args);
    std::string line = "$ wendro";
    for (const auto& a : args) line += " " + a;
    transcript += line + "\n" + ran.out + fmt::format("[exit {}]\n", ran.status);
    EXPECT_EQ(ran.status, 0) << line << "\n" << ran.err;
    return ran;
  };
  ASSERT_EQ(wendro({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"}).status, 0);
  const auto filed = wendro({"factory", "card", "add", "--project", "Demo", "--title", "Write the README", "--body", "Say what it does."});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(filed.out, m, std::regex("card ([0-9a-f-]{36})"))) << filed.out << filed.err;
  const std::string card = m[1], short_id = card.substr(0, 8);
  step({"factory", "card", "edit", short_id, "--title", "Write the README well", "--add-label", "docs", "--add-check",
        "It names the program => grep -q Demo README.md"});
  step({"factory", "card", "check", short_id, "1", "--fail", "--note", "no name yet"});
  step({"factory", "goal", short_id});
  step({"factory", "card", "take", short_id});
  step({"factory", "board"});
  step({"factory", "card", "release", short_id, "--column", "backlog"});
  step({"factory", "board"});
  std::string text = replace_all(replace_all(transcript, card, "<CARD>"), short_id, "<SHORT>");
  text = replace_all(text, checkout_.string(), "<CHECKOUT>");
  expect_golden(text, "factory_card_changes.txt");
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

using namespace factory_live;
// Sharing is a feature the cluster turns on.
class FactorySharesLive : public FactoryCommandsFixture {
 protected:
  void configure() override {
    std::ofstream(config_, std::ios::app) << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.share\" = true\n";
  }
};

// A share of one folder project given from the command line: listed, its link printed once,
// its cover changed by an id prefix and stopped; a link that is no share link is refused.
TEST_F(FactorySharesLive, AShareGivenListedChangedAndRevoked) {
  ASSERT_EQ(wendro({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"}).status, 0);
  const auto none = wendro({"factory", "share", "list"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No factory shares.\n");
  EXPECT_EQ(wendro({"factory", "share", "list", "--json"}).out, "[]\n");

  const auto created = wendro({"factory", "share", "create", "--name", "Joint", "--label", "Us", "--project", "Demo"});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(created.out, m,
                               std::regex("Share ([0-9a-f-]{36}) created\\. Send this link to your partner \\(single use\\):\n\n"
                                          "(wendro://factory-share\\?[^\n]+)\n")))
      << created.out;
  const std::string share = m[1], link = m[2];

  const auto listed = wendro({"factory", "share", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with(fmt::format("{:<10} {:<7} {:<22} {:<16} {:>8}  STATE\n", "ID", "ROLE", "NAME", "PARTNER", "COVERS")))
      << listed.out;
  EXPECT_NE(listed.out.find(share.substr(0, 8)), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Joint"), std::string::npos) << listed.out;
  // The JSON form keeps the record's own order of fields, the id first.
  const auto json = wendro({"factory", "share", "list", "--json"});
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"id\": \"" + share + "\",\n    \"role\": \"home\",\n    \"name\": \"Joint\",\n"))
      << json.out;
  EXPECT_EQ(json.out.find(link), std::string::npos) << "the invite is shown once, at creation";

  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } steps[] = {
      {{"factory", "share", "update", share.substr(0, 8), "--project", "Demo", "--clear-partner-users"}, 0, "Share updated\n", ""},
      {{"factory", "share", "accept", "https://example.invalid/x", "--label", "Them"}, 1, "",
       "Error: not a factory share link (wendro://factory-share?...)\n"},
      {{"factory", "share", "revoke", "ffffffff"}, 1, "", "Error: no factory share matches 'ffffffff'\n"},
      {{"factory", "share", "revoke", share.substr(0, 8)}, 0, "Share stopped\n", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[2]);
    const auto ran = wendro(step.args);
    EXPECT_EQ(ran.status, step.status) << ran.err;
    EXPECT_EQ(ran.out, step.out);
    if (!step.err.empty()) {
      EXPECT_TRUE(ran.err.ends_with(step.err)) << ran.err;
    }
  }
  const auto after = wendro({"factory", "share", "list", "--json"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_TRUE(std::regex_search(after.out, std::regex("\"revoked_at\": \"[0-9T:.-]+Z\""))) << after.out;
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

using namespace factory_live;
using FactoryCommandsLive = FactoryCommandsFixture;

// The pipeline the daemon publishes for a project whose rules load, custom stage included: the
// board's pipeline line names its stages, and a card's stage modes are checked against their ids.
TEST_F(FactoryCommandsLive, ThePublishedPipelineNamesAndChecksACardsStages) {
  ASSERT_EQ(wendro({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"}).status, 0);
  const fs::path rules = root_ / "factory.toml";
  std::ofstream(rules) << "check = \"true\"\n[stages.lint]\nkind = \"command\"\ncommand = \"true\"\nname = \"Lint\"\n";
  ASSERT_EQ(wendro({"factory", "project", "edit", "Demo", "--rules-file", rules.string()}).status, 0);
  const auto filed = wendro({"factory", "card", "add", "--project", "Demo", "--title", "T"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(filed.out, m, std::regex("card ([0-9a-f-]{36})"))) << filed.out << filed.err;
  const std::string short_id = m[1].str().substr(0, 8);
  std::string board;
  EXPECT_TRUE(test_support::eventually(
      [&] { return (board = wendro({"factory", "board"}).out).find("  pipeline: ") != std::string::npos; },
      std::chrono::seconds(30),
      "the pipeline on the board"));
  EXPECT_NE(board.find("\n  pipeline: plan, evidence, check, Lint, review, holdouts\n"), std::string::npos) << board;
  const auto shown = wendro({"factory", "project", "show", "Demo"});
  EXPECT_NE(shown.out.find("\"pipeline\": ["), std::string::npos) << shown.out;

  const auto unknown = wendro({"factory", "card", "edit", short_id, "--stage", "nosuch=on"});
  EXPECT_EQ(unknown.status, 1) << unknown.out;
  EXPECT_TRUE(unknown.err.ends_with(
      "Error: the project's pipeline has no stage 'nosuch' (it has plan, evidence, check, lint, review, holdouts)\n"))
      << unknown.err;
  const auto custom = wendro({"factory", "card", "edit", short_id, "--stage", "lint=off"});
  EXPECT_EQ(custom.status, 0) << custom.err;
  EXPECT_EQ(custom.out, "Saved: T\n");
  // No company runs on this node yet, so the daemon lists no team.
  EXPECT_EQ(wendro({"factory", "team", "list"}).out, "No company or project team.\n");
}

}  // namespace
}  // namespace wendro::client
