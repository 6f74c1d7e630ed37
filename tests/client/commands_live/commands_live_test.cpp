// The built `wendro` against a real wendrod, one command group a row: its main path and one
// error, with the exit status and what reaches standard output and standard error.
//
// A row whose request this daemon build does not serve yet ("<kind> is not served by this
// build") is skipped with the kind's name, but only while the build's list of unserved kinds
// names it: a served request that stops answering fails the row.

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/unserved_kinds.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::client {
namespace {

using daemon::process_test::kToken;
using daemon::process_test::slurp;
namespace fs = std::filesystem;

// One step up from the test binaries' folder and into the client's, which gives the `wendro` of
// the same build tree.
const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
constexpr const char* kNobody = "0badc0de-0000-4000-8000-000000000000";  // names nothing on the node

// One run of the program and what it must give. The status is compared exactly, the two texts only
// as fragments, so a row can ignore ids and times.
struct Row {
  std::string group;
  std::vector<std::string> args;
  int status;
  std::string out;  // a fragment of standard output ("" checks nothing)
  std::string err;  // a fragment of standard error
};

// The status stays -1 when the program could not be started or timed out, a value none of the rows
// expects.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Gives a test a running daemon and a way to run `wendro` against it. Tests either call wendro()
// and look at the result themselves, or hand check() a table of rows.
class CommandsLive : public daemon::process_test::DaemonProcess {
 protected:
  // The order matters: the base prepares the daemon's files, configure() may then extend them, and
  // only after that does the daemon start and read them. Waiting for the log line keeps the first
  // command from connecting too early.
  void SetUp() override {
    DaemonProcess::SetUp();
    configure();
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }

  // What a group's fixture adds to the configuration before the daemon starts.
  virtual void configure() {}

  // Runs the program once and collects its status and both outputs. The connection comes from
  // environment variables, so the rows hold only the words of the command itself.
  Ran wendro(const std::vector<std::string>& args, const std::string& input = "") {
    platform::ProcessOptions options;
    options.program = kWendro;
    options.args = args;
    // Nothing is inherited from the test's own environment. Rows such as "not running inside a
    // Wendro team session" would otherwise depend on where the tests are started.
    options.env = platform::Environment::empty();
    // A home below the test's root keeps the user's saved profiles out and lets rows such as "No
    // profiles saved." hold.
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string());
    options.env.add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(port_));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn");
    options.env.add("NO_COLOR", "1");
    options.env.add("PATH", "/usr/bin:/bin");
    // Standard input becomes a pipe only when there is text to send. An empty input therefore
    // means "no pipe", not "a pipe that ends at once".
    if (!input.empty()) options.in = platform::Stdio::pipe();
    auto run = platform::run(options, input, std::chrono::seconds(30));
    if (!run) return {-1, "", run.error().to_string()};
    // A run cut off after 30 seconds reports -1 whatever code it ended with, so a hang cannot pass
    // for an expected failure.
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }

  // The kind this build does not serve, when that is why the command failed.
  static std::optional<std::string> unserved(const Ran& ran) {
    // Static, so the pattern is compiled once and not again for each row.
    static const std::regex re("(\\w+) is not served by this build");
    std::smatch m;
    // All three conditions must hold: the general failure status, the daemon's message, and the
    // kind being on the build's list. Dropping the list check would let a request that stopped
    // being served skip its row instead of failing it.
    if (ran.status == 1 && std::regex_search(ran.err, m, re) && test_support::listed_as_unserved(m[1].str()))
      return m[1].str();
    return std::nullopt;
  }

  // Runs the rows without standard input.
  void check(const std::vector<Row>& rows) {
    check_with_input(rows, "");
  }
  // Runs the rows in order against the one daemon of this test, each with the same input. What a
  // row changes on the daemon is still there for the rows after it.
  void check_with_input(const std::vector<Row>& rows, const std::string& input) {
    std::vector<std::string> skipped;
    for (const auto& row : rows) {
      std::string line;
      for (const auto& a : row.args) line += " " + a;
      // Puts the group and the whole command line into the message of each failure below.
      SCOPED_TRACE(row.group + ":" + line);
      auto ran = wendro(row.args, input);
      // Comes before the expectations, because an unserved request would fail them for a reason
      // that is not the row's.
      if (auto kind = unserved(ran)) {
        skipped.push_back(row.group + " (" + *kind + ")");
        continue;
      }
      // These are expectations rather than assertions, so one bad row does not hide the results of
      // the rest. An empty fragment is found at position 0 and so passes.
      EXPECT_EQ(ran.status, row.status) << ran.out << ran.err;
      EXPECT_NE(ran.out.find(row.out), std::string::npos) << ran.out;
      EXPECT_NE(ran.err.find(row.err), std::string::npos) << ran.err;
      // Never a crash or a sanitizer report.
      EXPECT_EQ(ran.err.find("AddressSanitizer"), std::string::npos) << ran.err;
    }
    // Printed instead of marking the test as skipped, because the other rows did run and their
    // results count.
    for (const auto& s : skipped) std::cout << "[ skipped ] not served by this build: " << s << "\n";
  }
};

