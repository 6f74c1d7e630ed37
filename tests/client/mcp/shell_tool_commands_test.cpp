// The shell forms of the `wendro mcp` tools: a command line, read by the real parser and the
// group's reader, becomes one tool and its arguments; the text of `notes write` and
// `settings set` comes from an option, a file or standard input.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/mcp/shell_tool_commands.hpp"
#include "tests/client/cli/cli_fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

namespace fs = std::filesystem;

// Takes command lines through the parser, the reader of their group and the function that builds
// the tool call, stopping before anything is sent. `matches_of` does the parsing, and records a
// test failure and returns empty matches if a line is refused. `call_text` picks the reader by the
// first word and flattens the call, or its error, into one string. A `TextInput` stands in for
// standard input. The last two tests look at the ends of that path: refusals by the parser, and
// readers given matches built by hand.
cli::Matches matches_of(const std::vector<std::string>& words) {
  auto parsed = cli::testing::parse(words);
  auto* line = std::get_if<cli::CommandLine>(&parsed);
  if (!line) {
    ADD_FAILURE() << "did not parse: " << std::get<cli::ParseExit>(parsed).text;
    return {};
  }
  return line->command;
}

// The input is a function, so it is read only if a command needs it. Calling this one fails the
// test, and the empty string it returns lets the case run on to its comparison.
TextInput no_stdin() {
  return []() -> Result<std::string> {
    ADD_FAILURE() << "standard input was read";
    return std::string();
  };
}
TextInput stdin_of(std::string text) {
  // Captured by value: the returned function outlives the parameter.
  return [text]() -> Result<std::string> { return text; };
}

// The call of a command line, as "tool {sorted compact arguments}".
std::string call_text(const std::vector<std::string>& words, const TextInput& input) {
  const cli::Matches m = matches_of(words);
  // Stays as it is for an unknown group, and for `time` and `agent-cli` when their reader fails,
  // as those branches do not copy the reader's error. Such a case then reads "error: not a shell
  // form".
  Result<ShellToolCall> call = fail("not a shell form");
  const std::string& group = words.front();
  if (group == "notes") {
    auto r = read_notes_command(m);
    // Notes and settings have a subcommand that takes a text, so their builders also receive the
    // input. An error from the reader is carried over and becomes part of the compared string.
    call = r ? notes_tool_call(std::move(*r), input) : Result<ShellToolCall>(std::unexpected(r.error()));
  } else if (group == "time") {
    auto r = read_time_command(m);
    if (r) call = time_tool_call(std::move(*r));
  } else if (group == "settings") {
    auto r = read_settings_command(m);
    call = r ? settings_tool_call(std::move(*r), input) : Result<ShellToolCall>(std::unexpected(r.error()));
  } else if (group == "agent-cli") {
    auto r = read_agent_cli_command(m);
    if (r) call = agent_cli_tool_call(std::move(*r));
  }
  if (!call) return "error: " + call.error().to_string();
  // Puts the keys in sorted order, so the expected text does not depend on the order in which a
  // builder adds them.
  json::normalise(call->arguments);
  return call->tool + " " + json::to_compact(call->arguments);
}

