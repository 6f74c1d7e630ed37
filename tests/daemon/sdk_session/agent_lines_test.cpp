// The reading of agent output lines: conversation ids by provider, lost conversations,
// successful turns, compaction, failure classification with its recovery choice, permission
// prompts and their answers, and the small text helpers beside them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/session/agent_program/agent_cli_version.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/sdk/permissions.hpp"
#include "daemon/session/terminal/shell_wrapper.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::session {
namespace {

// A text that does not parse marks the test as failed but does not end it. The caller then goes on
// with a default value, and the message shows which text was at fault.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(AgentOutput, ConversationIdsByProvider) {
  using P = AgentProvider;
  struct Case {
    P provider;
    const char* line;
    std::optional<std::string> id;
  };
  // A Claude result gives its id only when is_error is present and false, so a missing flag yields
  // none, while an assistant line with a null error counts as having no error. An id that is not a
  // string is ignored, and OpenRouter gives none for the very line that OpenCode accepts.
  const Case cases[] = {
      {P::Claude, R"({"type":"result","is_error":false,"session_id":"a"})", "a"},
      {P::Claude, R"({"type":"result","is_error":true,"session_id":"a"})", std::nullopt},
      {P::Claude, R"({"type":"result","session_id":"a"})", std::nullopt},
      {P::Claude, R"({"type":"assistant","session_id":"b"})", "b"},
      {P::Claude, R"({"type":"assistant","error":null,"session_id":"b"})", "b"},
      {P::Claude, R"({"type":"assistant","error":"rate","session_id":"b"})", std::nullopt},
      {P::Claude, R"({"type":"system","session_id":"c"})", std::nullopt},
      {P::Codex, R"({"type":"thread.started","thread_id":"t"})", "t"},
      {P::Codex, R"({"type":"turn.started","thread_id":"t"})", std::nullopt},
      {P::OpenCode, R"({"type":"text","sessionID":"o"})", "o"},
      {P::OpenCode, R"({"type":"error","sessionID":"o"})", std::nullopt},
      {P::OpenCode, R"({"type":"wendro_result","sessionID":"o"})", std::nullopt},
      {P::OpenCode, R"({"type":"text","sessionID":7})", std::nullopt},
      {P::OpenRouter, R"({"type":"text","sessionID":"o"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = parsed(c.line);
    auto id = extract_conversation_id(c.provider, line);
    EXPECT_EQ(id ? std::optional<std::string>(*id) : std::nullopt, c.id) << c.line;
    // Live output lines are read into an arena document: the same answer from its nodes.
    auto doc = json::Document::read(c.line);
    ASSERT_TRUE(doc) << c.line;
    auto from_doc = extract_conversation_id(c.provider, doc->root());
    EXPECT_EQ(from_doc ? std::optional<std::string>(*from_doc) : std::nullopt, c.id) << c.line;
  }
}

TEST(AgentOutput, LostConversationsAndSuccessfulTurns) {
  // The phrases are found inside a longer text, even within a JSON line. The case has to match:
  // the third text is the first phrase in lower case and is not recognised.
  EXPECT_TRUE(is_lost_conversation_error("Error: No conversation found with session ID: x"));
  EXPECT_TRUE(is_lost_conversation_error(R"({"msg":"no rollout found for thread id 1"})"));
  EXPECT_FALSE(is_lost_conversation_error("no conversation found with session id: x"));
  struct Case {
    const char* line;
    bool success;
  };
  // The two line types have opposite defaults. A result line is a success unless is_error is the
  // boolean true, so the string "yes" does not spoil it, while a wendro_result line needs an
  // explicit success of true.
  const Case cases[] = {
      {R"({"type":"result"})", true},
      {R"({"type":"result","is_error":"yes"})", true},
      {R"({"type":"result","is_error":true})", false},
      {R"({"type":"wendro_result","success":true})", true},
      {R"({"type":"wendro_result"})", false},
      {R"({"type":"assistant"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(line_reports_success(c.line), c.success) << c.line;
}

TEST(AgentOutput, CompactionMergesDeltasItemsAndToolOutputs) {
  // Builds one streamed piece of a content block. The doubled braces are how fmt writes a literal
  // brace, so only the four single pairs are filled in.
  auto delta = [](const char* kind, const char* member, const char* text, int index) {
    return fmt::format(R"({{"type":"stream_event","event":{{"type":"content_block_delta","index":{},"delta":{{"type":"{}","{}":"{}"}}}}}})",
                       index, kind, member, text);
  };
  std::vector<OutputEntry> e;
  // The first two pieces share kind and block index and merge into "ab". The thinking piece has
  // the same index but another kind, and the last text has another index, so each opens its own
  // entry. The message_start event adds none, which leaves three.
  compact_output_line(e, delta("text_delta", "text", "a", 0));
  compact_output_line(e, delta("text_delta", "text", "b", 0));
  compact_output_line(e, delta("thinking_delta", "thinking", "t", 0));
  compact_output_line(e, delta("text_delta", "text", "c", 1));
  compact_output_line(e, R"({"type":"stream_event","event":{"type":"message_start"}})");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(std::get<OutputEntry::TextDelta>(e[0].v).text, "ab");
  EXPECT_TRUE(std::get<OutputEntry::TextDelta>(e[1].v).thinking);
  EXPECT_EQ(std::get<OutputEntry::TextDelta>(e[2].v).block_index, 1u);

  std::vector<OutputEntry> items;
  const std::string u1 = R"({"type":"item.updated","item":{"id":"i","text":"1"}})",
                    u2 = R"({"type":"item.updated","item":{"id":"i","text":"2"}})";
  // An update with the same item id replaces the entry before it, so u1 gives way to u2. After the
  // plain line the same id is appended instead of reaching back, so the first entry still holds u2
  // and the count is three.
  compact_output_line(items, u1);
  compact_output_line(items, u2);
  compact_output_line(items, "plain");
  compact_output_line(items, u1);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<OutputEntry::Item>(items[0].v).line, u2);
  EXPECT_EQ(std::get<OutputEntry::Raw>(items[1].v).line, "plain");

  std::vector<OutputEntry> tools;
  const std::string t1 = R"({"type":"wendro_tool_output","tool_use_id":"x","n":1})",
                    t2 = R"({"type":"wendro_tool_output","tool_use_id":"x","n":2})";
  // Tool outputs behave differently from items: the newer one replaces the older even with another
  // line between them, and it takes its place at the end. From t1, between, t2 there remain two
  // entries, with t2 second.
  compact_output_line(tools, t1);
  compact_output_line(tools, "between");
  compact_output_line(tools, t2);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(std::get<OutputEntry::ToolOutput>(tools[1].v).line, t2);
}

TEST(AgentFailureTest, TurnFailuresAreReadAndSorted) {
  using P = AgentProvider;
  using K = AgentFailureKind;
  struct Case {
    P provider;
    const char* line;
    std::optional<std::string> message;
    // The default lets cases without a recognisable cause leave the kind out. For a line that is
    // no failure it is not compared.
    K kind = K::unknown;
  };
  // The text decides before the HTTP status: "Prompt is too long" with status 429 is a context
  // failure, not a rate limit. In the same way an error text in wendro_result turns a crash into
  // auth_required. Lines without usable text fall back to a sentence for the provider or the exit
  // code, and an interrupted or aborted turn is no failure.
  const Case cases[] = {
      {P::Claude, R"({"type":"result","is_error":true,"errors":["one",2,"","two"]})", "one\n\ntwo", K::unknown},
      {P::Claude, R"({"type":"result","is_error":true,"errors":["  "]})", "Claude ended the reply with an error"},
      {P::Claude, R"({"type":"result","is_error":true,"terminal_reason":"aborted_streaming"})", std::nullopt},
      {P::Claude, R"({"type":"result","is_error":true,"result":"Prompt is too long","api_error_status":429})",
       "Prompt is too long", K::context_too_long},
      {P::Claude, R"({"type":"assistant","error":"x","message":{"content":[{"text":"API Error: Overloaded"}]}})",
       "API Error: Overloaded", K::overloaded},
      {P::Claude, R"({"type":"assistant","message":{"content":[{"text":"hi"}]}})", std::nullopt},
      {P::Codex, R"({"type":"error","error":{"message":"  stream disconnected: connection reset  "}})",
       "stream disconnected: connection reset", K::network},
      {P::Codex, R"({"type":"turn.failed"})", "Codex reported a failed turn"},
      {P::OpenCode, R"({"type":"error","interrupted":true})", std::nullopt},
      {P::OpenCode, R"({"type":"error","interrupted":false})", "the agent reported an error"},
      {P::OpenRouter, R"({"type":"error","error":{"status":401,"message":"nope"}})", "nope", K::auth_required},
      {P::Codex, R"({"type":"wendro_result","success":false,"exit_code":-1})", "the agent process exited with code -1",
       K::crashed},
      {P::Claude, R"({"type":"wendro_result","success":false})", "the agent process exited without a reply", K::crashed},
      {P::Claude, R"({"type":"wendro_result","success":false,"error":"Invalid API key"})", "Invalid API key",
       K::auth_required},
      {P::Codex, R"({"type":"wendro_result","success":true})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = classify_turn_failure(c.provider, parsed(c.line));
    // This has to stop the test on a mismatch, because the lines below read both optionals. When
    // both are empty there is nothing further to compare.
    ASSERT_EQ(f.has_value(), c.message.has_value()) << c.line;
    if (!f) continue;
    EXPECT_EQ(f->message, *c.message) << c.line;
    EXPECT_EQ(failure_kind(*f), c.kind) << c.line;
  }
  // The kind is read from the wording of the spawn error, so a change to that message would also
  // change how it is sorted.
  EXPECT_EQ(classify_spawn_failure("failed to spawn claude CLI (x)"), K::cli_missing);
  EXPECT_EQ(classify_spawn_failure("permission denied"), K::unknown);
}

TEST(AgentFailureTest, RecoveryIsChosenOncePerAttemptWithinItsLimits) {
  using P = AgentProvider;
  // A fixed time makes the computed waits exact and independent of the machine's clock.
  const std::int64_t now_ms = 1'700'000'000'000;
  // The reset time in the line is in seconds while the clock is in milliseconds, hence the
  // division. An argument of -10 gives a reset ten seconds in the past.
  const auto usage = [&](std::int64_t reset_in_s) {
    return parsed(fmt::format(R"({{"type":"result","is_error":true,"result":"usage limit reached",)"
                              R"("rate_limit_info":{{"status":"rejected","resetsAt":{}}}}})",
                              now_ms / 1000 + reset_in_s));
  };
  TurnRecoveryState s;
  auto line = usage(-10);
  // The line's reset time is noted in the state before the decision is asked for, and the decision
  // uses the same state.
  note_rate_limit_reset(s, line);
  auto f = decide_turn_recovery(s, P::Claude, line, now_ms);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->recovery, AgentRecovery::wait_for_reset);
  // The reset already lies ten seconds back, yet the wait is a full minute, so a stale or slightly
  // wrong reset time does not lead to an immediate retry.
  EXPECT_EQ(f->retry_in_ms, 60'000u);
  // A second failure line in the same attempt is marked as an echo and gets no recovery of its
  // own. Without this, one failed turn reported on two lines could be recovered twice.
  auto echo = decide_turn_recovery(s, P::Claude, parsed(R"({"type":"result","is_error":true,"result":"overloaded"})"), now_ms);
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->echo);
  EXPECT_FALSE(echo->recovery);

  TurnRecoveryState far;
  // A reset six hours ahead is too far to wait for, so the failure is reported with no recovery.
  auto six_hours = usage(6 * 3600);
  note_rate_limit_reset(far, six_hours);
  EXPECT_FALSE(decide_turn_recovery(far, P::Claude, six_hours, now_ms)->recovery);

  const auto overloaded = parsed(R"({"type":"error","message":"Overloaded"})");
  TurnRecoveryState t;
  for (std::uint64_t expected : {10'000u, 30'000u}) {
    // Clearing the flag stands for the start of a new attempt; with it left set, the next failure
    // would be taken as an echo. The retry count in the state is kept, so the waits grow from 10
    // to 30 seconds and the third failure gets no retry.
    t.failure_seen = false;
    auto r = decide_turn_recovery(t, P::Codex, overloaded, now_ms);
    EXPECT_EQ(r->recovery, AgentRecovery::retry);
    EXPECT_EQ(r->retry_in_ms, expected);
  }
  t.failure_seen = false;
  EXPECT_FALSE(decide_turn_recovery(t, P::Codex, overloaded, now_ms)->recovery);
  // With transient retries disabled even the first overload is left without a recovery, though its
  // state is otherwise fresh.
  TurnRecoveryState disabled{.transient_retries_disabled = true};
  EXPECT_FALSE(decide_turn_recovery(disabled, P::Codex, overloaded, now_ms)->recovery);

  TurnRecoveryState old;
  auto outdated = decide_turn_recovery(old, P::Claude, parsed(R"({"type":"result","is_error":true,"result":"requires a newer version"})"),
                                       now_ms);
  EXPECT_EQ(outdated->recovery, AgentRecovery::update_cli);
  // The decision itself records that an update was tried, so the state can tell a first attempt
  // from a later one.
  EXPECT_TRUE(old.cli_update_tried);
}

TEST(AgentFailureTest, AuthenticationDetails) {
  struct Case {
    const char* line;
    std::optional<std::string> detail;
  };
  // Text from the line is preferred and trimmed. When there is none, the 401 status or the
  // assistant's error code gives a general sentence, and a line that is not about credentials or
  // is not JSON gives nothing.
  const Case cases[] = {
      {R"({"type":"stderr","data":"  Invalid API key · Please run /login  "})", "Invalid API key · Please run /login"},
      {R"({"type":"stderr","data":"all good"})", std::nullopt},
      {R"({"type":"error","error":{"message":"OpenRouter HTTP 401"}})", "OpenRouter HTTP 401"},
      {R"({"type":"result","api_error_status":401,"result":"Token expired"})", "Token expired"},
      {R"({"type":"result","api_error_status":401})", "provider rejected the request (HTTP 401)"},
      {R"({"type":"assistant","error":"authentication_failed"})", "provider rejected the credentials"},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_failure_message(c.line), c.detail) << c.line;
}

TEST(FailureTexts, ErrorsArrayAndErrorMessage) {
  // Numbers and empty strings are skipped and the rest is joined with a blank line, so [1, "a",
  // "", "b"] becomes a and b with an empty line between. If only blanks remain, or errors is not
  // an array, there is no text at all rather than an empty one.
  EXPECT_EQ(failure_text_from_errors_array(parsed(R"({"errors":[1,"a","","b"]})")), "a\n\nb");
  EXPECT_EQ(failure_text_from_errors_array(parsed(R"({"errors":[" ","\n"]})")), std::nullopt);
  EXPECT_EQ(failure_text_from_errors_array(parsed(R"({"errors":"a"})")), std::nullopt);
  EXPECT_EQ(failure_text_from_error_message(parsed(R"({"error":{"message":"  words here  "}})")), "words here");
  // Only an error object with a message counts here; a plain string under error is left to other
  // readers.
  EXPECT_EQ(failure_text_from_error_message(parsed(R"({"error":"flat"})")), std::nullopt);
}

// The daemon tracks live lines read into an arena document; every entry must be what the
// line's tree gives, the copied input and suggestions included.
TEST(Permissions, DocumentLinesTrackAsTheirTrees) {
  // The first line mixes an escaped newline, whole, negative and fractional numbers, true and
  // null, so that copying the input is tried on each of them. The others cover a request cancelled
  // later, a subtype that is not tracked, and suggestions that are no list, which do not stop r4
  // from being tracked.
  const char* const lines[] = {
      R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_use_id":"u1",)"
      R"("tool_name":"Write","input":{"file_path":"/a\nb","n":[1,-2,3.5,true,null]},)"
      R"("permission_suggestions":[{"destination":"session","rules":["x"]}],"decision_reason":"asked"}})",
      R"({"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool","tool_use_id":"u2"}})",
      R"({"type":"control_request","request_id":"r3","request":{"subtype":"other","tool_use_id":"u3"}})",
      R"({"type":"control_request","request_id":"r4","request":{"subtype":"can_use_tool","tool_use_id":"u4",)"
      R"("permission_suggestions":{"not":"a list"}}})",
      R"({"type":"control_cancel_request","request_id":"r2"})",
  };
  PendingPermissions from_tree, from_doc;
  for (const char* line : lines) {
    track_permission_request(from_tree, parsed(line));
    // The document ends with each pass of the loop, while the entries are compared after it. The
    // registry must therefore own copies of what it keeps and not refer to nodes of the arena.
    auto doc = json::Document::read(line);
    ASSERT_TRUE(doc) << line;
    track_permission_request(from_doc, doc->root());
  }
  ASSERT_EQ(from_tree.ids(), (std::vector<std::string>{"r1", "r4"}));
  ASSERT_EQ(from_doc.ids(), from_tree.ids());
  for (const std::string& id : from_tree.ids()) {
    // Taking an entry removes it from its registry, so both sides are emptied in step, one id at a
    // time.
    auto a = from_tree.take(id);
    auto b = from_doc.take(id);
    ASSERT_TRUE(a && b) << id;
    EXPECT_EQ(a->tool_use_id, b->tool_use_id);
    EXPECT_EQ(a->tool_name, b->tool_name);
    EXPECT_EQ(a->input, b->input);
    EXPECT_EQ(a->permission_suggestions, b->permission_suggestions);
    EXPECT_EQ(a->decision_reason, b->decision_reason);
  }
}

TEST(Permissions, PromptsAreTrackedAndAnswered) {
  PendingPermissions registry;
  track_permission_request(registry, parsed(R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool",)"
                                            R"("tool_use_id":"u1","tool_name":"mcp__x__y"}})"));
  // This request has no tool_use_id, which an answer would have to repeat, so it is not tracked.
  // Cancelling an unknown id after it changes nothing, and only r1 is left.
  track_permission_request(registry, parsed(R"({"type":"control_request","request_id":"r2","request":{"subtype":"can_use_tool"}})"));
  track_permission_request(registry, parsed(R"({"type":"control_cancel_request","request_id":"nope"})"));
  ASSERT_EQ(registry.ids(), std::vector<std::string>{"r1"});
  auto entry = registry.take("r1");
  ASSERT_TRUE(entry);
  // The request had no input, so updatedInput is an empty object and is not left out. The
  // canonical form has a fixed key order, which makes comparing the whole text possible.
  EXPECT_EQ(json::to_canonical(build_permission_allow("r1", *entry, std::nullopt, false)),
            R"({"response":{"request_id":"r1","response":{"behavior":"allow","toolUseID":"u1","updatedInput":{}},)"
            R"("subtype":"success"},"type":"control_response"})");
  // With remember set, a rule is added even though the request brought no suggestions, so one has
  // to be built from the tool itself.
  EXPECT_NE(json::to_canonical(build_permission_allow("r1", *entry, std::nullopt, true)).find(R"("type":"addRules")"),
            std::string::npos);
  EXPECT_EQ(json::to_canonical(build_permission_deny("r1", *entry, "no")),
            R"({"response":{"request_id":"r1","response":{"behavior":"deny","message":"no","toolUseID":"u1"},)"
            R"("subtype":"success"},"type":"control_response"})");

  struct Case {
    const char* suggestion;
    bool remember;
    const char* destination;
  };
  // A remembered choice must outlast the session, so a session or missing destination becomes
  // localSettings, while userSettings is kept. Without remember the destination is session
  // whatever the suggestion said.
  const Case cases[] = {{R"({"destination":"session"})", true, "localSettings"},
                        {R"({"destination":"userSettings"})", true, "userSettings"},
                        {R"({})", true, "localSettings"},
                        {R"({"destination":"userSettings"})", false, "session"}};
  for (const auto& c : cases) {
    auto out = normalize_permission_suggestion(parsed(c.suggestion), c.remember);
    EXPECT_EQ(json::to_canonical(out), fmt::format(R"({{"destination":"{}"}})", c.destination)) << c.suggestion;
  }

  PendingPermission ask{.tool_use_id = "u", .tool_name = "AskUserQuestion",
                        .input = parsed(R"({"questions":[{"question":"A?"},{"question":"B?"}]})")};
  // Answers are keyed by the question's text. Only "A?" is answered, and the closing brace in the
  // expected text shows that no entry is made up for "B?".
  auto answered = build_permission_allow("r", ask, std::map<std::string, json::Value>{{"A?", "yes"}}, false);
  EXPECT_NE(json::to_canonical(answered).find(R"("answers":{"A?":"yes"})"), std::string::npos);
}

TEST(ShellWrapper, InnerCommands) {
  using V = std::vector<std::string>;
  // The arguments after the switch are joined with spaces into one command. A switch with nothing
  // after it gives none, and neither does /k, which is not treated like /c.
  EXPECT_EQ(cmd_inner_command(V{"/C", "claude", "--resume"}), "claude --resume");
  EXPECT_EQ(cmd_inner_command(V{"/c"}), std::nullopt);
  EXPECT_EQ(cmd_inner_command(V{"/k", "claude"}), std::nullopt);
  // The switch is looked for past other options and without regard to case, so -COMMAND after
  // -NoProfile is found.
  EXPECT_EQ(powershell_inner_command(V{"-NoProfile", "-COMMAND", "codex", "exec"}), "codex exec");
  EXPECT_EQ(powershell_inner_command(V{"-NoProfile", "-File"}), std::nullopt);
}

TEST(AgentCliVersion, VersionsAreReadFromOutput) {
  struct Case {
    const char* output;
    std::optional<CliVersion> version;
  };
  // Three parts are needed, so "1.2" gives nothing, while a fourth part is ignored. A part with 21
  // digits does not fit a 64-bit number; that candidate is dropped and the search goes on to
  // 4.5.6. The last case puts a no-break space before the digits.
  const Case cases[] = {
      {"2.0.14 (Claude Code)", CliVersion{2, 0, 14}},
      {"codex-cli 0.20.0", CliVersion{0, 20, 0}},
      {"tool v1.4.2-beta.1", CliVersion{1, 4, 2}},
      {"opencode (1.2.3)", CliVersion{1, 2, 3}},
      {"1.2", std::nullopt},
      {"1.2.3.4", CliVersion{1, 2, 3}},
      {"123456789012345678901.0.0 4.5.6", CliVersion{4, 5, 6}},
      {"name\u00a02.3.4", CliVersion{2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cli_version_output(c.output), c.version) << c.output;
  // Either sign is enough: the words in any case, even with exit code 0, or exit code 127 with
  // unrelated output.
  EXPECT_TRUE(is_command_not_found(0, "sh: claude: NOT FOUND"));
  EXPECT_TRUE(is_command_not_found(127, "ok"));
  EXPECT_FALSE(is_command_not_found(1, "failed"));
  // A version is stale only when both are known and the installed one is older. 1.1.9 is older
  // than 1.2.0 because the second part decides before the third, and equal versions or an unknown
  // latest give nothing.
  EXPECT_EQ(stale_installed_version({.latest = CliVersion{1, 2, 0}, .installed = CliVersion{1, 1, 9}}), (CliVersion{1, 1, 9}));
  EXPECT_EQ(stale_installed_version({.latest = CliVersion{1, 2, 0}, .installed = CliVersion{1, 2, 0}}), std::nullopt);
  EXPECT_EQ(stale_installed_version({.installed = CliVersion{1, 2, 0}}), std::nullopt);
  EXPECT_NE(update_no_effect_text("claude", {2, 0, 1}).find("`claude --version` still reports 2.0.1."), std::string::npos);
}

TEST(AgentCliVersion, UpdateStatesChangeOnlyExistingEntries) {
  auto& table = agent_cli_version_table();
  {
    // The table is shared beyond this test, so it is emptied under its lock first. The block ends
    // the lock before the functions below work on the same table.
    std::lock_guard lock(table.mutex);
    table.entries.clear();
    table.entries[1] = AgentCliEntry{};
  }
  // Only index 1 has an entry. Neither this call nor the next may create one for 0 or 2, or the
  // list below would be longer.
  mark_agent_clis_updating({0, 1});
  set_agent_cli_update_state(2, std::string("done"));
  // The callback gets a null entry for a known program without one and returns nothing, which
  // leaves it out of the list. Only the Codex entry remains, and its suffix shows that the update
  // state was set.
  auto listed = list_agent_cli_statuses<std::string>([](const KnownAgentCli& cli, const AgentCliEntry* e) -> std::optional<std::string> {
    if (!e) return std::nullopt;
    return std::string(cli.display_name) + (std::holds_alternative<CliUpdating>(e->update) ? " updating" : "");
  });
  EXPECT_EQ(listed, std::vector<std::string>{"Codex CLI updating"});
}

}  // namespace
}  // namespace wendro::daemon::session