TEST_F(CommandsLive, EveryGroupMainPathAndOneError) {
  // Expected on standard error, which leaves standard output to the command's own result.
  const std::string banner = "Connected to wendrod v";
  // Three failure statuses appear here: 2 for a command line the parser refuses, 1 for a command
  // that ran and failed, and 127 for a plugin program that cannot be started. The order counts
  // where a row changes the daemon: `pairing status` expects no code, so it has to stand before
  // `pairing generate`.
  check({
      {"sessions", {"ls"}, 0, "No active sessions.", banner},
      {"sessions", {"attach", kNobody}, 1, "", "Error: "},
      {"cluster", {"cluster-status"}, 0, "Cluster Status\n==============\n  Node ID:", ""},
      {"cluster", {"rename-node", "not-a-uuid", "x"}, 1, "", "Error: "},
      {"identity", {"identity", "show"}, 0, "Fingerprint: ", ""},
      {"identity", {"identity", "forget", "nowhere.example:1"}, 1, "", "Error: "},
      {"clients", {"clients", "ls"}, 0, "Connected Clients", ""},
      {"clients", {"clients", "ls", "--node", "nope"}, 2, "", "invalid value 'nope' for '--node <NODE>'"},
      {"members", {"node", "members"}, 0, "", ""},
      {"members", {"node", "members", "admit", kNobody, "abc"}, 1, "", "invalid identity abc"},
      {"workspace", {"workspace", "ls"}, 0, "", ""},
      {"workspace", {"workspace", "get", kNobody}, 1, "", "Error: "},
      {"team", {"team", "ls"}, 0, "No active teams.\n", ""},
      {"team", {"team", "get", kNobody}, 1, "", std::string("Error: team ") + kNobody + " not found"},
      {"file", {"file", "ls", kNobody}, 1, "", "Error: "},
      {"history", {"history", "list", "--kind", "config"}, 0, "  config         updated    ", ""},
      {"history", {"history", "show", kNobody}, 1, "", "Error: "},
      {"history", {"history", "config"}, 1, "",
       "Error: this command reads and writes the local files, not the daemon: pass --offline"},
      {"logs", {"logs", "daemon", "--lines", "5"}, 0, "", "[daemon log - node "},
      {"logs", {"logs", "app", "--client", "nobody"}, 1, "", "Error: "},
      {"update-node", {"update-node", "--cluster", "--dry-run", "--match-node", "nobody", "--from", "http://127.0.0.1:9/"},
       1, "", "Error: no node named nobody in the cluster (nodes: "},
      {"update-node", {"update-node", "--from", "http://127.0.0.1:9/"}, 1,
       "Asking daemon to update itself and its CLI from http://127.0.0.1:9/manifest.json...\n", "Error: "},
      // A hook outside a session does nothing and succeeds; a session the daemon lacks is an error.
      {"internal", {"internal", "name-session", "--name", "x"}, 0, "", ""},
      {"internal", {"internal", "name-session", "--name", "x", "--session-id", kNobody}, 1, "", "Error: "},
      {"internal", {"internal", "name-session", "--name", " ", "--session-id", kNobody}, 1, "",
       "Error: session name cannot be empty\n"},
      {"pairing", {"pairing", "status"}, 0, "No pairing code set.\n", ""},
      {"pairing", {"pairing", "generate", "--expires", "30m"}, 0, "Pairing code: ", ""},
      {"team", {"team", "models", "--provider", "claude", "--json"}, 0, "", ""},
      {"team", {"team", "status"}, 1, "", "not running inside a Wendro team session\n"},
      {"team", {"team", "report", kNobody}, 1, "", "Error: exactly one of --success or --failure is required\n"},
      {"team", {"team", "inbox", kNobody}, 1, "",
       "Error: session id is required (pass --session or set WENDRO_SESSION_ID/ZAPH_SESSION_ID)\n"},
      {"task", {"task", "ls"}, 0, "No tasks.", ""},
      {"task", {"task", "new", "--cmd", "true", "-s", "weekly"}, 1, "", "Error: invalid schedule 'weekly'"},
      {"task", {"task", "get", kNobody}, 1, "", "Error: "},
      {"task", {"task", "move", kNobody, "--from-node", kNobody, "--to-node", kNobody, "--working-dir", "/srv"}, 1,
       "Move operation ID: ", "Error: "},
      {"watch-token", {"watch-token", "list"}, 0, "", ""},
      {"watch-token", {"watch-token", "create", "--label", "w", "--scopes", "Read"}, 1, "",
       "Error: unknown scope Read: use read, act, message or terminal"},
      {"profile", {"profile", "list"}, 0, "No profiles saved.", ""},
      {"agents", {"agents", "tools"}, 0, "claude ", ""},
      {"agents", {"agents", "vars"}, 0, "No variables. Add one with: wendro agents vars set repos /data/Repos\n", ""},
      {"agents", {"agents", "status"}, 0, " / linux / ", ""},
      {"agents", {"agents", "status", "--project", kNobody}, 1, "", "Error: "},
      {"agents", {"agents", "render", "--project", kNobody}, 1, "", "Error: "},
      {"guide", {"guide", "teams"}, 0, "# Leading a team of workers\n", ""},
      {"guide", {"guide", "Teams"}, 2, "", "invalid value 'Teams' for '<TOPIC>'"},
      {"docs", {"docs", "read", "tasks.md", "--section", "managing"}, 0, "Source: https://wendro.dev/docs/tasks\n\n## Managing\n", ""},
      {"docs", {"docs", "read", "nope"}, 1, "",
       "Error: no documentation page 'nope'. Run `wendro docs list` for the page names\n"},
      {"cert", {"cert", "--config", "/nonexistent/config.toml"}, 1, "",
       "Error: no daemon config at /nonexistent/config.toml - run `wendro install` first"},
      {"local-node", {"local-node", "demote", "--dir", "/nonexistent/node"}, 1, "", "Error: reading /nonexistent/node/config/config.toml"},
      {"factory", {"factory", "projects"}, 0, "No factory projects.\n", ""},
      {"factory", {"factory", "board", "--project", "nope"}, 1, "",
       "Error: no factory project named 'nope'; `wendro factory projects` lists them\n"},
      {"factory", {"factory", "users", "install", "tavik", "--provider", "openrouter"}, 2, "",
       "error: invalid value 'openrouter' for '--provider <PROVIDER>': OpenRouter has no CLI to install"},
      {"plugin", {"plugin", "ls"}, 0, "No plugins.\n", ""},
      {"plugin", {"plugin", "rm", "nope"}, 1, "", "Error: plugin 'nope' is not installed\n"},
      {"plugin", {"plugin", "install"}, 2, "", "error: the following required argument was not provided: <SOURCE>"},
      // A session command's terminal: the plugin's variables set, the program in this process.
      {"plugin", {"internal", "plugin-exec", "--env", "WENDRO_PLUGIN_ID=p", "--", "/bin/sh", "-c", "echo $WENDRO_PLUGIN_ID"}, 0,
       "p\n", ""},
      {"plugin", {"internal", "plugin-exec", "--", "/nonexistent/program"}, 127, "",
       "Error: cannot start /nonexistent/program: No such file or directory\n"},
      {"lessons", {"lessons", "pending"}, 0, "No lessons waiting for review.\n", ""},
      {"lessons", {"lessons", "approve", "7"}, 2, "", "error: invalid value '7' for '<ID>'"},
      {"profile", {"profile", "remove", "nope"}, 1, "", "Error: "},
  });
}

