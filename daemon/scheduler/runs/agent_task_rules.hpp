#pragma once
// Rules of agent tasks that need no agent code: whether this node may run a spec, the title of a
// run's new agent, and the verdict on a finished turn read from the agent's transcript.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/task/task.hpp"
#include "util/error.hpp"

namespace wendro::daemon::scheduler {

inline constexpr std::string_view kAgentExecutorFlag = "tasks.agent_executor";
inline constexpr std::size_t kAgentTaskPromptLimit = 65536;

// The flag, the provider (never OpenRouter), a prompt that is not blank and at most 64 KiB.
Result<void> check_agent_task_spec(bool flag_on, const AgentTaskSpec& spec);

// "{name or Agent task} {local %Y-%m-%d %H:%M}".
std::string agent_task_title(const std::optional<std::string>& task_name, std::string_view local_time);

struct TurnOutcome {
  bool failed = false;
  std::optional<std::string> text;  // the failure, or the turn's last assistant text
  bool operator==(const TurnOutcome&) const = default;
};

// The newest turn (the lines after the newest daemon-written user line) read from the newest
// line back: a recorded failure without a recovery, a provider's failed end of turn (Claude's
// `result` with `is_error`, Codex's `turn.failed`, OpenCode's and OpenRouter's unsuccessful
// `wendro_result`) fails it; otherwise its last assistant text.
TurnOutcome agent_task_turn_outcome(AgentProvider provider, const std::vector<std::string>& lines);

}  // namespace wendro::daemon::scheduler
