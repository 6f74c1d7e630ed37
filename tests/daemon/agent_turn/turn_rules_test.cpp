// The pure rules of the agent turn engine, as tables: whether a transcript's newest turn is
// still open, the restart markers that count towards the restart limit, the daemon's own
// lines, the title a first message gives, the prompt around a user's text, the effort and
// run-as checks, the launch arguments and environment, the idle notification, the merging of
// streamed deltas, the history that primes a fresh conversation, what a line means while a
// usage-limit wait runs, the open turn a program update leaves, and the live stream's lines.

#include <fstream>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/turns/capture.hpp"
#include "daemon/agent/workspace/folder_sources.hpp"
#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/conversation/history.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/server/agent_tool_servers.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/programs/assistant_rules.hpp"
#include "daemon/agent/turns/idle_notices.hpp"
#include "daemon/agent/turns/stream_item_line.hpp"
#include "daemon/agent/turns/recovery.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "protocol/rec/rec.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/notifications.hpp"
#include "protocol/assistant/agent_tools.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::agent {
namespace {

// The shared sample lines write their keys in alphabetical order, the order the line builders also
// produce. This user entry carries `at` 1, so any test that compares times sees it as older than
// entries stamped 5, 15 or 20.
const std::string kUser = R"({"at":1,"files":[],"linked_notes":[],"text":"hi","type":"wendro_user"})";
// This ends a turn for Claude but not for Codex, which waits for its own `turn.completed` line.
const std::string kResult = R"({"is_error":false,"result":"ok","type":"result"})";
// It has no `parent_tool_use_id`, which marks it as the main agent's output. A line that names a
// parent tool comes from a subagent and does not reopen a finished turn.
const std::string kAssistant = R"({"message":{"content":[{"text":"ok","type":"text"}]},"type":"assistant"})";

// The newest line that says anything about the turn decides. For {user, result, assistant} that is
// the assistant line, so the turn is open again. An echoed failure, a subagent's line and text
// that is not JSON decide nothing, so the walk goes on to the result before them.
TEST(ReplyStillRunning, FollowsTheNewestDecidingLine) {
  struct Case {
    const char* name;
    AgentProvider provider;
    std::vector<std::string> lines;
    bool open;
  };
  const Case cases[] = {
      {"no user turn at all", AgentProvider::Claude, {kAssistant}, false},
      {"a user turn and nothing else", AgentProvider::Claude, {kUser}, true},
      {"a user turn and output", AgentProvider::Claude, {kUser, kAssistant}, true},
      {"a result ends it", AgentProvider::Claude, {kUser, kAssistant, kResult}, false},
      {"main output after the result reopens it", AgentProvider::Claude, {kUser, kResult, kAssistant}, true},
      {"so does main output that names no parent as null",
       AgentProvider::Claude,
       {kUser, kResult, R"({"parent_tool_use_id":null,"type":"assistant"})"},
       true},
      {"a subagent's output after the result does not",
       AgentProvider::Claude,
       {kUser, kResult, R"({"parent_tool_use_id":"t","type":"assistant"})"},
       false},
      {"an automatic retry marker is open", AgentProvider::Claude, {kUser, kResult, R"({"source":"auto","type":"wendro_retry"})"}, true},
      {"a recorded failure without recovery closes",
       AgentProvider::Claude,
       {kUser, R"({"type":"stderr","wendro_failure":{"detail":"x","kind":"unknown"}})"},
       false},
      {"a failure whose retry is planned keeps it open",
       AgentProvider::Claude,
       {kUser, R"({"type":"result","wendro_failure":{"detail":"x","kind":"overloaded","recovery":"retry"}})"},
       true},
      {"an echo is passed over", AgentProvider::Claude, {kUser, kResult, R"({"type":"x","wendro_failure":{"echo":true,"kind":"unknown"}})"}, false},
      {"lines that are not JSON are skipped", AgentProvider::Claude, {kUser, kResult, "not json"}, false},
      {"codex ends with turn.completed", AgentProvider::Codex, {kUser, R"({"type":"turn.completed"})"}, false},
      {"codex does not end with a claude result", AgentProvider::Codex, {kUser, kResult}, true},
      {"opencode ends with wendro_result", AgentProvider::OpenCode, {kUser, R"({"success":true,"type":"wendro_result"})"}, false},
      {"a stop's failure line closes", AgentProvider::Claude, {kUser, stopped_turn_line(AgentProvider::Claude, kResponseStoppedText)}, false},
  };
  // A true return means that the newest turn is still open. The stop line in the last case comes
  // from the real builder, so a change of its form that left stopped turns open would show here.
  for (const auto& c : cases) EXPECT_EQ(transcript_tail_failure(c.provider, c.lines), c.open) << c.name;
}

// These helpers sort raw transcript lines, which may hold anything a program printed. Text that is
// not JSON, or a known word in the wrong place, has to give "no" or no value instead of an error.
TEST(TranscriptLines, KindsFailuresAndConversationIds) {
  EXPECT_TRUE(is_daemon_user_entry(kUser));
  // The marker word is in the line, but `type` is a list and not a string, so a plain text search
  // for `wendro_user` would not be enough to recognise a user entry.
  EXPECT_FALSE(is_daemon_user_entry(R"({"type":["wendro_user"]})"));
  EXPECT_TRUE(is_stream_line(R"({"type":"item.updated"})"));
  EXPECT_TRUE(is_transient_agent_line(R"({"agent_id":"x","type":"agent_shell_output"})"));
  for (const char* line : {"not json", R"(["stream_event"])", R"({"kind":"stream_event"})", R"({"type":"assistant"})"})
    EXPECT_FALSE(is_stream_line(line)) << line;

  // Every field named here is set to something other than an empty value, so a field lost while
  // writing or reading the line makes the comparison below fail.
  const session::AgentFailure wait{.kind = session::AgentFailureKind::usage_limit,
                                   .detail = "limit",
                                   .recovery = session::AgentRecovery::wait_for_reset,
                                   .retry_in_ms = 60000,
                                   .echo = true};
  // Round trip: `annotate_failure` writes the failure into the line as `wendro_failure`, and
  // `line_failure` reads an equal one back.
  EXPECT_EQ(line_failure(annotate_failure(*json::parse(R"({"type":"result"})"), wait)), wait);
  // A failure is read whole or not at all. An unknown kind, an unknown recovery and a missing
  // detail each void it, even where the other fields are good. The last entry is the bare key
  // name, which is not JSON.
  for (const char* line : {R"({"type":"result"})", R"({"wendro_failure":{"kind":"sleepy","detail":"x"}})",
                           R"({"wendro_failure":{"kind":"network","detail":"x","recovery":"later"}})",
                           R"({"wendro_failure":{"kind":"network"}})", "wendro_failure"})
    EXPECT_FALSE(line_failure(line)) << line;

  // Each provider names its conversation in its own way: Codex with `thread_id` on
  // `thread.started`, Claude with `session_id` on its result.
  EXPECT_EQ(line_conversation_id(AgentProvider::Codex, R"({"thread_id":"th1","type":"thread.started"})"), "th1");
  EXPECT_EQ(line_conversation_id(AgentProvider::Claude, R"({"is_error":false,"session_id":"s1","type":"result"})"), "s1");
  // The id on a failed Claude result is not taken, though the same line with `is_error` false
  // gives `s1`.
  EXPECT_FALSE(line_conversation_id(AgentProvider::Claude, R"({"is_error":true,"session_id":"s1","type":"result"})"));
  EXPECT_FALSE(line_conversation_id(AgentProvider::OpenRouter, R"({"sessionID":"o1","type":"text"})"));
  // The text contains the key's name but is no JSON object, so there is nothing to read an id
  // from.
  EXPECT_FALSE(line_conversation_id(AgentProvider::Codex, "thread_id"));
}

// Three things must hold together: the newest turn is open, the flag passed last is false, and no
// recovery is planned within that turn. Each refused case below breaks one of them.
TEST(OpenTurnWithoutRecovery, OnlyAnOpenTurnNobodyComesBackTo) {
  const std::string planned = R"({"type":"stderr","wendro_failure":{"detail":"x","kind":"network","recovery":"retry"}})";
  EXPECT_TRUE(open_turn_without_recovery(AgentProvider::Claude, {kUser, kAssistant}, false));
  EXPECT_FALSE(open_turn_without_recovery(AgentProvider::Claude, {kUser, kAssistant}, true));
  EXPECT_FALSE(open_turn_without_recovery(AgentProvider::Claude, {kUser, kResult}, false));
  // The planned retry still counts although output follows it. It stands after the newest user
  // entry, so it belongs to the turn that is open.
  EXPECT_FALSE(open_turn_without_recovery(AgentProvider::Claude, {kUser, planned, kAssistant}, false));
  EXPECT_TRUE(open_turn_without_recovery(AgentProvider::Claude, {planned, kUser, kAssistant}, false))
      << "a recovery planned for an earlier turn does not count";
}

// Counting covers what follows the newest user entry, so a new user message starts the count at
// zero again.
TEST(CountRestartContinues, CountsOnlyRestartMarkersOfTheNewestTurn) {
  const auto restart = continue_line("restart", 5);
  const auto reset = continue_line("limit_reset", 5);
  EXPECT_EQ(count_restart_continues({}), 0u);
  // The marker stands before the user entry and therefore belongs to an earlier turn.
  EXPECT_EQ(count_restart_continues({restart, kUser}), 0u);
  EXPECT_EQ(count_restart_continues({kUser, restart, kAssistant, restart}), 2u);
  // Of four markers one counts. The first two precede the user entry, and the last has the cause
  // `limit_reset`, which is not a restart.
  EXPECT_EQ(count_restart_continues({restart, restart, kUser, restart, reset}), 1u);
}

// The search goes from the newest line backwards and ends at a user entry older than the given
// time. What it returns is the `more` number stored in the report's own entry, or nothing when no
// such turn is found.
TEST(ReportTurnSince, FindsTheNewestTurnOfTheReportSinceItWasQueued) {
  const Uuid report = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  const Uuid other = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
  // Builds the user entry that starts a report's turn. The report is attached as `from_report`,
  // and `more` differs between cases so that the result shows which entry was found.
  auto turn = [](std::int64_t at, const Uuid& id, std::uint32_t more) {
    return user_entry_line(at, "reports", {}, {}, false, std::nullopt,
                           rec::to_value(AgentFromReport{id, std::nullopt, "t", more}));
  };
  // Newer than the limit of 10 and without a report, so the search passes over it instead of
  // ending there.
  const std::string user_at_20 = user_entry_line(20, "hi", {}, {});
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::uint32_t> more;
  };
  // With the limit 10, {turn at 12, user at 20} gives 1: the entry at 20 is new enough to pass,
  // and the one at 12 matches. {turn at 15, user at 1} gives nothing, because the entry at 1 is
  // met first and ends the search before the turn is reached. The last case holds the quoted word
  // inside an assistant's text, which must not count as an entry.
  const std::vector<Case> cases = {
      {"an empty transcript", {}, std::nullopt},
      {"the report's turn after the row was made", {kUser, turn(15, report, 3), kAssistant, kResult}, 3u},
      {"a user message after the turn", {turn(12, report, 1), kAssistant, user_at_20, kAssistant}, 1u},
      {"another report's turn", {turn(15, other, 2), kAssistant}, std::nullopt},
      {"the report's turn from before the row was made", {turn(5, report, 4), kAssistant}, std::nullopt},
      {"an older user entry ends the walk", {turn(15, report, 2), kUser, kAssistant}, std::nullopt},
      {"a line that only mentions a user entry", {R"({"text":"\"wendro_user\"","type":"assistant"})"}, std::nullopt},
  };
  // The 10 is the time the report's row was made, in the same unit as the entries' `at`.
  for (const auto& c : cases) EXPECT_EQ(report_turn_since(c.lines, report, 10), c.more) << c.what;
}