// A report posted with a body from standard input and an attachment, changed, extended, listed
// and refused.
TEST_F(CommandsLive, ReportRoad) {
  // A real file for the attachments. The braces around the stream below close it, and so write it
  // out, before `wendro` reads it.
  const fs::path chart = root_ / "chart.svg";
  { std::ofstream(chart) << "<svg/>"; }
  // "--body-file -" takes the body from standard input, which is the second argument of this call.
  auto posted = wendro({"report", "post", "-t", "nightly", "--body-file", "-", "-l", "warning", "--tag", "Night Run",
                        "-a", chart.string()},
                       "all *green*\n");
  ASSERT_EQ(posted.status, 0) << posted.err;
  std::smatch m;
  // The pattern is anchored at both ends, so this line must be the whole output. It also checks
  // the singular "1 attachment".
  ASSERT_TRUE(std::regex_search(posted.out, m, std::regex("^report ([0-9a-f-]{36}) \\(1 attachment\\)\n$"))) << posted.out;
  const std::string id = m[1].str();
  // Changing the level leaves the attachment in place, so the count stays at 1.
  EXPECT_EQ(wendro({"report", "update", id, "-l", "error"}).out, "report " + id + " (1 attachment)\n");
  // The same file given twice is attached twice: 1 already there plus 2 makes 3.
  EXPECT_EQ(wendro({"report", "attach", id, chart.string(), chart.string()}).out, "report " + id + " (3 attachments)\n");
  // The report was posted as a warning, so it passes this filter only because the update above
  // changed its level.
  auto listed = wendro({"report", "ls", "--level", "error", "--unread"});
  EXPECT_NE(listed.out.find(id + "  error  "), std::string::npos) << listed.out;
  // The tag typed as "Night Run" is stored in lower case with a hyphen for the space.
  EXPECT_NE(listed.out.find("nightly  [night-run]"), std::string::npos) << listed.out;
  // An empty result prints nothing as text, while with --json it is still a valid empty array that
  // a script can parse.
  EXPECT_EQ(wendro({"report", "ls", "--tag", "nothing-has-this"}).out, "");
  EXPECT_EQ(wendro({"report", "ls", "--tag", "nothing-has-this", "--json"}).out, "[]\n");
  // With --json the post prints an object that starts with the id, in place of the "report ..."
  // line.
  auto json = wendro({"report", "post", "-t", "as json", "--json"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"")) << json.out;
  // Refusals: a title of blanks, an id without a report, and files that do not exist for the body
  // and for an attachment.
  check({
      {"report", {"report", "post", "-t", " "}, 1, "", "Error: report title must not be empty\n"},
      {"report", {"report", "update", kNobody}, 1, "", std::string("Error: report ") + kNobody + " not found\n"},
      {"report", {"report", "post", "-t", "x", "--body-file", (root_ / "missing.md").string()}, 1, "",
       "Error: reading " + (root_ / "missing.md").string() + "\n"},
      {"report", {"report", "attach", id, (root_ / "missing.bin").string()}, 1, "", "Error: "},
  });
}

