// The root's connection options: where each comes from (command line over environment), the
// checks on their values, and that they are refused after a command name.

#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace wendro::client::cli::testing {
namespace {

// Parses the words and returns the root options of the resulting command line. When the parse ends
// in a ParseExit, its text is recorded as a test failure and an empty RootOptions comes back, so
// the caller's later expectations still run instead of reading through a null pointer.
RootOptions root_of(const std::vector<std::string>& words, EnvMap env = {}) {
  auto out = parse(words, std::move(env));
  auto* line = std::get_if<CommandLine>(&out);
  if (!line) {
    ADD_FAILURE() << std::get<ParseExit>(out).text;
    return {};
  }
  return line->root;
}

TEST(RootOptions, CommandLineAndEnvironment) {
  // Covers both spellings of a value, the separate word and the joined `--port=`, and a leading
  // plus sign: "+80" is read as 80.
  auto r = root_of({"--host", "h", "--port=+80", "--token", "t", "--tls", "--identity", "i", "--profile", "p", "ls"});
  EXPECT_EQ(r.host, "h");
  EXPECT_EQ(r.port, 80);
  EXPECT_EQ(r.token, "t");
  EXPECT_TRUE(r.token_from_command_line);
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.identity, "i");
  EXPECT_EQ(r.profile, "p");

  // WENDRO_NODES is split at its commas into separate entries, and a token from the environment
  // must not be marked as coming from the command line.
  auto e = root_of({"ls"}, {{"WENDRO_HOST", "eh"}, {"WENDRO_PORT", "9"}, {"WENDRO_TOKEN", "et"},
                            {"WENDRO_NODES", "a:1,b:2"}, {"WENDRO_PROFILE", "ep"}});
  EXPECT_EQ(e.host, "eh");
  EXPECT_EQ(e.port, 9);
  EXPECT_EQ(e.token, "et");
  EXPECT_FALSE(e.token_from_command_line);
  EXPECT_EQ(e.nodes, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(e.profile, "ep");

  // When both sources give a port, the command line wins: 1, not 2.
  EXPECT_EQ(root_of({"--port", "1", "ls"}, {{"WENDRO_PORT", "2"}}).port, 1);
  // Repeated --nodes add up in the order typed, each split at its commas. The environment's "z:9"
  // is dropped altogether, not appended.
  EXPECT_EQ(root_of({"--nodes", "a:1,b:2", "--nodes", "c:3", "ls"}, {{"WENDRO_NODES", "z:9"}}).nodes,
            (std::vector<std::string>{"a:1", "b:2", "c:3"}));
  // Without words or variables the options stay unset, so a caller can tell "not given" from a
  // given value.
  auto none = root_of({"ls"});
  EXPECT_FALSE(none.host || none.port || none.token || none.identity || none.profile);
  EXPECT_TRUE(none.nodes.empty());
}

TEST(RootOptions, TlsVariableIsStrictlyTrueOrFalse) {
  EXPECT_TRUE(root_of({"ls"}, {{"WENDRO_TLS", "true"}}).tls);
  EXPECT_FALSE(root_of({"ls"}, {{"WENDRO_TLS", "false"}}).tls);
  // The empty string is in this list on purpose: a variable that is set but empty counts as a bad
  // value, not as an absent one.
  for (const char* bad : {"1", "yes", "TRUE", "", "on"}) {
    auto out = parse({"ls"}, {{"WENDRO_TLS", bad}});
    auto* exit = std::get_if<ParseExit>(&out);
    ASSERT_NE(exit, nullptr) << "WENDRO_TLS=" << bad;
    EXPECT_EQ(exit->status, 2);
    // The error names the option even though the value came from the variable.
    EXPECT_NE(exit->text.find("for '--tls'"), std::string::npos) << exit->text;
  }
}

TEST(RootOptions, RefusedValues) {
  struct Bad {
    std::vector<std::string> words;
    EnvMap env;
    std::string error;
  };
  // 65536 is one above the largest 16-bit port. "-1" is refused in two ways: joined with "=" it is
  // a bad value, while as a separate word it is not taken as the value at all, so the option's
  // value is missing.
  const std::vector<Bad> cases = {
      {{"--port", "65536", "ls"}, {}, "invalid value '65536' for '--port <PORT>'"},
      {{"--port=-1", "ls"}, {}, "invalid value '-1' for '--port <PORT>'"},
      {{"--port", "-1", "ls"}, {}, "a value is required for '--port <PORT>'"},
      {{"ls"}, {{"WENDRO_PORT", "x"}}, "invalid value 'x' for '--port <PORT>'"},
      {{"--host", "a", "--host", "b", "ls"}, {}, "'--host <HOST>' cannot be used multiple times"},
      {{"--tls", "--tls", "ls"}, {}, "'--tls' cannot be used multiple times"},
      {{"--tls=yes", "ls"}, {}, "unexpected value 'yes' for '--tls'"},
      {{"--host", "h"}, {}, "a subcommand is required but one was not provided"},
      // After the command name the root's options are not the command's.
      {{"ls", "--host", "h"}, {}, "unexpected argument '--host' found"},
      {{"send", "--token", "t"}, {}, "tip: connection options go before the command name"},
      {{"profile", "show", "--profile", "x"}, {}, "unexpected argument '--profile' found"},
  };
  for (const auto& c : cases) {
    auto out = parse(c.words, c.env);
    auto* exit = std::get_if<ParseExit>(&out);
    // Stops the test at the first row that parses, because the lines below read through this
    // pointer.
    ASSERT_NE(exit, nullptr) << c.error;
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->to_stderr);
    EXPECT_NE(exit->text.find(c.error), std::string::npos) << exit->text;
  }
}

// `profile add` declares options named like the root's: after its name they are its own, and
// the root's stay unset.
TEST(RootOptions, CommandsKeepTheirOwnOptionsOfTheSameName) {
  // The same option name stands on both sides of the command name, so position alone decides who
  // gets the value.
  auto out = parse({"--host", "root-host", "profile", "add", "w", "--host", "h", "--tls", "--port", "7"});
  auto& line = std::get<CommandLine>(out);
  EXPECT_EQ(line.root.host, "root-host");
  EXPECT_FALSE(line.root.tls);
  EXPECT_FALSE(line.root.port);
  EXPECT_EQ(line.command.one("host"), "h");
  EXPECT_TRUE(line.command.flag("tls"));
  EXPECT_EQ(line.command.source("host"), ValueSource::command_line);
}

TEST(RootOptions, UpdateTokenVariable) {
  // The variable fills the command's own value rather than a root option, and its source is
  // reported as the environment.
  auto from_env = std::get<CommandLine>(parse({"update"}, {{"WENDRO_UPDATE_TOKEN", "u"}}));
  EXPECT_EQ(from_env.command.one("remote_token"), "u");
  EXPECT_EQ(from_env.command.source("remote_token"), ValueSource::environment);
  // As with the root's options, the typed value "o" wins over the variable's "u".
  auto typed = std::get<CommandLine>(parse({"update", "--remote-token", "o"}, {{"WENDRO_UPDATE_TOKEN", "u"}}));
  EXPECT_EQ(typed.command.one("remote_token"), "o");
}

TEST(RootOptions, SourcesOfValues) {
  auto out = parse({"new"});
  auto& line = std::get<CommandLine>(out);
  // A default has a source of its own, which lets a command tell it from a typed value.
  EXPECT_EQ(line.command.source("dir"), ValueSource::default_value);
  // Asking for a flag the command does not have gives false rather than an error.
  EXPECT_FALSE(line.command.flag("missing"));
}

}  // namespace
}  // namespace wendro::client::cli::testing
