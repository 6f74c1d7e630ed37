// `wendro factory` command lines parsed by the real table and read into their records: the
// kinds, the defaults the table supplies, numbers and booleans as values, empty texts kept
// apart from absent ones; and the readers' own errors on matches the parser would not give.

#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "client/commands/factory.hpp"

namespace wendro::client::cli::testing {
namespace {

// Command words go through parse and then read_factory_command, and the tests check the typed
// record that comes out. read puts "factory" in front, so callers give only the words after it; a
// failed parse or read marks the test as failed and yields an empty FactoryCommand, so the checks
// that follow still run. as then takes the nested kind out of that record. The last test leaves
// parse out and gives the reader matches built by hand.
FactoryCommand read(const std::vector<std::string>& words) {
  std::vector<std::string> line = {"factory"};
  line.insert(line.end(), words.begin(), words.end());
  auto out = parse(line);
  auto* parsed = std::get_if<CommandLine>(&out);
  // The streamed message is evaluated only when the expectation fails, so std::get<ParseExit> is
  // not reached while out holds a CommandLine. The same holds for record.error() below.
  EXPECT_NE(parsed, nullptr) << std::get<ParseExit>(out).text;
  if (!parsed) return {};
  auto record = read_factory_command(parsed->command);
  EXPECT_TRUE(record) << record.error().to_string();
  return record ? std::move(*record) : FactoryCommand{};
}

// Looks two variants deep: f.kind must hold Inner, and that Inner's own kind must hold Kind. The
// wrong Inner throws runtime_error and the wrong Kind throws bad_variant_access; either one fails
// the test. The result refers into f, so a caller that passes a temporary from read() must copy it
// in the same statement, as auto does here; const auto& would dangle.
template <typename Inner, typename Kind>
const Kind& as(const FactoryCommand& f) {
  const auto* inner = std::get_if<Inner>(&f.kind);
  if (!inner) throw std::runtime_error("another factory kind");
  return std::get<Kind>(inner->kind);
}

TEST(FactoryReader, KindsAndValues) {
  EXPECT_TRUE(std::holds_alternative<FactoryCommand::Projects>(read({"projects"}).kind));
  auto board = std::get<FactoryCommand::Board>(read({"board"}).kind);
  EXPECT_FALSE(board.project);
  EXPECT_FALSE(board.board);

  // With no --provider the record still names one, from the default; the next case shows that
  // spaces around a given value are trimmed before it is matched.
  auto install = as<FactoryUsersCommand, FactoryUsersCommand::Install>(read({"users", "install", "tavik"}));
  EXPECT_EQ(install.provider, AgentProvider::Claude);
  auto trimmed = as<FactoryUsersCommand, FactoryUsersCommand::Install>(
      read({"users", "install", "tavik", "--provider", " opencode "}));
  EXPECT_EQ(trimmed.provider, AgentProvider::OpenCode);
  auto sign_in = as<FactoryUsersCommand, FactoryUsersCommand::SignIn>(
      read({"users", "sign-in", "tavik", "--provider", "openrouter"}));
  EXPECT_EQ(sign_in.provider, AgentProvider::OpenRouter);
  auto run = as<FactoryStepCommand, FactoryStepCommand::Run>(read({"step", "run", "c1", "--yes"}));
  EXPECT_TRUE(run.yes);

  // "+07" reads as 7, so a plus sign and leading zeros are accepted. 4294967295 is 2^32 - 1, the
  // largest 32-bit unsigned value. --paused takes its value as a word, so "false" is given
  // explicitly here.
  auto add = as<ProjectCommand, ProjectCommand::Add>(
      read({"project", "add", "--repo", "o/n", "--wip-limit", "+07", "--weight", "4294967295", "--paused", "false"}));
  EXPECT_EQ(add.repo, "o/n");
  EXPECT_EQ(add.settings.wip_limit, 7u);
  EXPECT_EQ(add.settings.weight, 4294967295u);
  EXPECT_EQ(add.settings.paused, false);
  EXPECT_FALSE(add.settings.lite);
  auto edit = as<ProjectCommand, ProjectCommand::Edit>(read({"project", "edit", "p", "--run-as", "", "--clear-risk"}));
  EXPECT_EQ(edit.settings.run_as, "");  // present and empty: back to the default
  EXPECT_FALSE(edit.settings.name);
  EXPECT_TRUE(edit.clear_risk);
  EXPECT_FALSE(edit.clear_rules);

  // Neither --body nor --column is given: the body comes out as empty text and the column as
  // "backlog".
  auto card = as<FactoryCardCommand, FactoryCardCommand::Add>(read({"card", "add", "--project", "p", "--title", "t"}));
  EXPECT_EQ(card.body, "");
  EXPECT_EQ(card.column, "backlog");
  auto check = as<FactoryCardCommand, FactoryCardCommand::Check>(read({"card", "check", "g", "2", "--fail"}));
  EXPECT_FALSE(check.pass);
  EXPECT_TRUE(check.fail);

  // A repeated option gathers its values in the order typed, and an empty one keeps its place: the
  // list has two entries, not one.
  auto backlog = as<FactoryTeamCommand, FactoryTeamCommand::Backlog>(
      read({"team", "backlog", "e", "--mode", "refine", "--label", "", "--label", "ui"}));
  EXPECT_FALSE(backlog.max_cards);
  EXPECT_EQ(backlog.labels, (std::vector<std::string>{"", "ui"}));
  EXPECT_TRUE(backlog.skip_labels.empty());

  auto share = as<FactoryShareCommand, FactoryShareCommand::Create>(read(
      {"share", "create", "--name", "n", "--label", "l", "--project", "p", "--expires-hours", "18446744073709551615"}));
  // 2^64 - 1, the largest 64-bit unsigned value, must arrive without wrapping or being cut to 32
  // bits.
  EXPECT_EQ(share.expires_hours, 18446744073709551615ull);
  EXPECT_TRUE(share.accounts.empty());

  auto write = as<FilesCommand, FilesCommand::Write>(read({"files", "write", "--project", "p", "--overlay", "rules",
                                                           "--file", "./r.toml", "--revision", "r1"}));
  EXPECT_EQ(write.target.overlay, "rules");
  EXPECT_EQ(write.file, "./r.toml");
  EXPECT_FALSE(write.stdin_);
  EXPECT_EQ(write.revision, "r1");
}

// Matches no parse of the table gives: the readers answer in the parser's words.
TEST(FactoryReader, ErrorsOnMatchesTheParserWouldNotGive) {
  // In each match the first braces hold the command words from "factory" down and the second the
  // arguments by name. A path that stops at a group asks for a subcommand, an unknown last word is
  // named, and a known command names the required argument it lacks: "team backlog" with only
  // employee reports mode.
  const std::vector<std::pair<Matches, std::string>> cases = {
      {{{"factory"}, {}}, "a subcommand is required but one was not provided"},
      {{{"factory", "users"}, {}}, "a subcommand is required but one was not provided"},
      {{{"factory", "card"}, {}}, "a subcommand is required but one was not provided"},
      {{{"factory", "boards"}, {}}, "the subcommand 'boards' wasn't recognized"},
      {{{"factory", "files", "delete"}, {}}, "the subcommand 'delete' wasn't recognized"},
      {{{"factory", "goal"}, {}}, "the following required argument was not provided: card"},
      {{{"factory", "card", "add"}, {{"title", {{"t"}}}}}, "the following required argument was not provided: project"},
      {{{"factory", "team", "backlog"}, {{"employee", {{"e"}}}}},
       "the following required argument was not provided: mode"},
      {{{"factory", "share", "accept"}, {{"link", {{"l"}}}}},
       "the following required argument was not provided: label"},
  };
  for (const auto& [matches, text] : cases) {
    SCOPED_TRACE(text);
    auto record = read_factory_command(matches);
    // Fatal, because error() on the next line needs a record that holds an error; a failure here
    // also ends the remaining cases.
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().to_string(), text);
  }
}

}  // namespace
}  // namespace wendro::client::cli::testing