// The lines are compared byte for byte, key order included. Transcripts are stored as text and
// read back by the rules tested above, so a changed key or type would alter what older and newer
// lines mean to them.
TEST(TurnLines, HaveTheirExactForms) {
  // A stop is written in the form each provider's own turn end has. The reader can then close the
  // turn by that provider's rule without a special case for stops.
  EXPECT_EQ(stopped_turn_line(AgentProvider::Claude, "The response was stopped."),
            R"({"is_error":true,"result":"The response was stopped.","subtype":"interrupted","type":"result"})");
  EXPECT_EQ(stopped_turn_line(AgentProvider::Codex, "x"), R"({"error":{"message":"x"},"type":"turn.failed"})");
  EXPECT_EQ(stopped_turn_line(AgentProvider::OpenRouter, "x"), R"({"error":"x","success":false,"type":"wendro_result"})");
  EXPECT_EQ(continue_line("restart", 42), R"({"at":42,"cause":"restart","type":"wendro_continue"})");
  EXPECT_EQ(user_entry_line(7, "hello", {}, {}),
            R"({"at":7,"files":[],"linked_notes":[],"text":"hello","type":"wendro_user"})");
  const AgentFromReport report{Uuid::parse("00000000-0000-4000-8000-000000000001").value(), std::nullopt, "Build broke", 2};
  // The report sits under `from_report` between `files` and `linked_notes`, as the key order
  // demands. Its missing node is written as null and not left out.
  EXPECT_EQ(user_entry_line(7, "reports", {}, {}, false, std::nullopt, rec::to_value(report)),
            R"({"at":7,"files":[],"from_report":{"more":2,"node_id":null,"report_id":"00000000-0000-4000-8000-000000000001",)"
            R"("title":"Build broke"},"linked_notes":[],"text":"reports","type":"wendro_user"})");
  // The line equals a stop line with the same text, plus `wendro_failure`. With no recovery given
  // there is no `recovery` key, which is what makes the turn count as closed.
  EXPECT_EQ(failed_turn_line(AgentProvider::Claude, session::AgentFailureKind::cli_missing, "no such program"),
            R"({"is_error":true,"result":"no such program","subtype":"interrupted","type":"result",)"
            R"("wendro_failure":{"detail":"no such program","kind":"cli_missing"}})");
  // The keys come in as `type`, `is_error` and go out sorted, so annotating rewrites the whole
  // line and does not just append to it.
  auto line = json::parse(R"({"type":"result","is_error":true})");
  EXPECT_EQ(annotate_failure(*line, {.kind = session::AgentFailureKind::overloaded,
                                          .detail = "busy",
                                          .recovery = session::AgentRecovery::retry,
                                          .retry_in_ms = 10000}),
            R"({"is_error":true,"type":"result","wendro_failure":{"detail":"busy","kind":"overloaded","recovery":"retry","retry_in_ms":10000}})");
  auto annotated = json::parse(R"({"type":"result","wendro_failure":{"detail":"old","kind":"unknown"}})");
  EXPECT_EQ(annotate_failure(*annotated, {.kind = session::AgentFailureKind::network, .detail = "new"}),
            R"({"type":"result","wendro_failure":{"detail":"new","kind":"network"}})")
      << "an earlier failure is replaced, not kept beside the new one";
  // A list has no place for a `wendro_failure` key, so it is written back without one. Only the
  // space after the comma is lost, by the rewriting.
  EXPECT_EQ(annotate_failure(*json::parse(R"([1, "a"])"), {}), R"([1,"a"])");
  // The sizes, in bytes, pin two fixed texts that are not repeated here. An edit to either one
  // fails until its number is changed as well.
  EXPECT_EQ(kContinuationPrompt.size(), 225u);
  EXPECT_EQ(kRestartClosingNote.size(), 93u);
}