// The shell forms of the tools: a setting saved from a pipe, read back in full and through
// `tool call`, listed and removed; wrong arguments answer with their message.
TEST_F(CommandsLive, ShellToolRoad) {
  // No value is given on the command line, so it is read from standard input. The line ending sent
  // with it, here a carriage return and a newline, does not show up when the value is read back.
  auto saved = wendro({"settings", "set", "shell-road"}, "{\"rows\": 2}\r\n");
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The key was typed without the "wendro-" prefix and is saved with it.
  EXPECT_EQ(saved.out, "Saved wendro-shell-road. Open Wendro apps apply it within a moment.\n");
  // The full key reaches the same setting, and the JSON is printed indented rather than as it was
  // typed.
  EXPECT_EQ(wendro({"settings", "get", "wendro-shell-road"}).out, "{\n  \"rows\": 2\n}\n");
  // The tool's name with JSON arguments must give the same text as the shell form above.
  EXPECT_EQ(wendro({"tool", "call", "wendro_settings_get", R"({"key": "shell-road"})"}).out, "{\n  \"rows\": 2\n}\n");
  // The list shows each value on one line, unlike the indented form of a single read.
  EXPECT_NE(wendro({"settings", "ls"}).out.find("\nwendro-shell-road = {\"rows\": 2}"), std::string::npos);
  EXPECT_EQ(wendro({"settings", "unset", "shell-road"}).out,
            "Removed wendro-shell-road. Open Wendro apps fall back to its default.\n");
  // Removing a setting a second time answers with a plain sentence on standard output, whereas
  // reading it in the table below fails with status 1.
  EXPECT_EQ(wendro({"settings", "unset", "shell-road"}).out, "wendro-shell-road is not set.\n");
  // Each row stops on its own argument. The minutes row tries 0, just under the range of 1 to
  // 10080, whose upper end is seven days of 1440 minutes.
  check({
      {"settings", {"settings", "get", "shell-road"}, 1, "",
       "Error: wendro-shell-road is not set. wendro_settings_list shows the settings that are.\n"},
      {"settings", {"settings", "set", " ", "x"}, 1, "", "Error: key is required\n"},
      {"agent-cli", {"agent-cli", "status"}, 0, "Agent CLIs on ", ""},
      {"agent-cli", {"agent-cli", "update", "--node", "nobody"}, 1, "", "Error: no node named nobody in this cluster\n"},
      {"notes", {"notes", "vaults"}, 0, "", ""},
      {"notes", {"notes", "read", "a.md", "--vault", "nope"}, 1, "", "Error: unknown vault 'nope'. Vaults available here: "},
      {"time", {"time", "add", "--start", "2026-11-09T09:00", "--minutes", "0"}, 1, "",
       "Error: duration_minutes must be between 1 and 10080\n"},
      {"tool", {"tool", "call", "no_such_tool"}, 1, "", "Error: unknown tool: no_such_tool\n"},
      {"tool", {"tool", "call", "wendro_settings_list", "[]"}, 1, "", "Error: the arguments must be a JSON object"},
  });
}

// The notes of a vault from a shell and through the tools: written, read with its digest,
// found, listed, moved and deleted; a write guarded by a stale digest or over an existing note
// refused; the agent server's names run the same bodies.
class NotesCommandsLive : public CommandsLive {
 protected:
  // Runs between the base's set-up and the daemon's start, so the vault's folder and its entry are
  // both there when the daemon first reads its configuration.
  void configure() override {
    fs::create_directories(root_ / "vault");
    // Opened for appending, because the file already holds the daemon's basic settings and would
    // otherwise be emptied. The leading newline keeps the new table off the last existing line.
    std::ofstream(config_, std::ios::app) << "\n[[vaults]]\nid = \"work\"\nname = \"Work\"\nlocal_dir = \""
                                          << (root_ / "vault").string() << "\"\n";
  }
};

