// The `wendro` program itself: its entry runs the former-name pass before the parse, ends the
// runtime after the run and exits with the run's status. Only outcomes decided before any
// command body runs are checked here.

#include <gtest/gtest.h>

#include "util/platform/process/process.hpp"

namespace wendro::client {
namespace {

struct Case {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string out;        // the whole of standard output
  std::string err_start;  // how standard error begins
};

TEST(Program, OutcomesBeforeAnyCommandBody) {
  const std::vector<Case> cases = {
      {{}, {}, 2, "", "Wendro CLI client\n\nUsage: wendro [OPTIONS] <COMMAND>"},
      {{"-V"}, {}, 0, "wendro 1.15.71\n", ""},
      {{"ls"}, {{"ZAPH_TLS", "maybe"}}, 2, "", "error: invalid value 'maybe' for '--tls'"},
      {{"ls"}, {{"WENDRO_TLS", "true"}, {"ZAPH_TLS", "maybe"}, {"ZAPH_IDENTITY", "abc"}}, 1, "",
       "Error: invalid --identity / WENDRO_IDENTITY\n"},
      {{"--token", "t", "--identity", "abc", "ls"}, {}, 1, "",
       "warning: other local users can read a --token value in the process list; set WENDRO_TOKEN or use a saved "
       "profile instead\nError: invalid --identity / WENDRO_IDENTITY\n"},
      // A shell form of a tool needs the daemon's token before it reads anything.
      {{"settings", "set", "k"}, {{"HOME", "/nonexistent/wendro-home"}}, 1, "",
       "Error: no daemon token: run inside a Wendro session, pass --token, or let the local Wendro daemon finish "
       "setting up (wendro doctor)\n"},
  };
  for (const auto& c : cases) {
    platform::ProcessOptions options;
    options.program = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
    options.args = c.args;
    options.env = platform::Environment::empty();
    options.env.add("NO_COLOR", "1");
    for (const auto& [k, v] : c.env) options.env.add(k, v);
    auto run = platform::run(options, "", std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->status.code, c.status) << run->err;
    EXPECT_EQ(run->out, c.out);
    EXPECT_TRUE(run->err.starts_with(c.err_start)) << run->err;
  }
}

// Bad command lines end with the parser's text and status 2 before any connection: never a
// stack trace, a sanitizer report or another status.
TEST(Program, BadArgumentsEndWithTheUsageError) {
  const std::string id = "01234567-89ab-cdef-0123-456789abcdef";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // unknown options
      {{"task", "ls", "--all"}, "error: unexpected argument '--all' found\n"},
      {{"ls", "--host", "x"}, "error: unexpected argument '--host' found\n"},
      // missing values
      {{"task", "new", "--cmd"}, "error: a value is required for '--cmd <CMD>' but none was supplied\n"},
      {{"watch-token", "create"}, "error: the following required argument was not provided: --label <LABEL>\n"},
      {{"task", "get"}, "error: the following required argument was not provided: <TASK_ID>\n"},
      // values of the wrong kind
      {{"--port", "70000", "ls"}, "error: invalid value '70000' for '--port <PORT>'"},
      {{"adopt", "--pid", "-1"}, "error: a value is required for '--pid <PID>' but none was supplied\n"},
      {{"task", "new", "-c", "x", "--agent", "Claude"}, "error: invalid value 'Claude' for '--agent <AGENT>'\n"},
      {{"task", "pause", id, "--until", "2026-10-20"}, "error: invalid value '2026-10-20' for '--until <TIME>'"},
      // UUIDs that are not
      {{"task", "rm", "1234"}, "error: invalid value '1234' for '<TASK_ID>'"},
      {{"kill", id + "0"}, "error: invalid value '" + id + "0' for '<SESSION>'"},
      {{"task", "ls", "--node", "{" + id}, "error: invalid value '{" + id + "' for '--node <NODE_ID>'"},
      // subcommands
      {{"task"}, "Manage scheduled tasks\n\nUsage: wendro task <COMMAND>"},
      {{"task", "list"}, "error: the subcommand 'list' wasn't recognized\n"},
      // groups whose service is not built yet still refuse bad words before running
      {{"factory", "project", "edit", "p", "--paused", "yes"}, "error: invalid value 'yes' for '--paused <PAUSED>'"},
      {{"factory", "share", "create", "--name", "n", "--label", "l", "--project", "p", "--expires-hours", "1.5"},
       "error: invalid value '1.5' for '--expires-hours <EXPIRES_HOURS>'"},
      {{"factory", "card", "take"}, "error: the following required argument was not provided: <CARD>\n"},
      {{"factory", "boards"}, "error: the subcommand 'boards' wasn't recognized\n"},
      {{"plugin", "status", "--node", "web"}, "error: invalid value 'web' for '--node <NODE>'"},
      {{"lessons", "pending", "--all"}, "error: unexpected argument '--all' found\n"},
      {{"time", "add", "--start", "2026-11-09T09:00", "--minutes", "x"},
       "error: invalid value 'x' for '--minutes <MINUTES>'"},
      {{"notes", "read"}, "error: the following required argument was not provided: <PATH>\n"},
      {{"report", "update", "12"}, "error: invalid value '12' for '<REPORT_ID>'"},
      {{"report", "ls", "--level", "bogus"}, "error: invalid value 'bogus' for '--level <LEVEL>'"},
  };
  for (const auto& [args, err_start] : cases) {
    platform::ProcessOptions options;
    options.program = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
    options.args = args;
    options.env = platform::Environment::empty();
    options.env.add("NO_COLOR", "1");
    auto run = platform::run(options, "", std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error().to_string();
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_EQ(run->status.code, 2) << run->err;
    EXPECT_EQ(run->out, "");
    EXPECT_TRUE(run->err.starts_with(err_start)) << run->err;
    EXPECT_NE(run->err.find("Usage: wendro"), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find("Sanitizer"), std::string::npos) << run->err;
  }
}

}  // namespace
}  // namespace wendro::client