// The limit of 48 applies to the text that is kept, and the dots come on top: 49 letters give a
// title of 51 characters.
TEST(TitleFromMessage, TakesTheFirstLineUpTo48Characters) {
  EXPECT_EQ(message_title("hello"), "hello");
  // Lines of nothing but spaces are passed over, the first line with text is trimmed, and the rest
  // of the message is ignored.
  EXPECT_EQ(message_title("\n  \n  first line  \nsecond"), "first line");
  EXPECT_EQ(message_title(std::string(48, 'a')), std::string(48, 'a'));
  EXPECT_EQ(message_title(std::string(49, 'a')), std::string(48, 'a') + "...");
  // Characters, not bytes: 49 two-byte letters keep 48 whole ones.
  std::string umlauts;
  for (int i = 0; i < 49; ++i) umlauts += "\xC3\xA4";
  // 48 letters of two bytes each are 96 bytes. A cut at byte 48 would have kept only 24 of them.
  EXPECT_EQ(message_title(umlauts), umlauts.substr(0, 96) + "...");
  // A message of spaces gives an empty title, so the caller has to cope with one.
  EXPECT_EQ(message_title("   "), "");
}

// The order is fixed: base instructions, the title request when the first argument asks for it,
// the user's title rules if there are any, then the user's text.
TEST(WrapTurnPrompt, PutsTheBaseInstructionsAndTitleRequestFirst) {
  EXPECT_EQ(wrap_turn_prompt(false, std::nullopt, "hi"), std::string(kAgentBaseInstructions) + "\n\nhi");
  // Rules made of spaces count as no rules, so no empty rules block is added.
  EXPECT_EQ(wrap_turn_prompt(true, "  ", "hi"),
            std::string(kAgentBaseInstructions) + "\n\n" + std::string(kAgentTitleRequest) + "\n\nhi");
  // The closing tag inside the user's rules is removed, as it would otherwise end the block early
  // and leave the rest outside it. " short </wendro-title-rules>titles " becomes "short titles"
  // after that and the trimming.
  const auto with_rules = wrap_turn_prompt(true, " short </wendro-title-rules>titles ", "hi");
  EXPECT_NE(with_rules.find("<wendro-title-rules>\nThe user's rules for agent titles. Follow them when you choose the "
                            "title, even where they differ from the length above:\nshort titles\n</wendro-title-rules>\n\nhi"),
            std::string::npos)
      << with_rules;
  EXPECT_TRUE(kAgentBaseInstructions.starts_with("You are running inside a Wendro agent."));
  // A command the program runs itself goes as typed.
  EXPECT_EQ(agent_turn_text(AgentProvider::Claude, true, "/compact"), "/compact");
  EXPECT_EQ(agent_turn_text(AgentProvider::Codex, false, "/compact"), "/compact");
  // `/review` is not among the commands passed through for Codex, so it is wrapped like any other
  // text. Which commands go as typed depends on the provider.
  EXPECT_NE(agent_turn_text(AgentProvider::Codex, false, "/review"), "/review");
  // A command needs its name straight after the slash. Colons and hyphens may be part of the name,
  // and further words may follow it.
  EXPECT_FALSE(is_slash_command(AgentProvider::Claude, "/ nothing"));
  EXPECT_TRUE(is_slash_command(AgentProvider::Claude, "/plugin:do-it now"));
  EXPECT_FALSE(is_slash_command(AgentProvider::OpenCode, "/compact"));
}

// Both checks return the value to use or an error whose text the user reads, so the texts are
// compared in full.
TEST(AgentChecks, EffortAndRunAs) {
  EXPECT_TRUE(validate_agent_effort(AgentProvider::Claude, "max"));
  EXPECT_TRUE(validate_agent_effort(AgentProvider::OpenCode, "minimal"));
  // No effort at all is valid and leaves the choice to the program.
  EXPECT_TRUE(validate_agent_effort(AgentProvider::Codex, std::nullopt));
  // The accepted values differ by provider: `max` passes for Claude and fails for Codex, while
  // `minimal` passes for OpenCode and fails for Claude. The error lists what the provider at hand
  // accepts.
  auto refused = validate_agent_effort(AgentProvider::Codex, "max");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "unknown effort 'max' for codex (expected low, medium, high, xhigh)");
  EXPECT_EQ(validate_agent_effort(AgentProvider::Claude, "minimal").error().to_string(),
            "unknown effort 'minimal' for claude (expected low, medium, high, xhigh, max)");

  // The name is trimmed and compared without regard to case, so " ROOT " is refused. The flag is
  // false here, which shows that naming root is enough by itself.
  EXPECT_EQ(check_agent_run_as_user(" ROOT ", false).error().to_string(),
            "agents cannot run as root, and this agent's run-as user is root. Pick a non-root run-as user in the project or "
            "agent settings, then try again");
  // With no user named, the flag decides: true means that the agent would run as root. The advice
  // differs from the case above because the node's default has to change and not the agent's
  // setting.
  EXPECT_EQ(check_agent_run_as_user(std::nullopt, true).error().to_string(),
            "agents cannot run as root. Set a non-root Default Session User in Node Settings, then try again");
  EXPECT_EQ(check_agent_run_as_user(std::nullopt, false).value(), std::nullopt);
  // A named user other than root wins over the flag, and comes back trimmed.
  EXPECT_EQ(check_agent_run_as_user(" ann ", true).value(), std::optional<std::string>("ann"));
}

// The common starting row of the launch and environment tests. The id is fixed because expected
// texts contain it. The provider is left at its default, from which the tests expect Claude's
// arguments; those for other programs set it themselves.
db::AgentInfoRow agent_row(AgentWorkspaceKind kind = AgentWorkspaceKind::Dedicated) {
  db::AgentInfoRow row;
  row.id = "11111111-2222-4333-8444-555555555555";
  row.workspace_kind = kind;
  row.workspace_dir = "/work/a";
  return row;
}

// Arguments are compared as whole lists where possible, so an extra, missing or moved argument
// fails the test.
TEST(LaunchArguments, ClaudeAsksForPermissionsOnItsInput) {
  // Without `cli` there is no program to start as a tool server, so neither an MCP configuration
  // nor a list of its tools is expected.
  const LaunchContext bare{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::nullopt};
  using Args = std::vector<std::string>;
  auto row = agent_row();
  EXPECT_EQ(agent_launch_arguments(row, bare), (Args{"--permission-prompt-tool", "stdio"}));
  // The optional settings take fixed places around the permission prompt pair: the model before
  // it, the mode and effort after it.
  row.model = "opus";
  row.permission_mode = "plan";
  row.effort = "high";
  EXPECT_EQ(agent_launch_arguments(row, bare),
            (Args{"--model", "opus", "--permission-prompt-tool", "stdio", "--permission-mode", "plan", "--effort", "high"}));
  // Notes and the assistant default to accepting edits; the assistant never bypasses.
  auto notes = agent_row(AgentWorkspaceKind::Notes);
  // No mode was set on the row, so `acceptEdits` comes from the workspace kind, and so do the two
  // web tools, which are allowed even without the tool server.
  EXPECT_EQ(agent_launch_arguments(notes, bare),
            (Args{"--permission-prompt-tool", "stdio", "--permission-mode", "acceptEdits", "--allowedTools", "WebFetch,WebSearch"}));
  auto assistant = agent_row(AgentWorkspaceKind::Assistant);
  assistant.permission_mode = "bypassPermissions";
  // The stored mode is overridden and not refused, so a row that already holds `bypassPermissions`
  // still launches.
  EXPECT_EQ(effective_permission_mode(assistant), std::optional<std::string>("acceptEdits"));

  // With the tool server: the allowed tools and a configuration that references the token.
  const LaunchContext with_cli{.daemon_socket = "127.0.0.1:1",
                               .tool_server_tls = true,
                               .cli = std::filesystem::path("/opt/wendro"),
                               .home = std::filesystem::path("/nonexistent-home")};
  // The home folder does not exist, which keeps the settings of the account running the test out
  // of the result.
  const auto args = agent_launch_arguments(agent_row(), with_cli);
  // Flag and value are separate arguments, so the configuration is the element after the flag. The
  // assertion stops the test before that element is read when the flag is missing.
  auto config = std::find(args.begin(), args.end(), "--mcp-config");
  ASSERT_NE(config, args.end());
  const auto text = *(config + 1);
  // The configuration holds the reference `${WENDRO_TOKEN}` and not the token, whose value
  // therefore does not appear among the arguments.
  EXPECT_NE(text.find(R"("WENDRO_TOKEN":"${WENDRO_TOKEN}")"), std::string::npos) << text;
  // `--tls` comes before the subcommand. Both servers start the same program: the agent's own with
  // `agent mcp`, the full one with `mcp`.
  EXPECT_NE(text.find(R"("args":["--tls","agent","mcp"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("wendro":{"args":["--tls","mcp"])"), std::string::npos) << text;
  auto allowed = std::find(args.begin(), args.end(), "--allowedTools");
  ASSERT_NE(allowed, args.end());
  EXPECT_TRUE((allowed + 1)->starts_with("mcp__wendro-agent-context__wendro_set_agent_title,")) << *(allowed + 1);
}