TEST_F(NotesCommandsLive, NotesRoad) {
  // One line for each vault, its id and then its name. The commands below leave out --vault except
  // where a test of the name needs it, which works with this single vault.
  EXPECT_EQ(wendro({"notes", "vaults"}).out, "work: Work\n");
  // A new note needs no digest; one is asked for only when a note already exists at that path.
  auto written = wendro({"notes", "write", "plan.md", "--content", "hello plan"});
  ASSERT_EQ(written.status, 0) << written.err;
  std::smatch m;
  // Keeps the digest for later: it guards the next write and afterwards serves as the stale one.
  // 64 hexadecimal digits are the 256 bits of SHA-256.
  ASSERT_TRUE(std::regex_search(written.out, m, std::regex("^Saved plan.md. New SHA-256: ([0-9a-f]{64})\n$"))) << written.out;
  const std::string sha = m[1].str();
  // The vault is found by "WORK" although its id is "work", so letter case does not matter. The
  // note was written without a final newline, and the output adds one.
  EXPECT_EQ(wendro({"notes", "read", "plan.md", "--vault", "WORK"}).out, "Path: plan.md\nSHA-256: " + sha + "\n\nhello plan\n");
  // A match is given as path, line and column, counted from 1: "hello " takes six characters, so
  // "plan" starts at column 7.
  EXPECT_EQ(wendro({"notes", "search", "plan"}).out, "plan.md:1:7\nhello plan\n");
  EXPECT_EQ(wendro({"tool", "call", "wendro_search_notes", R"({"query": "nothing-like-it"})"}).out, "No matching notes found.\n");
  // The digest matches the note as it stands, so the write goes through. The new text comes from
  // standard input, as --content is absent.
  auto updated = wendro({"notes", "write", "plan.md", "--base-sha256", sha}, "second\n");
  ASSERT_EQ(updated.status, 0) << updated.err;
  // Read from the disk rather than through the program, so it shows what was really stored.
  EXPECT_EQ(slurp(root_ / "vault" / "plan.md"), "second\n");
  // The blanks around the path are trimmed. Only the first 15 characters are compared, the path
  // line of 13, its newline and the "S" of the next line, which leaves out the new digest.
  EXPECT_EQ(wendro({"tool", "call", "wendro_read_note", R"({"path": " plan.md ", "vault": "work"})"}).out.substr(0, 15),
            "Path: plan.md\nS");
  // The folder "dir" does not exist yet, so the move has to create it.
  EXPECT_EQ(wendro({"notes", "mv", "plan.md", "dir/plan.md"}).out, "Moved plan.md to dir/plan.md.\n");
  auto listed = wendro({"tool", "call", "wendro_list_notes", "{}"}).out;  // beside the seeded instruction files
  // The 7 bytes are "second" and its newline. A fragment is searched for because the vault also
  // lists other notes.
  EXPECT_NE(listed.find("[folder] dir\n[note] dir/plan.md (7 bytes)\n"), std::string::npos) << listed;
  // The digest in the first row belongs to the first text, which the update replaced, so it is
  // stale by now. The second row gives none at all. In the two tool rows the missing path is
  // reported before the wrong type of the vault.
  check({
      {"notes", {"notes", "write", "dir/plan.md", "--base-sha256", sha, "--content", "x"}, 1, "",
       "Error: the note changed since it was read; read it again, preserve the user's latest edits, and retry with the new SHA-256\n"},
      {"notes", {"notes", "write", "dir/plan.md", "--content", "x"}, 1, "",
       ". If this note already exists, read it first and pass its SHA-256.\n"},
      {"notes", {"tool", "call", "wendro_notes_read", R"({"vault": 7})"}, 1, "", "Error: path is required\n"},
      {"notes", {"tool", "call", "wendro_notes_read", R"({"path": "a.md", "vault": 7})"}, 1, "",
       "Error: vault must be a vault id or name\n"},
      {"notes", {"notes", "ls", "--vault", "elsewhere"}, 1, "", "Error: unknown vault 'elsewhere'. Vaults available here: Work\n"},
  });
  // Neither refused write touched the note, which also kept its text through the move.
  EXPECT_EQ(slurp(root_ / "vault" / "dir" / "plan.md"), "second\n");
  EXPECT_EQ(wendro({"notes", "rm", "dir/plan.md"}).out, "Deleted dir/plan.md.\n");
  // The deletion reaches the file on the disk, not just the daemon's answer.
  EXPECT_FALSE(fs::exists(root_ / "vault" / "dir" / "plan.md"));
}

// The lessons tools: a proposal is stored for review (not yet among the lessons an agent
// gets), and a proposal without a title sends nothing.
TEST_F(CommandsLive, LessonsToolsRoad) {
  // The answer says the proposal waits for the user, so the next call must not list it.
  EXPECT_EQ(wendro({"tool", "call", "wendro_propose_lesson", R"({"title": " Run the linter ", "body": "before pushing"})"}).out,
            "Proposed. The user will review it in Wendro before it applies.\n");
  // A path of blanks is accepted and finds no lessons for a repository, rather than ending in an
  // error.
  EXPECT_EQ(wendro({"tool", "call", "wendro_lessons", R"({"repo_path": "   "})"}).out,
            "No lessons for this repository beyond the global ones already in your instructions.\n");
  // The title is checked first, so the daemon gets no proposal from this call.
  check({{"lessons", {"tool", "call", "wendro_propose_lesson", R"({"body": "x"})"}, 1, "", "Error: title is required\n"}});
}

