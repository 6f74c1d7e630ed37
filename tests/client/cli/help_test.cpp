// Help as users and tools see it: the root's command list, short and long forms, after-help
// texts, help on empty with status 2, the version, and the help of a command path.

#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace wendro::client::cli::testing {
namespace {

// Command words are parsed and the text, status and stream of the resulting exit are checked,
// mostly by fragments and not whole texts. exit_of returns that exit; if the words parse into a
// runnable command instead, it records a failure and returns an empty one. The last test takes the
// other way to the same help, cli_help_text, which gets a command path as one string and answers
// with a text or an error.
ParseExit exit_of(const std::vector<std::string>& words, EnvMap env = {}) {
  auto out = parse(words, std::move(env));
  auto* exit = std::get_if<ParseExit>(&out);
  if (!exit) {
    ADD_FAILURE() << "parsed without an exit";
    return {};
  }
  return *exit;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names of the root help's "Commands:" section, in order.
std::vector<std::string> listed_commands(const std::string& help) {
  // Each line after the heading counts as one command, named by its first word, so a description
  // wrapped onto a second line would show up as an extra name.
  std::vector<std::string> names;
  // Without the heading, find gives npos and substr throws out_of_range, which fails the test.
  auto start = help.find("Commands:\n");
  // The section ends at the first blank line, so the loop below meets no empty line, for which
  // front() would have no word to return.
  auto end = help.find("\n\n", start);
  std::istringstream in(help.substr(start, end - start));
  std::string line;
  // Drops the "Commands:" heading itself.
  std::getline(in, line);
  while (std::getline(in, line)) names.push_back(split_words(line).front());
  return names;
}

TEST(Help, RootListsFortyNineCommandsThenHelp) {
  // Compared as a whole vector, so the order counts as well as the names: 49 commands, with help
  // last.
  const std::vector<std::string> expected = {
      "new",      "ls",        "send",    "attach",   "kill",     "cluster-status", "adopt",     "guide",
      "docs",     "ps",        "version", "install",  "rename-node", "update",      "update-node", "discover",
      "daemon",   "cert",      "open",    "tag",      "team",     "agent",          "export",    "logs",
      "clients",  "internal",  "plugin",  "factory",  "github",   "node",           "watch-token", "workspace",
      "history",  "task",      "report",  "mcp",      "doctor",   "notes",          "time",      "settings",
      "agent-cli", "tool",     "lessons", "agents",   "file",     "git",            "profile",   "pairing",
      "identity", "help"};
  auto help = exit_of({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_FALSE(help.to_stderr);
  EXPECT_EQ(listed_commands(help.text), expected);
  // Searched in the whole help text, not just in the list, so a mention in a description or in the
  // after-help would fail too.
  for (const char* hidden : {"local-node", "update-daemon"}) EXPECT_FALSE(has(help.text, hidden)) << hidden;
}

TEST(Help, ShortAndLongForms) {
  // Every fragment in shown must occur and none in not_shown may. An empty ends means the closing
  // text is not checked.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown = {};
    std::string ends = {};  // the after-help text
  };
  // The long form keeps the full stop of the first paragraph and adds the second; the short form,
  // in the first case below, has neither.
  const std::string adopt_long =
      "Adopt an already-running Claude Code process into the daemon.\n\nIf --pid is not provided, running Claude "
      "processes are discovered automatically and the user is prompted to choose one.\n";
  const std::string root_after =
      "AI assistants: run `wendro guide` for the agent manual (setup, sessions, teams, tasks, reports, MCP).\n";
  const std::string teams = "Agent manual: `wendro guide teams`.\n";
  const std::string tasks = "Agent manual: `wendro guide tasks`.\n";
  const std::string reports = "Agent manual: `wendro guide reports`. MCP install: `wendro guide mcp`.\n";
  // The pairs show how the forms differ: guide --help lists the possible values one per line with
  // descriptions, guide -h puts them in one bracketed list. The profile and identity cases expect
  // "list" without its alias "ls". Asking for update-daemon gives the help of update-node.
  const std::vector<Case> cases = {
      {{"adopt", "-h"}, {"Adopt an already-running Claude Code process into the daemon\n"}, {"If --pid"}},
      {{"adopt", "--help"}, {adopt_long}},
      {{"team", "-h"}, {"Manage agent teams"}, {}, teams},
      {{"team", "--help"}, {}, {}, teams},
      {{"task", "-h"}, {}, {}, tasks},
      {{"task", "--help"}, {}, {}, tasks},
      {{"report", "-h"}, {}, {}, reports},
      {{"report", "--help"}, {}, {}, reports},
      {{"guide", "--help"},
       {"The manual for an agent", "Possible values:", "- setup:    Connect to a daemon: profiles, tokens"},
       {"[possible values"}},
      {{"guide", "-h"},
       {"[possible values: setup, sessions, teams, tasks, reports, projects, mcp, all]"},
       {"Possible values:"}},
      {{"profile", "--help"}, {"      # set as default wendro ls                      # connects"}, {"  ls  "}},
      {{"identity", "-h"}, {"  show ", "  list ", "  forget "}, {"  ls "}},
      {{"export", "-h"}, {"[default: text]", "[possible values: text, json]"}},
      {{"help", "profile", "add"}, {"Usage: wendro profile add [OPTIONS] <NAME>"}},
      {{"help", "update-daemon"}, {"Usage: wendro update-node", "[env: WENDRO_UPDATE_TOKEN]"}, {"--channel", "u7"}},
      {{"update", "-h"}, {"--version <X.Y.Z>", "[env: WENDRO_UPDATE_TOKEN]"}, {"--channel", "u7"}},
      {{"-h"}, {"[env: WENDRO_HOST=somewhere]", "[env: WENDRO_TOKEN]"}, {"s3cret"}, root_after},
      {{"--help"}, {"[env: WENDRO_HOST=somewhere]", "[env: WENDRO_TOKEN]"}, {"s3cret"}, root_after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    // All cases run with the three variables set. The help shows the value of WENDRO_HOST, but
    // only the names of the two token variables, so their values must not occur in the text.
    auto help = exit_of(c.words, {{"WENDRO_HOST", "somewhere"}, {"WENDRO_TOKEN", "s3cret"}, {"WENDRO_UPDATE_TOKEN", "u7"}});
    EXPECT_EQ(help.status, 0);
    EXPECT_FALSE(help.to_stderr);
    for (const auto& s : c.shown) EXPECT_TRUE(has(help.text, s)) << help.text;
    for (const auto& s : c.not_shown) EXPECT_FALSE(has(help.text, s)) << help.text;
    if (!c.ends.empty()) {
      // The closing text must come last, after one blank line; finding it somewhere in the middle
      // is not enough.
      EXPECT_TRUE(help.text.ends_with("\n\n" + c.ends)) << help.text;
    }
  }
}

// Given no words at all, the root and the commands that hold a nested command show their help
// on standard error and end with status 2.
TEST(Help, HelpOnEmpty) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {}, {"team"}, {"profile"}, {"identity"}, {"daemon"}, {"docs"}, {"local-node"}, {"pairing"}}) {
    auto help = exit_of(words);
    EXPECT_EQ(help.status, 2);
    EXPECT_TRUE(help.to_stderr);
    EXPECT_TRUE(has(help.text, "Usage: wendro")) << help.text;
    // A refused command line ends with status 2 as well, so the text must also be free of an error
    // line.
    EXPECT_FALSE(has(help.text, "error:")) << help.text;
  }
  auto root = exit_of({});
  EXPECT_TRUE(has(root.text, "Commands:"));
}

TEST(Help, Version) {
  for (const char* flag : {"-V", "--version"}) {
    auto v = exit_of({flag});
    EXPECT_EQ(v.status, 0);
    // Equality, with the newline: nothing else is printed around the version.
    EXPECT_EQ(v.text, "wendro 1.15.71\n");
  }
  // Only the root has the version flag.
  EXPECT_EQ(exit_of({"ls", "--version"}).status, 2);
}

TEST(Help, ForCommandPath) {
  auto env = env_of({});
  // A path of blanks only has no words and means the root.
  auto root = cli_help_text("  ", env);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->starts_with("Wendro CLI client\n"));
  // The leading program name is optional, as the calls below show, and words may be separated by a
  // tab as well as by spaces.
  auto add = cli_help_text("wendro profile\tadd", env);
  ASSERT_TRUE(add);
  EXPECT_TRUE(has(*add, "Usage: wendro profile add [OPTIONS] <NAME>"));
  EXPECT_TRUE(has(*add, "Profile name (e.g. \"quenpa\", \"home\", \"work\")"));
  // A hidden command is reached by name; an alias by its own word.
  EXPECT_TRUE(cli_help_text("local-node", env));
  // The usage line keeps the alias as typed, "profile ls", and does not turn it into "profile
  // list".
  EXPECT_TRUE(has(*cli_help_text("profile ls", env), "Usage: wendro profile ls"));

  // The error names the command reached before the unknown word, here profile, and offers that
  // command's subcommands; the alias ls is not among them.
  auto bad = cli_help_text("profile nope", env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "`wendro profile` has no subcommand 'nope'. Available: add, list, remove, use, show");
  auto top = cli_help_text("nope", env);
  ASSERT_FALSE(top);
  EXPECT_TRUE(top.error().to_string().starts_with("`wendro` has no subcommand 'nope'. Available: new, ls, send,"));
  // A hidden command can be reached by name, as above, but is not offered as a suggestion.
  EXPECT_FALSE(has(top.error().to_string(), "local-node"));
}

}  // namespace
}  // namespace wendro::client::cli::testing
