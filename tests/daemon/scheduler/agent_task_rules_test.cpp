// Agent task rules as tables: which specs this node runs, and the verdict on a finished turn
// for each provider's way of ending it.

#include <gtest/gtest.h>

#include "daemon/scheduler/runs/agent_task_rules.hpp"

namespace wendro::daemon::scheduler {
namespace {

TEST(SchedulerAgentTasks, SpecChecks) {
  // Sets just the provider and the prompt; the other fields of the spec keep their defaults.
  auto spec = [](AgentProvider p, std::string prompt) { return AgentTaskSpec{.provider = p, .prompt = std::move(prompt)}; };
  struct Case {
    const char* what;
    // Passed as the first argument of the check: whether agent tasks are turned on at this node.
    bool flag;
    AgentTaskSpec spec;
    // The exact refusal text, or nullopt where the spec must be accepted.
    std::optional<std::string> error;
  };
  // Each refused row breaks one rule alone, so the table does not fix which error comes first when
  // several apply. The limit is inclusive and counted in bytes: 64 * 1024 = 65536 characters of
  // 'x' pass and 65537 are refused. A prompt of only spaces, tabs and newlines counts as blank.
  const Case cases[] = {
      {"flag off", false, spec(AgentProvider::Claude, "go"), "Agent tasks are off. Turn on tasks.agent_executor in Settings > Labs."},
      {"openrouter", true, spec(AgentProvider::OpenRouter, "go"), "an agent task runs Claude Code, Codex or OpenCode"},
      {"blank prompt", true, spec(AgentProvider::Codex, " \n\t "), "an agent task needs a prompt"},
      {"64 KiB prompt", true, spec(AgentProvider::Claude, std::string(65536, 'x')), std::nullopt},
      {"one byte more", true, spec(AgentProvider::Claude, std::string(65537, 'x')), "an agent task's prompt is limited to 64 KiB"},
      {"opencode", true, spec(AgentProvider::OpenCode, "go"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_agent_task_spec(c.flag, c.spec);
    if (c.error) {
      // Must stop the test here, since the next line reads the error, which a successful result
      // does not have.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().message(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(checked) << c.what;
    }
  }
  // The time text is always appended: a task without a title gets "Agent task" in front of it, a
  // titled one its own title.
  EXPECT_EQ(agent_task_title(std::nullopt, "2026-03-10 09:15"), "Agent task 2026-03-10 09:15");
  EXPECT_EQ(agent_task_title(std::string("nightly"), "2026-03-10 09:15"), "nightly 2026-03-10 09:15");
}

TEST(SchedulerAgentTasks, TurnVerdicts) {
  // Marks where a turn begins. The verdict looks only at what follows the newest of these lines,
  // so in the row with an "old" failed result before it, that failure is ignored and the later
  // reply gives {false, "all done"}.
  const std::string user = R"({"type":"wendro_user","text":"go"})";
  // A reply as Claude streams it, with the text inside a content array; Codex and OpenCode rows
  // below carry theirs in other shapes.
  const std::string claude_text = R"({"type":"assistant","message":{"content":[{"type":"text","text":"all done"}]}})";
  struct Case {
    const char* what;
    AgentProvider provider;
    std::vector<std::string> lines;
    // Whether the turn failed, then the text to show for it. A turn that ended well but said
    // nothing is {false, nullopt}, which differs from an empty text.
    TurnOutcome outcome;
  };
  // In the recovery row the last line is a recorded failure with "recovery" set, so it is passed
  // over and the failed result before it decides: {true, "first"}. A failed result with no text of
  // its own gets the general sentence. Unreadable lines such as "{" are skipped without spoiling
  // the rest of the turn.
  const Case cases[] = {
      {"claude reply", AgentProvider::Claude, {user, claude_text, R"({"type":"result","is_error":false,"result":"all done"})"},
       {false, "all done"}},
      {"claude failed result", AgentProvider::Claude, {user, R"({"type":"result","is_error":true,"result":"boom"})"},
       {true, "boom"}},
      {"failed result without text", AgentProvider::Claude, {user, R"({"type":"result","is_error":true})"},
       {true, "The agent's turn failed."}},
      {"recorded failure", AgentProvider::Claude, {user, R"({"wendro_failure":{"kind":"crash","detail":"it stopped"}})"},
       {true, "it stopped"}},
      {"failure with a recovery does not count, an older failed result does", AgentProvider::Claude,
       {user, R"({"type":"result","is_error":true,"result":"first"})",
        R"({"wendro_failure":{"kind":"overloaded","detail":"x","recovery":"retry"}})"},
       {true, "first"}},
      {"a failure before the newest user turn does not count", AgentProvider::Claude,
       {R"({"type":"result","is_error":true,"result":"old"})", user, claude_text}, {false, "all done"}},
      {"codex turn.failed", AgentProvider::Codex, {user, R"({"error":{"message":"rate limited"},"type":"turn.failed"})"},
       {true, "rate limited"}},
      {"codex reply", AgentProvider::Codex, {user, R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})"},
       {false, "ok"}},
      {"opencode failed", AgentProvider::OpenCode, {user, R"({"error":"no model","success":false,"type":"wendro_result"})"},
       {true, "no model"}},
      {"opencode reply", AgentProvider::OpenCode, {user, R"({"type":"text","part":{"text":"fine"}})"}, {false, "fine"}},
      {"lines that do not read are skipped", AgentProvider::Claude, {user, "not json", claude_text, "{"}, {false, "all done"}},
      {"nothing said", AgentProvider::Claude, {user}, {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_task_turn_outcome(c.provider, c.lines), c.outcome) << c.what;
}

}  // namespace
}  // namespace wendro::daemon::scheduler