// Who may control the node, and the trust zones: edited on the node's layout and printed back.
TEST_F(CommandsLive, NodeTrustRoad) {
  // The node's id is made anew for each daemon, so it is read from the status output and used in
  // the expected texts below.
  auto status = wendro({"cluster-status"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(status.out, m, std::regex("Node ID: +([0-9a-f-]{36})"))) << status.out;
  const std::string node = m[1].str();
  // The starting state. The last controller rows of the table come back to it.
  EXPECT_EQ(wendro({"node", "controllers"}).out, node + ": every node of the cluster may control it\n");
  EXPECT_EQ(wendro({"node", "zones"}).out,
            "No trust zones. Every node uses its own controller list (wendro node controllers).\n");
  // A zone added without --controlled-by is controlled by itself, hence "Ops - controlled by:
  // Ops".
  auto added = wendro({"node", "zones", "add", "Ops"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Ops - controlled by: Ops\n  (no nodes)\n");
  // "ops" finds the zone "Ops", and "OPS" removes it further down: zone names are matched without
  // regard to case, but shown as they were typed.
  auto assigned = wendro({"node", "zones", "assign", node, "ops"});
  ASSERT_EQ(assigned.status, 0) << assigned.err;
  EXPECT_NE(assigned.out.find("Ops - controlled by: Ops\n  "), std::string::npos) << assigned.out;
  EXPECT_NE(assigned.out.find(node), std::string::npos) << assigned.out;
  auto controllers = wendro({"node", "controllers"});
  // Once the node is in a zone, the answer speaks of the zone instead of the node's own controller
  // list.
  EXPECT_NE(controllers.out.find(node + ": in trust zone "), std::string::npos) << controllers.out;
  // The zone can be removed while the node is still assigned to it, and the node goes back to its
  // own list.
  EXPECT_EQ(wendro({"node", "zones", "remove", "OPS"}).out,
            "No trust zones. Every node uses its own controller list (wendro node controllers).\n");
  // The name of 41 letters is one over the limit of 40. A blank --set means an empty list, so no
  // other node may control this one, and --any opens it again. In the last row the bad --exclude
  // id is reported, not the lack of a cluster, so the words are checked first.
  check({
      {"node", {"node", "zones", "add", "Dev", "--controlled-by", "nope"}, 1, "", "Error: no trust zone named nope\n"},
      {"node", {"node", "zones", "add", std::string(41, 'z')}, 1, "", "Error: trust zone names are at most 40 characters\n"},
      {"node", {"node", "zones", "assign", "nobody", "none"}, 1, "", "Error: no node named nobody; use its UUID\n"},
      {"node", {"node", "controllers", "--node", "web-1"}, 1, "", "Error: invalid node id web-1: must be a UUID\n"},
      {"node", {"node", "controllers", "--set", " "}, 0, node + ": no other node may control it\n", ""},
      {"node", {"node", "controllers", "--any"}, 0, node + ": every node of the cluster may control it\n", ""},
      {"node", {"node", "rotate-token", "--exclude", "web-1", "--yes"}, 1, "", "Error: invalid node id web-1: must be a UUID\n"},
  });
  // Refused at the prompt: nothing is sent, so the token still works afterwards.
  check_with_input({{"node", {"node", "rotate-token"}, 1, "", "Rotate the cluster token? [y/N] Error: cancelled\n"}}, "n\n");
  // A node outside any cluster has no cluster token to replace; the daemon says so.
  check({{"node", {"node", "rotate-token", "--yes"}, 1, "",
          "Error: this daemon is not configured for cluster mode - use InitCluster or AdoptNode to set up clustering\n"}});
}

// A pairing password too short for the rule is refused before anything is sent.
TEST_F(CommandsLive, PairingPasswordFromAPipe) {
  // The text before the newline has 15 characters, one too few. The newline must not be counted,
  // or the password would reach 16 and pass.
  check_with_input({{"pairing", {"pairing", "set"}, 1, "", "Error: Use at least 16 characters."}}, "fifteen-chars!!\n");
  // Exactly 16 characters, the shortest password that is accepted.
  check_with_input({{"pairing", {"pairing", "set"}, 0, "Pairing password set.\n", ""}}, "sixteen-chars-ok\n");
}

// A headless team: created, listed, summarised and deleted.
TEST_F(CommandsLive, HeadlessTeamRoad) {
  // The worker-worktree root is a git repository with one commit, for the merge preview.
  const fs::path repo = root_ / "repo";
  // The folder has to exist before git is run with -C, which changes into it.
  fs::create_directories(repo);
  // The two commands depend on their order, first the repository and then the commit. The name and
  // email are passed with -c so that the commit works without any git configuration on the
  // machine, and the branch is fixed as main because the preview below prints it.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"git", "-C", repo.string(), "init", "-q", "-b", "main"},
           {"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q",
            "--allow-empty", "-m", "start"}})
    ASSERT_EQ(test_support::run_program(argv).status, 0);
  // The repository is given as the team's working folder, which the merge preview below looks at.
  auto created = wendro({"team", "create", "-n", "night-shift", "--headless", "--working-dir", repo.string()});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  // Takes the team's id from the first line; the commands below need it.
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("^Team ([0-9a-f-]{36}) created.\nHeadless team")))
      << created.out;
  const std::string id = m[1].str();
  auto ls = wendro({"team", "ls"});
  EXPECT_NE(ls.out.find(id), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("night-shift"), std::string::npos) << ls.out;
  auto json = wendro({"team", "get", id, "--json"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"" + id + "\"")) << json.out;
  // The summary is given on the command line, and the answer repeats the team's id.
  EXPECT_EQ(wendro({"team", "summary", id, "--result", "half done"}).out, "Summary recorded for team " + id + ".\n");
  // With no workers there is nothing to wait on and nothing to merge.
  auto waited = wendro({"team", "wait", id, "--timeout", "1"});
  // With no workers the wait ends as a success, not as a timeout error.
  EXPECT_EQ(waited.status, 0) << waited.err;
  auto merged = wendro({"team", "merge", id});
  EXPECT_EQ(merged.status, 0) << merged.err;
  // Only the heading is printed. The whole output is compared, so an unexpected worker line would
  // fail here.
  EXPECT_EQ(merged.out, "Preview into main\n");
  // The tier name is checked against the three known ones, so no worker is started.
  auto tier = wendro({"team", "spawn-worker", id, "--tier", "ultra"});
  EXPECT_EQ(tier.status, 1);
  EXPECT_NE(tier.err.find("Error: unknown tier 'ultra' (expected fast, balanced, or deep)\n"), std::string::npos)
      << tier.err;
  // Leaves the daemon without teams, which the next line confirms.
  EXPECT_EQ(wendro({"team", "delete", id}).out, "Team " + id + " deleted.\n");
  EXPECT_EQ(wendro({"team", "ls"}).out, "No active teams.\n");
}