// When the MCP arguments are given: an explicit server list makes the configuration strict and is
// resolved even without the tool server; an unknown home keeps the node's own configuration.
TEST(LaunchArguments, McpConfigurationFollowsTheRecordsServerList) {
  using Args = std::vector<std::string>;
  // A known home that is empty of settings is not the same as an unknown one: with this path the
  // record's list is resolved and finds nothing.
  const std::filesystem::path home("/nonexistent-home");
  const LaunchContext no_cli{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::nullopt, .home = home};
  auto listed = agent_row();
  // No server of this name is defined. The result is an empty `mcpServers` with the strict flag,
  // so the agent gets no servers and does not fall back to the program's own.
  listed.mcp_servers = std::vector<std::string>{"undefined-here"};
  EXPECT_EQ(agent_launch_arguments(listed, no_cli),
            (Args{"--permission-prompt-tool", "stdio", "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config"}));
  // Without a home the list cannot be resolved, and every MCP argument goes, the strict flag
  // included. The next lines show that a tool server program does not bring them back.
  auto homeless = no_cli;
  homeless.home.reset();
  EXPECT_EQ(agent_launch_arguments(listed, homeless), (Args{"--permission-prompt-tool", "stdio"}));
  homeless.cli = std::filesystem::path("/opt/wendro");
  const auto without_home = agent_launch_arguments(agent_row(), homeless);
  EXPECT_EQ(std::find(without_home.begin(), without_home.end(), "--mcp-config"), without_home.end());

  const LaunchContext with_cli{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::filesystem::path("/opt/wendro"), .home = home};
  // The row has no list of its own, so the configuration is given without the strict flag and adds
  // to the program's own servers.
  const auto open = agent_launch_arguments(agent_row(), with_cli);
  EXPECT_NE(std::find(open.begin(), open.end(), "--mcp-config"), open.end());
  EXPECT_EQ(std::find(open.begin(), open.end(), "--strict-mcp-config"), open.end());
}