TEST(ShellToolCalls, EachSubcommandSendsItsToolAndOnlyTheKeysGiven) {
  struct Case {
    std::vector<std::string> words;
    std::string call;
  };
  // An option that was not typed leaves no key, but one typed with an empty value does:
  // `--project=` sends "" and `--no-tags` sends [], which differ from leaving the field alone.
  // Archiving likewise has three states: true, false and absent. Tags keep the order typed, and
  // "+30" becomes the number 30. An inline setting loses its final line break but keeps spaces and
  // tabs.
  const std::vector<Case> cases = {
      {{"notes", "vaults"}, "wendro_notes_vaults {}"},
      {{"notes", "ls"}, "wendro_notes_list {}"},
      {{"notes", "ls", "--vault", "Work"}, R"(wendro_notes_list {"vault":"Work"})"},
      {{"notes", "search", " two words "}, R"(wendro_notes_search {"query":" two words "})"},
      {{"notes", "read", "a.md", "--vault", "v"}, R"(wendro_notes_read {"path":"a.md","vault":"v"})"},
      {{"notes", "write", "a.md", "--content", "", "--base-sha256", "ab"},
       R"(wendro_notes_write {"base_sha256":"ab","content":"","path":"a.md"})"},
      {{"notes", "mv", "a.md", "b/a.md"}, R"(wendro_notes_move {"from":"a.md","to":"b/a.md"})"},
      {{"notes", "rm", "old"}, R"(wendro_notes_delete {"path":"old"})"},
      {{"time", "status"}, "wendro_timer_status {}"},
      {{"time", "start"}, "wendro_timer_start {}"},
      {{"time", "start", "docs", "--tag", "b", "--tag", "a"}, R"(wendro_timer_start {"description":"docs","tags":["b","a"]})"},
      {{"time", "stop", "--entry", "e1"}, R"(wendro_timer_stop {"entry_id":"e1"})"},
      {{"time", "ls", "--from", "2026-11-03"}, R"(wendro_time_entries {"from":"2026-11-03"})"},
      {{"time", "add", "--start", "T", "--minutes", "+30", "--project", "P"},
       R"(wendro_time_entry_create {"duration_minutes":30,"project":"P","start":"T"})"},
      {{"time", "edit", "e1"}, R"(wendro_time_entry_update {"entry_id":"e1"})"},
      {{"time", "edit", "e1", "--no-tags", "--project="}, R"(wendro_time_entry_update {"entry_id":"e1","project":"","tags":[]})"},
      {{"time", "edit", "e1", "--tag", "x"}, R"(wendro_time_entry_update {"entry_id":"e1","tags":["x"]})"},
      {{"time", "rm", "e1"}, R"(wendro_time_entry_delete {"entry_id":"e1"})"},
      {{"time", "project", "add", "Acme", "--color", "#4f46e5"},
       R"(wendro_time_project_create {"color":"#4f46e5","name":"Acme"})"},
      {{"time", "project", "edit", "Acme"}, R"(wendro_time_project_update {"project":"Acme"})"},
      {{"time", "project", "edit", "Acme", "--unarchive", "--client="},
       R"(wendro_time_project_update {"archived":false,"client":"","project":"Acme"})"},
      {{"time", "project", "edit", "Acme", "--archive"}, R"(wendro_time_project_update {"archived":true,"project":"Acme"})"},
      {{"time", "project", "rm", "Acme"}, R"(wendro_time_project_delete {"project":"Acme"})"},
      {{"settings", "ls"}, "wendro_settings_list {}"},
      {{"settings", "get", "session-appearance"}, R"(wendro_settings_get {"key":"session-appearance"})"},
      {{"settings", "set", "k", "dark\n"}, R"(wendro_settings_set {"key":"k","value":"dark"})"},
      {{"settings", "set", "k", " \tdark \t"}, R"(wendro_settings_set {"key":"k","value":" \tdark \t"})"},
      {{"settings", "set", "k", ""}, R"(wendro_settings_set {"key":"k","value":""})"},
      {{"settings", "unset", "k"}, R"(wendro_settings_unset {"key":"k"})"},
      {{"agent-cli", "status"}, "wendro_agent_clis {}"},
      {{"agent-cli", "update", "--node", "n1"}, R"(wendro_agent_clis_update {"node":"n1"})"},
      {{"agent-cli", "auto-update", "off", "--node", "N"}, R"(wendro_agent_clis_auto_update {"enabled":false,"node":"N"})"},
      {{"agent-cli", "auto-update", "on"}, R"(wendro_agent_clis_auto_update {"enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    // None of these lines may read standard input. That matters for `--content ""` and for a
    // setting value of "": an empty text still counts as given.
    EXPECT_EQ(call_text(c.words, no_stdin()), c.call);
  }
}

TEST(ShellToolCalls, TextsFromStandardInputAndFiles) {
  platform::testing::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path file = dir / "value.json";
  // Ends in "\r\n\n", so the two commands differ: the note sends all three characters, the setting
  // none of them.
  std::ofstream(file) << "{\"a\": 1}\r\n\n";
  const fs::path latin1 = dir / "latin1.txt";
  // The byte 0xe9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that is missing
  // here, so the file exists and can be opened, yet is refused as text.
  std::ofstream(latin1) << "caf\xe9";
  const std::string missing = (dir / "none.txt").string();
  // Fails with a cause of its own, to show that the command puts its own message in front and
  // names the note or the value.
  TextInput broken = []() -> Result<std::string> { return fail("standard input is not valid UTF-8"); };

  struct Case {
    std::vector<std::string> words;
    TextInput input;
    std::string call;
  };
  // Input of nothing but line breaks, or none at all, still sets the key, to an empty value.
  const std::vector<Case> cases = {
      // A note keeps its final line break; a setting loses every trailing one.
      {{"notes", "write", "a.md"}, stdin_of("hello\n"), R"(wendro_notes_write {"content":"hello\n","path":"a.md"})"},
      {{"settings", "set", "k"}, stdin_of("{\"a\": 1}\r\n"), R"(wendro_settings_set {"key":"k","value":"{\"a\": 1}"})"},
      {{"settings", "set", "k"}, stdin_of("\n\r\n"), R"(wendro_settings_set {"key":"k","value":""})"},
      {{"settings", "set", "k"}, stdin_of(""), R"(wendro_settings_set {"key":"k","value":""})"},
      {{"settings", "set", "k", "--file", file.string()}, no_stdin(),
       R"(wendro_settings_set {"key":"k","value":"{\"a\": 1}"})"},
      {{"notes", "write", "a.md", "--file", file.string()}, no_stdin(),
       R"(wendro_notes_write {"content":"{\"a\": 1}\r\n\n","path":"a.md"})"},
      {{"notes", "write", "a.md", "--file", missing}, no_stdin(), "error: could not read " + missing},
      {{"settings", "set", "k", "--file", latin1.string()}, no_stdin(), "error: could not read " + latin1.string()},
      {{"notes", "write", "a.md"}, broken, "error: could not read the note from standard input"},
      {{"settings", "set", "k"}, broken, "error: could not read the value from standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    // The outer text only: the cause under it is the reader's.
    std::string got = call_text(c.words, c.input);
    // The search starts at 7, the length of "error: ", so it finds the colon after the message and
    // not the first one. "error: could not read X: cause" is cut to "error: could not read X";
    // with no second colon the text stays whole.
    if (got.starts_with("error: ")) got = got.substr(0, got.find(": ", 7));
    EXPECT_EQ(got, c.call);
  }
}

TEST(ShellToolCommands, TheParserRefusesBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Four kinds of refusal: options that exclude each other, a surplus argument, a missing one, and
  // a value out of range. Each case gives only the telling part of the text. The on/off state is
  // case-sensitive, so "On" is refused.
  const std::vector<Case> cases = {
      {{"settings", "set", "k", "v", "--file", "p"}, "cannot be used with"},
      {{"settings", "unset", "k", "extra"}, "unexpected argument 'extra'"},
      {{"settings", "get"}, "<KEY>"},
      {{"notes", "write", "a.md", "--file", "p", "--content", "x"}, "cannot be used with"},
      {{"notes", "mv", "a", "b", "c"}, "unexpected argument 'c'"},
      {{"notes", "vaults", "--vault", "v"}, "unexpected argument '--vault'"},
      {{"time", "add", "--minutes", "30"}, "--start <START>"},
      {{"time", "add", "--start", "T", "--end", "U", "--minutes", "30"}, "cannot be used with"},
      {{"time", "edit", "e", "--no-tags", "--tag", "x"}, "cannot be used with"},
      {{"time", "edit", "e", "--minutes=-1"}, "invalid value '-1' for '--minutes <MINUTES>'"},
      {{"time", "project", "edit", "p", "--archive", "--unarchive"}, "cannot be used with"},
      {{"agent-cli", "auto-update"}, "<STATE>"},
      {{"agent-cli", "auto-update", "On"}, "invalid value 'On' for '<STATE>'"},
      {{"tool", "call"}, "<NAME>"},
      {{"tool", "ls", "extra"}, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    auto parsed = cli::testing::parse(c.words);
    auto* exit = std::get_if<cli::ParseExit>(&parsed);
    // Ends the test if the line did parse, since the pointer is dereferenced next.
    ASSERT_NE(exit, nullptr);
    // Status 2 is the usual exit status for wrong usage, so scripts can tell it from a command
    // that ran and failed.
    EXPECT_EQ(exit->status, 2);
    EXPECT_NE(exit->text.find(c.error), std::string::npos) << exit->text;
  }
  // A group alone shows its help instead of running.
  for (const char* group : {"notes", "time", "settings", "agent-cli", "tool"}) {
    auto parsed = cli::testing::parse({group});
    auto* exit = std::get_if<cli::ParseExit>(&parsed);
    ASSERT_NE(exit, nullptr) << group;
    // Only the usage line is compared, so subcommands can be added to a group without touching
    // this test.
    EXPECT_NE(exit->text.find("Usage: wendro " + std::string(group) + " <COMMAND>"), std::string::npos) << exit->text;
  }
}

// These matches are filled in by hand and skip the parser, so the readers have to notice on their
// own what is missing. They return an error in the parser's style instead of using an absent
// value.
TEST(ShellToolCommands, ReadersAnswerTheParsersTextsForMatchesTheyCannotUse) {
  cli::Matches none;
  // `path` holds the group followed by its subcommands, so a path of one word means that no
  // subcommand was given.
  none.path = {"settings"};
  EXPECT_EQ(read_settings_command(none).error().to_string(), "a subcommand is required but one was not provided");
  cli::Matches unknown;
  // With nested groups the error names the word that was not recognised, "merge", and not the
  // whole path.
  unknown.path = {"time", "project", "merge"};
  EXPECT_EQ(read_time_command(unknown).error().to_string(), "the subcommand 'merge' wasn't recognized");
  cli::Matches no_key;
  no_key.path = {"settings", "get"};
  // The reader names the argument by its key in `args`, "key", where the parser shows the
  // placeholder "<KEY>".
  EXPECT_EQ(read_settings_command(no_key).error().to_string(), "the following required argument was not provided: key");
  cli::Matches call;
  call.path = {"tool", "call"};
  call.args["name"].values = {"wendro_notes_vaults"};
  auto tool = read_tool_command(call);
  ASSERT_TRUE(tool);
  // Without arguments a tool call gets the text of an empty JSON object, so later steps can parse
  // it like any other.
  EXPECT_EQ(std::get<ToolCommand::Call>(tool->v).args, "{}");
}

}  // namespace
}  // namespace wendro::client::mcp