// A project's files: written from standard input, listed, read, moved and removed.
TEST_F(CommandsLive, FileRoad) {
  // The project's folder starts out empty, which the first listing relies on.
  const fs::path dir = root_ / "project";
  fs::create_directories(dir);
  auto created = wendro({"workspace", "new", "-n", "files", "-d", dir.string()});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  // Matches any UUID in the output, 8 digits, a hyphen and 27 more characters, 36 in all, so the
  // wording around it is free to change.
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("([0-9a-f]{8}-[0-9a-f-]{27})"))) << created.out;
  const std::string project = m[1].str();

  // An empty folder gets a line of its own instead of no output.
  EXPECT_EQ(wendro({"file", "ls", project}).out, "/: empty\n");
  // The file's content is what arrives on standard input.
  auto written = wendro({"file", "write", project, "notes.txt"}, "hello\n");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");  // the confirmation goes to standard error
  EXPECT_NE(written.err.find("Saved: notes.txt\n"), std::string::npos) << written.err;
  EXPECT_EQ(wendro({"file", "mkdir", project, "src"}).out, "Created: src/\n");
  // The folder comes before the file and has no size. The 6 is the length of "hello" with its
  // newline.
  EXPECT_EQ(wendro({"file", "ls", project}).out, "dir                src/\nfile            6  notes.txt\n");
  // The content comes back exactly as it was written, with nothing added around it.
  EXPECT_EQ(wendro({"file", "read", project, "notes.txt"}).out, "hello\n");
  EXPECT_EQ(wendro({"file", "mv", project, "notes.txt", "src/notes.txt"}).out, "Moved to: src/notes.txt\n");
  // The folder is not empty, since the note was just moved into it; removing it takes the content
  // along.
  EXPECT_EQ(wendro({"file", "rm", project, "src"}).out, "Deleted: src\n");
  // The daemon refuses a path that leaves the project.
  auto outside = wendro({"file", "read", project, "../../etc/passwd"});
  // The refusal must show as status 1 with nothing on standard output, so that no part of the
  // file's content gets out.
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(outside.out.empty()) << outside.out;
  EXPECT_NE(outside.err.find("Error: "), std::string::npos) << outside.err;
}

// Sends a project update over a connection of its own and waits for its answer.
boost::asio::awaitable<Result<void>> save_project_update(std::uint16_t port, client_message::UpdateProject update) {
  const Console console{stdout, stderr, false};
  client::DialRequest dial{.host = "127.0.0.1", .port = port, .token = kToken};
  auto connection = co_await client::connect_daemon(std::move(dial), console);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  ClientMessage request = ClientMessage::make(std::move(update));
  auto sent = co_await connection->send(std::move(request));
  if (!sent) co_return sent;
  // Names the kind of message that counts as the answer to this request.
  client::DaemonConnection::Accepts accepts = client::accept_kind(ServerMessageKind::ProjectUpdated);
  auto reply = co_await connection->recv_response(std::move(accepts), console);
  // Closed before the reply is looked at, so the connection also ends properly when the reply is
  // an error.
  co_await connection->close();
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reply of another kind is turned into a failure that quotes it, which shows why the daemon
  // did not save the layouts.
  if (!reply->get<server_message::ProjectUpdated>()) co_return fail("the layouts were not saved: " + to_json(*reply));
  co_return Result<void>{};
}