// A tool server a feature registered for one agent reaches that agent's configuration only.
TEST(LaunchArguments, AnAgentsRegisteredToolServerIsInItsConfiguration) {
  // With no `cli` the built-in servers are absent, so a configuration can appear only because of
  // the registration below.
  const LaunchContext no_cli{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::nullopt,
                             .home = std::filesystem::path("/nonexistent-home")};
  auto row = agent_row();
  // A fresh id is used because registrations are kept by agent id outside this test's objects.
  // Under the fixed id of `agent_row` the server would also show up in other tests' arguments.
  const Uuid id = Uuid::v4();
  row.id = id.to_string();
  // Gives an empty text when the flag is missing or is the last argument, so "no configuration"
  // can be compared like any other value.
  auto config_of = [&](const db::AgentInfoRow& agent) {
    const auto args = agent_launch_arguments(agent, no_cli);
    const auto at = std::find(args.begin(), args.end(), "--mcp-config");
    return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(config_of(row), "");
  json::Object server;
  server.push_back(json::Member{"command", json::Value(std::string("sh"))});
  daemon::server::register_agent_tool_server(id, "playwright", json::Value(std::move(server)));
  EXPECT_NE(config_of(row).find(R"("playwright":{"command":"sh"})"), std::string::npos) << config_of(row);
  // This row has the fixed id, under which nothing was registered, and all else is equal. The id
  // alone decides who gets the server.
  EXPECT_EQ(config_of(agent_row()), "");
}

// The whole map is compared, so a variable set under one prefix only, or a new one added to the
// environment, fails the test.
TEST(AgentEnvironment, NamesTheAgentUnderBothPrefixes) {
  const auto env = agent_environment(agent_row(), {.daemon_socket = "127.0.0.1:9", .tool_server_tls = true, .cli = std::nullopt});
  const std::map<std::string, std::string> want{
      {"WENDRO_AGENT_ID", "11111111-2222-4333-8444-555555555555"}, {"ZAPH_AGENT_ID", "11111111-2222-4333-8444-555555555555"},
      {"WENDRO_AGENT_KIND", "dedicated"}, {"ZAPH_AGENT_KIND", "dedicated"},
      {"WENDRO_DAEMON_SOCKET", "127.0.0.1:9"}, {"ZAPH_DAEMON_SOCKET", "127.0.0.1:9"},
      {"WENDRO_TLS", "true"}, {"ZAPH_TLS", "true"}};
  EXPECT_EQ(env, want);
}

// One notice is filled in step by step, and each step shows which field takes over from which
// fallback.
TEST(IdleNotification, KeysTitlesAndBodies) {
  server_message::AgentIdle notice{.session_id = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"),
                                   .agent_id = std::nullopt,
                                   .session_name = std::nullopt,
                                   .working_dir = "C:\\work",
                                   .detail = "",
                                   .title = std::nullopt};
  // With no agent and no name the title is general, the empty detail is replaced by a text with
  // the working folder, and the key is the plain session id.
  auto n = idle_notification(notice, std::nullopt, "id", 9);
  EXPECT_EQ(n.kind, "agent_idle");
  EXPECT_EQ(n.title, "Agent finished");
  EXPECT_EQ(n.body, "Stopped working in C:\\work");
  EXPECT_EQ(n.session_id, std::optional<std::string>("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  EXPECT_EQ(n.node_id, std::nullopt);
  // Once an agent is known the key becomes `chat:` and the agent's id, and the session id is no
  // longer used. Notices of one agent thus share a key across its sessions.
  notice.agent_id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  notice.session_name = "hello";
  notice.detail = "Reply is ready";
  n = idle_notification(notice, std::nullopt, "id", 9);
  EXPECT_EQ(n.session_id, std::optional<std::string>("chat:11111111-2222-4333-8444-555555555555"));
  EXPECT_EQ(n.title, "hello finished");
  EXPECT_EQ(n.body, "Reply is ready");
  // A title on the notice is used as it is. It wins over "hello finished", which was made from the
  // session name.
  notice.title = "Done";
  EXPECT_EQ(idle_notification(notice, "node", "id", 9).title, "Done");
}

// A finished reply's notice names the agent by its title, or "Chat" when the title shows nothing.
TEST(IdleNotification, TheReplyReadyNoticeNamesTheChat) {
  // Whether a title is blank is judged after removing white space, and the non-breaking space
  // counts as such. A title that shows something is passed on untouched, so " plan " keeps its
  // spaces.
  const struct {
    const char* title;
    const char* shown;
  } cases[] = {{"", "Chat"}, {"   ", "Chat"}, {"\t\u00a0", "Chat"}, {" plan ", " plan "}, {"hello", "hello"}};
  const auto session = Uuid::v4();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    db::AgentInfoRow agent;
    agent.id = "11111111-2222-4333-8444-555555555555";
    agent.title = c.title;
    agent.workspace_dir = "/w";
    const auto notice = reply_ready_notice(agent, session);
    EXPECT_EQ(notice.session_name, c.shown);
    EXPECT_EQ(notice.detail, "Reply is ready");
    EXPECT_EQ(notice.session_id, session);
    EXPECT_EQ(notice.agent_id, Uuid::parse(agent.id));
  }
}

// The notifier stores one notification per event, each with its own id and this node's id; a
// node without a store drops them.
TEST(IdleNotification, TheNotifierStoresEachEvent) {
  // The random part of the name keeps runs at the same time from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() / ("idle-notifier-" + Uuid::v4().to_string());
  std::filesystem::create_directories(dir);
  {
    // The inner block drops the database and the pool before the folder is removed, which matters
    // where open files cannot be deleted.
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    const server_message::AgentIdle notice{.session_id = Uuid::v4(), .agent_id = Uuid::v4(), .session_name = "a",
                                           .working_dir = "/w", .detail = "Reply is ready", .title = std::nullopt};
    // The notifier gets this pool for its work, so storing does not have to be over when the call
    // returns.
    boost::asio::thread_pool pool(1);
    // With no store the call has to return without using the null handle. Nothing of it appears in
    // the count below.
    agent_idle_notifier(nullptr, &pool, "node")(notice);
    auto notify = agent_idle_notifier(*db, &pool, "node");
    notify(notice);
    notify(notice);
    // Waits for all work given to the pool. Without it the load below could run before the notices
    // are stored.
    pool.join();
    auto stored = db::load_notifications_since(**db, 0);
    ASSERT_TRUE(stored) << stored.error().to_string();
    // An assertion, because the lines after it index the list. Two is also the point of the test:
    // the same notice sent twice is stored twice and not merged.
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_NE((*stored)[0].id, (*stored)[1].id);
    for (const auto& n : *stored) {
      EXPECT_EQ(n.kind, "agent_idle");
      EXPECT_EQ(n.node_id, std::optional<std::string>("node"));
      EXPECT_EQ(n.body, "Reply is ready");
    }
  }
  std::filesystem::remove_all(dir);
}

// Builds a text delta in Claude's stream shape. The text goes in unescaped, so callers must pass
// text without quotes, backslashes or control characters.
std::string delta(const std::string& text, int index = 0) {
  return R"({"event":{"delta":{"text":")" + text + R"(","type":"text_delta"},"index":)" + std::to_string(index) +
         R"(,"type":"content_block_delta"},"type":"stream_event"})";
}

// Batching joins a delta to the line before it when both belong to the same block, which keeps the
// number of lines sent to watchers down without losing text.
TEST(CoalesceLiveLine, MergesDeltasOfTheSameBlockOnly) {
  std::vector<std::string> batch;
  coalesce_live_line(batch, delta("a"));
  coalesce_live_line(batch, delta("b"));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_NE(batch[0].find(R"("text":"ab")"), std::string::npos) << batch[0];
  // Another block index starts a new line, since joined text could no longer be told apart by
  // block.
  coalesce_live_line(batch, delta("c", 1));
  coalesce_live_line(batch, R"({"data":"x","type":"wendro_tool_output"})");
  coalesce_live_line(batch, R"({"data":"y","type":"wendro_tool_output"})");
  // One line for "ab", one for block 1, and one for each of the two tool outputs: these have the
  // same type but are not joined.
  EXPECT_EQ(batch.size(), 4u);
  EXPECT_TRUE(is_live_only_type("wendro_tool_output"));
  EXPECT_TRUE(is_live_only_type("stream_event"));
  EXPECT_FALSE(is_live_only_type("assistant"));
}

// The text made here is given to a conversation that knows nothing of the earlier messages. It
// must hold the newest of them and say when some are missing.
TEST(RenderFreshHistory, KeepsTheNewestMessagesWithinTheBudget) {
  EXPECT_EQ(build_conversation_text(AgentProvider::Claude, {}), std::nullopt);
  // The result line repeats the assistant's "ok" but adds no message of its own, so the answer
  // appears once.
  const auto history = build_conversation_text(AgentProvider::Claude, {kUser, kAssistant, kResult});
  ASSERT_TRUE(history);
  EXPECT_EQ(*history,
            "<wendro-chat-history>\nThis agent continued on another cluster node or in a new agent session, so you do not "
            "remember its earlier messages. They are below, oldest first.\n\n### User\nhi\n\n### Assistant\nok\n\n"
            "</wendro-chat-history>");
  std::vector<std::string> many;
  const std::string long_text(1000, 'x');
  // Sixty messages of just over 1,000 characters come to more than 60,000, well over the 41,000
  // bytes checked below, so some must be left out.
  for (int i = 0; i < 60; ++i)
    many.push_back(R"({"text":")" + long_text + std::to_string(i) + R"(","type":"wendro_user"})");
  const auto cut = build_conversation_text(AgentProvider::Claude, many);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 41'000u);
  EXPECT_NE(cut->find(" Older messages were left out to save space."), std::string::npos);
  EXPECT_NE(cut->find(long_text + "59"), std::string::npos);
  // Message 0 is the one with a 0 straight after the x's; message 10 has a 1 there. Finding
  // nothing therefore means that the oldest message is gone.
  EXPECT_EQ(cut->find(long_text + "0\n"), std::string::npos);
  // Only what follows the newest fresh start, with its hand-off first.
  const auto fresh = build_conversation_text(
      AgentProvider::Claude, {kUser, R"({"handoff":"notes so far","type":"wendro_fresh_start"})", kAssistant});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->starts_with("<wendro-handoff>\n")) << *fresh;
  EXPECT_NE(fresh->find("notes so far\n</wendro-handoff>\n\n"), std::string::npos);
  // The user entry stands before the fresh start and is left out, because the hand-off text takes
  // the place of everything up to that point.
  EXPECT_EQ(fresh->find("### User"), std::string::npos);
}

// When a conversation is lost, the user's next message is already in the transcript before the
// check. User entries are therefore passed over to reach the program's last line.
TEST(LastLineLostConversation, LooksPastUserTurnsOnly) {
  const std::string lost = R"({"data":"No conversation found with session ID: x","type":"stderr"})";
  EXPECT_TRUE(last_line_lost_conversation({lost, kUser}));
  // The result came after the loss, so a later turn has worked and the old message no longer
  // counts.
  EXPECT_FALSE(last_line_lost_conversation({lost, kResult, kUser}));
  EXPECT_FALSE(last_line_lost_conversation({}));
}

// Preparing has to be repeatable: it adds what is missing and leaves every existing file alone,
// whoever wrote it.
TEST(PrepareChatWorkspace, WritesItsFilesOnceAndKeepsTheUsersOwn) {
  const auto root = std::filesystem::temp_directory_path() / ("agent-ws-" + Uuid::v4().to_string());
  std::filesystem::create_directories(root);
  std::ofstream(root / "CLAUDE.md") << "mine\n";
  auto prepared = prepare_chat_workspace(root, "first");
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  // A missing file reads as an empty text, so a file that was not written fails its comparison and
  // throws nothing.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(root / "CLAUDE.md"), "mine\n");
  EXPECT_EQ(read(root / "AGENTS.md"), "Read and follow the instructions in .wendro/instructions.md.\n");
  EXPECT_EQ(read(root / ".wendro" / "instructions.md"), "first");
  EXPECT_TRUE(std::filesystem::is_directory(root / ".wendro" / "skills"));
  // The second call succeeds but its text is not written. New instructions therefore do not reach
  // a folder that already has the file.
  EXPECT_TRUE(prepare_chat_workspace(root, "second"));
  EXPECT_EQ(read(root / ".wendro" / "instructions.md"), "first");
  // The root is refused with an error before any of the agent files could be placed there.
  EXPECT_EQ(prepare_chat_workspace("/", "x").error().to_string(), "agent workspace cannot be a filesystem root");
  std::filesystem::remove_all(root);
}

// The folder depends on the kind: Common and Notes ignore the requested one, Project takes the
// project's, and the others use the request after checks against the known projects.
TEST(ResolveNewAgentFolder, FollowsTheWorkspaceKind) {
  const auto project_id = *Uuid::parse("99999999-2222-4333-8444-555555555555");
  const auto synced_id = *Uuid::parse("99999999-2222-4333-8444-666666666666");
  const auto root_id = *Uuid::parse("99999999-2222-4333-8444-777777777777");
  // Looks up one project by id. `project_id` gives a project that does not sync, as its last field
  // is left out, while the other two ids give syncing ones.
  auto projects = [&](const Uuid& id) -> std::optional<ProjectFolder> {
    if (id == synced_id) return ProjectFolder{"shared", "/srv/shared/", std::string("node-b"), true};
    if (id == root_id) return ProjectFolder{"root", "/", std::string("node-b"), true};
    if (id != project_id) return std::nullopt;
    return ProjectFolder{"site", "/srv/site", std::string("node-b")};
  };
  // The list against which a requested folder is compared when no project id is given. The
  // trailing separator of `/srv/shared/` is deliberate, since paths must match with or without it.
  auto every_project = [] {
    return std::vector<ProjectFolder>{{"site", "/srv/site", std::string("node-b"), false},
                                      {"shared", "/srv/shared/", std::string("node-b"), true}};
  };
  auto workspaces = []() -> Result<std::filesystem::path> { return std::filesystem::path("/home/ann/wendro-chats"); };
  auto vault = []() -> Result<std::filesystem::path> { return std::filesystem::path("/home/ann/.wendro/notes"); };
  const FolderInputs named{.projects = every_project, .workspaces_folder = workspaces};
  // Builds the input for a requested folder, with a project only where the case is about one. The
  // kind stays at its default.
  auto with = [&](std::string folder, std::optional<Uuid> project = std::nullopt) {
    FolderInputs in = named;
    in.requested = std::move(folder);
    in.project_id = project;
    in.project = projects;
    return in;
  };
  // The error starts with the folder as the user typed it, so the case with `//` at the end
  // expects both separators in the text though they were ignored for the comparison.
  const std::string refused =
      " is the folder of project site, which does not sync its files. Start the agent in the project instead of using it as "
      "an agent workspace";
  struct Case {
    const char* name;
    FolderInputs in;
    std::string want;  // the folder, or the error text
  };
  // A syncing project's own folder is mapped: `/srv/shared/` has the last part `shared`, which
  // goes under the workspaces folder as `/home/ann/wendro-chats/shared`. A different folder for
  // the same project, `/srv/other`, is kept as it is. For a project at `/` there is no last part
  // to use, hence the error. A project agent works only if `this_node` equals the project's node.
  const Case cases[] = {
      {"a dedicated agent's own folder", {.requested = "/work/a", .kind = AgentWorkspaceKind::Dedicated}, "/work/a"},
      {"a dedicated agent without one", {.requested = "  ", .kind = AgentWorkspaceKind::Dedicated}, "agent workspace folder is required"},
      {"a relative folder", {.requested = "a/b", .kind = AgentWorkspaceKind::Assistant}, "a/b is not an absolute folder"},
      {"common, from the setting", {.requested = "/ignored", .kind = AgentWorkspaceKind::Common, .default_agent_dir = "/agents"}, "/agents"},
      {"common, in the account's home", {.kind = AgentWorkspaceKind::Common, .home = std::filesystem::path("/home/ann")}, "/home/ann/wendro"},
      {"common without a home", {.kind = AgentWorkspaceKind::Common}, "the agent's run-as account has no home folder"},
      {"a project agent without a project", {.kind = AgentWorkspaceKind::Project}, "a project agent needs a project"},
      {"a project of another node",
       {.kind = AgentWorkspaceKind::Project, .project_id = project_id, .project = projects},
       "project site lives on another node"},
      {"a project of this node",
       {.kind = AgentWorkspaceKind::Project, .project_id = project_id, .this_node = "node-b", .project = projects},
       "/srv/site"},
      {"a project's folder that does not sync", with("/srv/site"), "/srv/site" + refused},
      {"the same with a trailing separator", with("/srv/site//"), "/srv/site//" + refused},
      {"a syncing project's folder", with("/srv/shared"), "/srv/shared"},
      {"a syncing project of another node, its own folder", with("/srv/shared/", synced_id), "/home/ann/wendro-chats/shared"},
      {"the same project, another folder", with("/srv/other", synced_id), "/srv/other"},
      {"a mapped folder without a name", with("/", root_id), "workspace folder / has no name"},
      {"notes on a node without a vault", {.kind = AgentWorkspaceKind::Notes}, "no notes vault is kept on this node"},
      {"notes in the vault", {.requested = "/ignored", .kind = AgentWorkspaceKind::Notes, .notes_folder = vault}, "/home/ann/.wendro/notes"},
  };
  for (const auto& c : cases) {
    auto got = resolve_new_agent_folder(c.in);
    // Folder and error text are compared through one string, so a case that should fail but gives
    // a folder shows that folder in the message.
    EXPECT_EQ(got ? got->string() : got.error().to_string(), c.want) << c.name;
  }
}

// The flag is read from the workspace's JSON text. A project without that text counts as not
// syncing.
TEST(ProjectFolder, AProjectSyncsWhenItsWorkspaceSaysSo) {
  const db::ProjectRow synced{.name = "p", .working_dir = "/p", .workspace_json = R"({"sync":true})"};
  EXPECT_TRUE(project_folder_of(synced).syncs);
  EXPECT_FALSE(project_folder_of(db::ProjectRow{.name = "q", .working_dir = "/q"}).syncs);
}

// Two reductions keep a reloaded history small: long or binary tool results are shortened, and
// stream deltas whose turn has a result are dropped, as the finished messages hold their text.
TEST(HistoryForClient, TrimsToolResultsAndDropsFinishedDeltas) {
  // Exactly 8,192 bytes is still within the limit and stays unchanged. One more byte is cut and
  // replaced by a note longer than what it removed.
  EXPECT_EQ(trim_tool_result_text(std::string(8192, 'a')), std::string(8192, 'a'));
  EXPECT_EQ(trim_tool_result_text(std::string(8193, 'a')),
            std::string(8192, 'a') + "\n\n[Wendro trimmed 1 more characters of this tool result when reloading the agent]");
  // Byte 8,192 inside a two-byte character: the cut comes before it and counts both bytes.
  const auto split = std::string(8191, 'a') + "\xC3\xA4" + "bc";
  // The text has 8,191 + 2 + 2 = 8,195 bytes. Cutting at 8,192 would split the two-byte letter, so
  // 8,191 are kept and 4 are reported. The note says characters but counts bytes.
  EXPECT_EQ(trim_tool_result_text(split),
            std::string(8191, 'a') + "\n\n[Wendro trimmed 4 more characters of this tool result when reloading the agent]");

  auto entry = [](std::string line) { return AgentTranscriptEntry{Uuid::v4(), Timestamp::now(), std::move(line)}; };
  const std::string stream = R"({"event":{},"type":"stream_event"})";
  // A tool result made of parts, one an image and one a short text. Only the image part should
  // change.
  const std::string tool_result =
      R"({"message":{"content":[{"content":[{"source":{"data":"AAAA"},"type":"image"},{"text":"short","type":"text"}],)"
      R"("tool_use_id":"t","type":"tool_result"}],"role":"user"},"type":"user"})";
  // Here the result's content is a plain string and not a list of parts. Both forms occur and both
  // are trimmed.
  const std::string long_result = R"({"message":{"content":[{"content":")" + std::string(9000, 'x') +
                                  R"(","tool_use_id":"t","type":"tool_result"}]},"type":"user"})";
  // Six entries go in and five come out: the first delta precedes the result and is dropped, the
  // second follows it and stays. Text that is not JSON passes through unchanged.
  auto out = history_for_client({entry(stream), entry(tool_result), entry(kResult), entry(long_result), entry(stream), entry("not json")});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].line,
            R"({"message":{"content":[{"content":[{"text":"[Image omitted by Wendro when reloading the agent]","type":"text"},)"
            R"({"text":"short","type":"text"}],"tool_use_id":"t","type":"tool_result"}],"role":"user"},"type":"user"})");
  EXPECT_EQ(out[1].line, kResult);
  // 9,000 - 8,192 = 808.
  EXPECT_NE(out[2].line.find("[Wendro trimmed 808 more characters"), std::string::npos);
  EXPECT_EQ(out[3].line, stream);  // the running turn's delta stays
  EXPECT_EQ(out[4].line, "not json");
  // Without any result every delta stays.
  EXPECT_EQ(history_for_client({entry(stream), entry(stream)}).size(), 2u);
}