// A workspace opened from a saved layout: the first open starts its two shells, the second
// reuses them; a readiness check holds the second shell until the first slot's port answers.
TEST_F(CommandsLive, WorkspaceOpenRoad) {
  // The subfolder "web" is made as well, because the second slot starts its shell there.
  const fs::path dir = root_ / "shop";
  fs::create_directories(dir / "web");
  auto created = wendro({"workspace", "new", "-n", "shop", "-d", dir.string()});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("([0-9a-f]{8}-[0-9a-f-]{27})"))) << created.out;
  const Uuid project = *Uuid::parse(m[1].str());

  // A port that answers, for the first slot's readiness check.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is zeroed, so the port is 0 and the system picks a free one at bind time.
  // getsockname() then reads back which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough for the readiness check: the system completes incoming connections into
  // the queue, so the test never has to call accept().
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  // `api` is the slot that must become ready, and `web` is the one that waits for it.
  LayoutSlot api, web;
  api.id = Uuid::v4();
  api.name = "api";
  api.kind = SlotKind::Shell;
  // The port is stored in network byte order and turned into the host's order for the layout.
  api.wait_for = Readiness{Readiness::Port{ntohs(a.sin_port)}};
  web.id = Uuid::v4();
  web.name = "web";
  web.kind = SlotKind::Shell;
  web.cwd = "web";
  // Refers to the other slot by id, so api.id has to be set before this line.
  web.after = {api.id};
  WorkspaceLayoutsUpdate layouts;
  // The split holds web first and api second, the reverse of the order in which they must start.
  // This lets the report below show that it follows the layout and not the start order.
  layouts.layouts = {WorkspaceLayout{Uuid::v4(), "dev",
                                     LayoutNode{LayoutNode::Split{LayoutSplitDirection::Vertical, 0.5f,
                                                                  {LayoutNode{LayoutNode::Leaf{web}},
                                                                   LayoutNode{LayoutNode::Leaf{api}}}}}}};
  client_message::UpdateProject update;
  update.project_id = project;
  update.layouts = layouts;
  boost::asio::io_context io;
  // This only queues the coroutine. It runs in io.run() on this thread, which returns once the
  // work is done, so get() afterwards does not block.
  auto saved = boost::asio::co_spawn(io, save_project_update(port_, std::move(update)), boost::asio::use_future);
  io.run();
  ASSERT_TRUE(saved.get());

  // The 20 seconds are shorter than the 30 that wendro() allows, so a readiness check that never
  // succeeds is reported by the program itself instead of being cut off.
  auto first = wendro({"workspace", "open", "shop", "--timeout", "20"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Workspace shop opened with layout dev.\n"), std::string::npos) << first.out;
  // web is listed before api, as in the split, and both are new.
  EXPECT_TRUE(std::regex_search(first.out, std::regex("  web +shell +started +[0-9a-f-]{36}\n  api +shell +started")))
      << first.out;
  // "DEV" finds the layout "dev", so letter case does not matter here either.
  auto second = wendro({"workspace", "open", "shop", "--layout", "DEV"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // "reused" with one blank is as wide as "started", so swapping the words in the next check must
  // give the first report character for character, session ids included.
  EXPECT_TRUE(std::regex_search(second.out, std::regex("  web +shell +reused .*\n  api +shell +reused"))) << second.out;
  // The same sessions: the ids of the second report are those of the first.
  EXPECT_EQ(std::regex_replace(second.out, std::regex("reused "), "started"), first.out);
  // A layout that does not exist is an error that names both the workspace and the layout.
  auto unknown = wendro({"workspace", "open", "shop", "--layout", "ops"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("workspace `shop` has no layout `ops`"), std::string::npos) << unknown.err;
  ::close(listener);
}

// The task road where the daemon serves it: create, show, pause, resume, delete.
TEST_F(CommandsLive, TaskRoad) {
  auto created = wendro({"task", "new", "--cmd", "true", "--name", "nightly", "-s", "interval:3600"});
  // Has to come before the status check: an unserved request ends with status 1, which the
  // assertion would report as a failure.
  if (auto kind = unserved(created)) GTEST_SKIP() << kind.value() << " is not served by this build";
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  // The whole output must match, and the id is kept for the commands below.
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("^Task created: ([0-9a-f-]{36})\n  Name: nightly\n$")))
      << created.out;
  const std::string id = m[1].str();
  auto get = wendro({"task", "get", id});
  EXPECT_EQ(get.status, 0) << get.err;
  // The schedule typed as "interval:3600" is shown in words, still in seconds.
  EXPECT_NE(get.out.find("Schedule: every 3600s\n"), std::string::npos) << get.out;
  // The time is given one hour ahead of UTC, so midnight on the first of January 2030 becomes
  // 23:00 on the last day of 2029.
  auto pause = wendro({"task", "pause", id, "--until", "2030-01-01T00:00:00+01:00"});
  EXPECT_EQ(pause.out, "Task " + id + " paused until 2029-12-31 23:00:00 UTC.\n") << pause.err;
  // The pause must also be visible in the list, not just in the answer to the command.
  EXPECT_NE(wendro({"task", "ls"}).out.find(id + "   paused"), std::string::npos);
  EXPECT_EQ(wendro({"task", "resume", id}).out, "Task " + id + " resumed.\n");
  EXPECT_EQ(wendro({"task", "rm", id}).out, "Task " + id + " deleted.\n");
}

}  // namespace
}  // namespace wendro::client