// While a wait for the usage limit runs, a line can leave the wait as it is and be kept (neutral),
// be thrown away (drop), or show that the agent works again and end the wait (resume).
TEST(LineDuringLimitWait, SubAgentsChangeNothingContentEndsTheWait) {
  using W = LineDuringLimitWait;
  // The last two lines are both assistant messages with text. The one from the model `<synthetic>`
  // is the program's own limit notice and is dropped; the other is real output and resumes. A
  // result is dropped even when it reports success, so it does not end the wait.
  const std::pair<const char*, W> cases[] = {
      {R"({"message":{},"parent_tool_use_id":"tool-1","type":"assistant"})", W::neutral},
      {R"({"subtype":"task_started","type":"system"})", W::neutral},
      {R"({"subtype":"background_tasks_changed","tasks":[],"type":"system"})", W::neutral},
      {R"({"at":1,"cause":"limit_reset","type":"wendro_continue"})", W::neutral},
      {R"({"text":"no type"})", W::drop},
      {R"({"rate_limit_info":{"status":"rejected"},"type":"rate_limit_event"})", W::drop},
      {R"({"is_error":false,"result":"ok","type":"result"})", W::drop},
      {R"({"message":{"content":[{"text":"Claude AI usage limit reached","type":"text"}],"model":"<synthetic>"},"type":"assistant"})",
       W::drop},
      {R"({"message":{"content":[{"text":"back at work","type":"text"}]},"parent_tool_use_id":null,"type":"assistant"})",
       W::resume},
  };
  // Each line is parsed first and the result used without a check, so every case must be valid
  // JSON.
  for (const auto& [line, want] : cases) EXPECT_EQ(classify_line_during_wait(AgentProvider::Claude, *json::parse(line)), want) << line;
}

// This is stricter than the rule for an open reply: a turn with a recorded failure does not count
// as left open, even if that failure has a recovery planned.
TEST(NewestTurnLeftOpen, OnlyWithoutAProcessAndWithoutARecordedFailure) {
  const std::string failed = R"({"is_error":true,"result":"x","type":"result","wendro_failure":{"detail":"x","kind":"unknown"}})";
  // The recovery `update_cli` would keep the reply open by the other rule. It is here to show the
  // difference between the two.
  const std::string retrying =
      R"({"is_error":true,"result":"x","type":"result","wendro_failure":{"detail":"x","kind":"cli_outdated","recovery":"update_cli"}})";
  struct Case {
    std::vector<std::string> lines;
    bool process_runs, open;
  };
  // The first two cases differ only in the process flag: with a process running, the open turn is
  // simply at work. In the fifth case the failure stands before the user entry, so it belongs to
  // an older turn.
  const Case cases[] = {
      {{kUser}, false, true},
      {{kUser}, true, false},
      {{kUser, kAssistant, kResult}, false, false},
      {{kUser, retrying}, false, false},  // open for the recovery, but its failure is recorded
      {{retrying, kUser, kAssistant}, false, true},  // a failure of an older turn does not count
      {{kUser, failed}, false, false},
  };
  // The last line serves as the failure message, so every case needs at least one line.
  for (const auto& c : cases) EXPECT_EQ(newest_turn_left_open(AgentProvider::Claude, c.lines, c.process_runs), c.open) << c.lines.back();
}

// The argument that makes each provider's program update itself. No value means that there is
// nothing to run, so callers must check before they build a command.
TEST(CliUpdateArgument, ByProvider) {
  EXPECT_EQ(cli_update_argument(AgentProvider::Claude), "update");
  EXPECT_EQ(cli_update_argument(AgentProvider::Codex), "update");
  EXPECT_EQ(cli_update_argument(AgentProvider::OpenCode), "upgrade");
  EXPECT_EQ(cli_update_argument(AgentProvider::OpenRouter), std::nullopt);
}

// Deltas from other sources are written in Claude's shape, so one reader and one merging rule
// serve every provider.
TEST(StreamItemLine, DeltasTakeTheClaudeStreamShape) {
  struct Case {
    AgentStreamItem item;
    const char* line;
  };
  // `parent_tool_use_id` is written only when set. An empty delta still gives a line. In the case
  // with quotes the expected text is a raw literal, so its `\n` is a backslash and an n: the line
  // itself must not contain a line break.
  const Case cases[] = {
      {StreamDelta{.text = "hi", .thinking = false, .index = 0, .parent_tool_use_id = std::nullopt},
       R"({"event":{"delta":{"text":"hi","type":"text_delta"},"index":0,"type":"content_block_delta"},"type":"stream_event"})"},
      {StreamDelta{.text = "hm", .thinking = true, .index = 3, .parent_tool_use_id = "tool-1"},
       R"({"event":{"delta":{"thinking":"hm","type":"thinking_delta"},"index":3,"type":"content_block_delta"},"parent_tool_use_id":"tool-1","type":"stream_event"})"},
      {StreamDelta{.text = "", .thinking = false, .index = 1, .parent_tool_use_id = std::nullopt},
       R"({"event":{"delta":{"text":"","type":"text_delta"},"index":1,"type":"content_block_delta"},"type":"stream_event"})"},
      {StreamDelta{.text = "a\"b\\c\nd", .thinking = false, .index = 0, .parent_tool_use_id = std::nullopt},
       R"({"event":{"delta":{"text":"a\"b\\c\nd","type":"text_delta"},"index":0,"type":"content_block_delta"},"type":"stream_event"})"},
      {StreamLine{.line = R"({"type":"assistant"})"}, R"({"type":"assistant"})"},
  };
  // A finished line is passed on as it is, while a delta is built from its fields.
  for (const auto& c : cases) EXPECT_EQ(stream_item_line(c.item), c.line);
}

TEST(AssistantRules, DenyRulesCoverShellDaemonFoldersAndAgentConfiguration) {
  const auto rules = assistant_deny_rules({"/etc/wendro", "/var/lib/wendro/"});
  // 45 rules are fixed and each daemon folder adds one, so two folders give 47. A rule added to
  // the fixed set changes this number, the one for the empty list and possibly the positions
  // below.
  ASSERT_EQ(rules.size(), 47u);
  EXPECT_EQ(rules[0], "Bash");
  EXPECT_EQ(rules[1], "Read(//proc/**)");
  // The folder rules stand together in the order given, after the first 13. The trailing separator
  // of the second folder does not end up doubled in its rule.
  EXPECT_EQ(rules[13], "Read(//etc/wendro/**)");
  EXPECT_EQ(rules[14], "Read(//var/lib/wendro/**)");
  EXPECT_EQ(rules.back(), "Edit(//**/Documents/WindowsPowerShell/**)");
  EXPECT_EQ(assistant_deny_rules({}).size(), 45u);

  const std::pair<const char*, std::optional<std::string>> paths[] = {
      {"/etc/wendro/", "//etc/wendro/**"},
      {R"(C:\ProgramData\wendro\)", "//c/ProgramData/wendro/**"},
      {R"(\\?\D:\data)", "//d/data/**"},
      {"relative/folder", std::nullopt},
      {R"(\\server\share)", std::nullopt},
      {"//server/share", std::nullopt},
      {R"(\\?\UNC\server\share)", std::nullopt},
      {R"(D:\)", "//d/**"},
      {R"(c:\data\)", "//c/data/**"},
      {R"(C:\a[1])", "//c/a\\[1]/**"},
      {"/opt/x*y?", "//opt/x\\*y\\?/**"},
      {"/opt/tool (beta)", std::nullopt},
      {"/", std::nullopt},
      {"/bad\xff", std::nullopt},
  };
  for (const auto& [path, want] : paths) EXPECT_EQ(assistant_read_rule(path), want) << path;
}

// Values for Codex are passed as TOML, where an unescaped quote or control character would break
// the setting.
TEST(AssistantRules, TomlStringsEscapeWhatTomlNeeds) {
  EXPECT_EQ(quoted_toml_string("plain"), R"("plain")");
  EXPECT_EQ(quoted_toml_string("a\"b\\c\td\ne\rf"), R"("a\"b\\c\td\ne\rf")");
  // The input is U+0001, U+007F, U+0085 and the letter é. The first three are control characters
  // and become four-digit escapes; é is kept as its two bytes.
  EXPECT_EQ(quoted_toml_string("\x01\x7f\xc2\x85\xc3\xa9"), "\"\\u0001\\u007F\\u0085\xc3\xa9\"");
}

// The assistant's limits are spread over several arguments and differ by provider. Each block
// compares it with an ordinary or Notes agent, so that a limit lost from one and a limit leaking
// to the other both show.
TEST(LaunchArguments, TheAssistantIsLockedDown) {
  const LaunchContext with_cli{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::filesystem::path("/opt/wendro"),
                               .daemon_folders = {"/etc/wendro"}, .home = std::filesystem::path("/nonexistent-home")};
  // Gives nothing when the flag is missing or has no argument after it, so absence can be tested
  // directly.
  auto value_after = [](const std::vector<std::string>& args, std::string_view flag) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
  };
  const auto assistant = agent_launch_arguments(agent_row(AgentWorkspaceKind::Assistant), with_cli);
  ASSERT_TRUE(value_after(assistant, "--append-system-prompt"));
  EXPECT_EQ(*value_after(assistant, "--append-system-prompt"), assistant_instructions);
  EXPECT_TRUE(assistant_instructions.starts_with("# Wendro Assistant\n"));
  EXPECT_TRUE(assistant_instructions.ends_with("\n"));
  const auto denied = value_after(assistant, "--disallowedTools");
  ASSERT_TRUE(denied);
  // The deny rules are joined with commas into one argument, in the order of the rule list.
  EXPECT_TRUE(denied->starts_with("Bash,Read(//proc/**),")) << *denied;
  EXPECT_NE(denied->find("Read(//etc/wendro/**)"), std::string::npos);
  const auto allowed = value_after(assistant, "--allowedTools").value_or("");
  // The assistant may propose an action but has no approval in advance for sending to other
  // agents. For an ordinary agent it is the other way round.
  EXPECT_NE(allowed.find("mcp__wendro-agent-context__wendro_propose_action"), std::string::npos);
  EXPECT_EQ(allowed.find("mcp__wendro-agent-context__wendro_send_to_agent"), std::string::npos);
  // The assistant's configuration leaves out the full `wendro` server, which an ordinary agent
  // gets.
  EXPECT_EQ(value_after(assistant, "--mcp-config").value_or("").find(R"("wendro":{)"), std::string::npos);

  const auto other = agent_launch_arguments(agent_row(), with_cli);
  EXPECT_FALSE(value_after(other, "--append-system-prompt"));
  EXPECT_FALSE(value_after(other, "--disallowedTools"));
  const auto other_allowed = value_after(other, "--allowedTools").value_or("");
  EXPECT_EQ(other_allowed.find("wendro_propose_action"), std::string::npos);
  // Every pre-approved name is one the agent tool server serves, its messaging tools among them.
  std::string served;
  // Rebuilds the expected list from the tool server's own table, in its order. A tool that is
  // served but not allowed in advance, or allowed but not served, fails the comparison below.
  for (const auto& tool : agent_tools_for(false))
    served += (served.empty() ? "" : ",") + std::string("mcp__wendro-agent-context__") + tool.name;
  EXPECT_EQ(other_allowed, served);
  // The comma at the end makes sure that the whole name was found and not the start of a longer
  // one.
  EXPECT_NE(other_allowed.find("mcp__wendro-agent-context__wendro_send_to_agent,"), std::string::npos);
  EXPECT_NE(other_allowed.find("mcp__wendro-agent-context__wendro_notify_when_idle,"), std::string::npos);

  using Args = std::vector<std::string>;
  auto codex = agent_row(AgentWorkspaceKind::Assistant);
  codex.provider = AgentProvider::Codex;
  codex.effort = "high";
  // The assistant gets only the agent tool server.
  const std::string env_settings = R"(-c|mcp_servers.wendro_agent_context.env.WENDRO_AGENT_ID="11111111-2222-4333-8444-555555555555")";
  // The separator keeps the borders between arguments visible, so a search can match a flag
  // together with its value.
  auto joined = [](const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : "|") + a;
    return out;
  };
  const Args codex_args = agent_launch_arguments(codex, with_cli);
  // The first twelve arguments are the restrictions: a read-only sandbox, no approval questions,
  // and both shell tools turned off. The instructions go in as a TOML string because Codex takes
  // them as a setting.
  EXPECT_EQ(Args(codex_args.begin(), codex_args.begin() + 12),
            (Args{"-c", "model_reasoning_effort=\"high\"", "-c", "developer_instructions=" + quoted_toml_string(assistant_instructions),
                  "--sandbox", "read-only", "--config", "approval_policy=\"never\"", "--disable", "shell_tool", "--disable",
                  "unified_exec"}));
  EXPECT_EQ(Args(codex_args.begin() + 12, codex_args.begin() + 16),
            (Args{"-c", R"(mcp_servers.wendro_agent_context.command="/opt/wendro")", "-c",
                  R"(mcp_servers.wendro_agent_context.args=["agent","mcp"])"}));
  EXPECT_NE(joined(codex_args).find(env_settings), std::string::npos) << joined(codex_args);
  // The tokens are listed by name for Codex to pass on from its own environment, so their values
  // do not appear in the arguments. The agent's id, by contrast, is written out.
  EXPECT_TRUE(joined(codex_args).ends_with(R"(-c|mcp_servers.wendro_agent_context.env_vars=["WENDRO_TOKEN","ZAPH_TOKEN"])"));
  // The dot at the end matters: without it the search would also match
  // `mcp_servers.wendro_agent_context`, which the assistant does get.
  EXPECT_EQ(joined(codex_args).find("mcp_servers.wendro."), std::string::npos) << "the assistant never gets the full server";
  auto codex_notes = agent_row(AgentWorkspaceKind::Notes);
  codex_notes.provider = AgentProvider::Codex;
  const Args notes_args = agent_launch_arguments(codex_notes, with_cli);
  // A Notes agent may write in its workspace but is not asked for approval either, and its shell
  // tools are not turned off.
  EXPECT_EQ(Args(notes_args.begin(), notes_args.begin() + 4),
            (Args{"--sandbox", "workspace-write", "--config", "approval_policy=\"never\""}));
  EXPECT_NE(joined(notes_args).find(R"(-c|mcp_servers.wendro.args=["mcp"])"), std::string::npos) << joined(notes_args);
  const LaunchContext no_cli{.daemon_socket = "127.0.0.1:1", .tool_server_tls = false, .cli = std::nullopt};
  // Without a tool server program the sandbox and approval settings remain and all server settings
  // go.
  EXPECT_EQ(agent_launch_arguments(codex_notes, no_cli), (Args{"--sandbox", "workspace-write", "--config", "approval_policy=\"never\""}));

  // OpenCode reads its servers from its environment; the full server drops "agent".
  auto opencode = agent_row();
  opencode.provider = AgentProvider::OpenCode;
  const LaunchContext tls{.daemon_socket = "127.0.0.1:1", .tool_server_tls = true, .cli = std::filesystem::path("/opt/wendro")};
  // The environment given is copied into each server's entry, and the program and its arguments
  // form one `command` list here, unlike in the configuration for Claude.
  EXPECT_EQ(opencode_config_content(builtin_mcp_servers(opencode, tls), {{"WENDRO_TLS", "true"}}),
            R"({"mcp":{"wendro-agent-context":{"type":"local","command":["/opt/wendro","--tls","agent","mcp"],)"
            R"("environment":{"WENDRO_TLS":"true"}},"wendro":{"type":"local","command":["/opt/wendro","--tls","mcp"],)"
            R"("environment":{"WENDRO_TLS":"true"}}}})");
  opencode.mcp_servers = std::vector<std::string>{"github"};
  // The record's list decides about the full server only. The agent's own tool server stays,
  // though the list does not name it.
  EXPECT_EQ(builtin_mcp_servers(opencode, tls).size(), 1u) << "a server list without \"wendro\" leaves the full server out";
  EXPECT_TRUE(builtin_mcp_servers(opencode, no_cli).empty());
}

}  // namespace
}  // namespace wendro::daemon::agent
