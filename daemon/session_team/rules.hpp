#pragma once
// The rules of session teams that need nothing but the records: which agents can be headless
// members, the team tool server's arguments, the worker environment, the worker cap and index,
// permission narrowing, message framing, the member a request is routed through, context usage,
// worker branch names, time-outs and the refusal texts shared by several requests.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session/info.hpp"
#include "protocol/team/team.hpp"
#include "protocol/team/team_member.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

inline constexpr std::size_t kWorkerCap = 5;
inline constexpr std::chrono::milliseconds kDefaultWait{60000};
inline constexpr std::chrono::milliseconds kLongestWait{3600000};
inline constexpr std::uint64_t kLeaderRefreshDelayMs = 5000;

// The agent kinds that run without a terminal, in this order.
enum class HeadlessAgentKind : std::uint8_t { Claude, Codex, OpenCode, OpenRouter };

std::optional<HeadlessAgentKind> headless_agent_kind(const TeamAgent& agent);
// "claude", "codex", "opencode", "openrouter", "copilot", "llama", "custom".
std::string_view agent_kind_name(const TeamAgent& agent);
std::string_view headless_kind_name(HeadlessAgentKind kind);
AgentProvider provider_of(HeadlessAgentKind kind);
// The agent's model; none for a custom agent.
std::optional<std::string> agent_model(const TeamAgent& agent);
// Sets the model of a built-in agent; a custom agent is left as it is.
void set_agent_model(TeamAgent& agent, std::string model);

// The team tools, in the order the agents are told them.
const std::vector<std::string_view>& team_tool_names();
// Backslashes doubled, quotes escaped, the whole in double quotes.
std::string quote_toml_string(std::string_view text);
// The arguments that register `wendro team mcp` (at `cli`) with the agent program.
std::vector<std::string> team_tool_server_args(HeadlessAgentKind kind, const std::string& cli);
// The last white-space separated word of a `--version` output; none when it holds none.
std::optional<std::string> last_word(std::string_view text);

// ZAPH_WORKER_INDEX, ZAPH_WORKER_DB_NAME, ZAPH_WORKER_PORT_BASE, ZAPH_WORKER_PORT_COUNT and,
// when there is a branch, ZAPH_WORKER_BRANCH.
std::map<std::string, std::string> worker_env(const Uuid& team_id, std::uint32_t index,
                                              const std::optional<std::string>& branch);
inline constexpr auto& team_worker_env = worker_env;

// Workers without a recorded result: they hold a place under the cap.
std::size_t count_active_workers(const Team& team);
// The smallest index no unfinished worker holds.
std::uint32_t next_worker_index(const Team& team);
// The team's mode, narrowed (never widened) by a requested one.
TeamPermissionMode narrow_permission(TeamPermissionMode team, const std::optional<TeamPermissionMode>& requested);

// The member a team request goes through: the preferred one when given and not nil, else the
// leader, else the first worker.
std::optional<Uuid> team_reference_session(const Team& team, const std::optional<Uuid>& preferred);
// The recipients of a message: the one addressed, or every member but the sender.
std::vector<Uuid> message_recipients(const Team& team, const Uuid& from, const std::optional<Uuid>& to);
// "[Wendro team \"<name>\" - message from <label>]\n<payload>".
std::string framed_team_message(std::string_view team_name, std::string_view label, std::string_view payload);
// "the team leader", "the operator" (no session here), "teammate \"<name>\"" or "teammate <id>".
std::string sender_label(const Team& team, const Uuid& from, bool sender_is_local,
                         const std::optional<std::string>& sender_name);
// The prompt a leader gets after its conversation was reset.
std::string leader_refresh_prompt(std::string_view team_name, const std::optional<std::string>& carryover);

// A member's usage counters as a session reports them.
struct UsageCounters {
  std::uint64_t context_tokens = 0, total_input_tokens = 0, total_output_tokens = 0, turns = 0;
  std::optional<std::uint32_t> context_window;
  HeadlessAgentKind kind = HeadlessAgentKind::Claude;
};
std::optional<MemberUsage> context_usage(const std::optional<UsageCounters>& counters,
                                         const std::optional<std::string>& model);

// "wendro/team-<8>/worker-<8>".
std::string worker_branch_name(const Uuid& team_id, const Uuid& worker_id);
// "wendro/team-" or "zaph/team-", 8 hex digits, "/worker-", 8 hex digits.
bool is_worker_branch(std::string_view name);

// `timeout_ms` as a wait: absent 60 s, at most an hour.
std::chrono::milliseconds wait_limit(const std::optional<std::uint64_t>& timeout_ms);
// A stop-hook report never claims success: true becomes none.
std::optional<bool> recorded_success(WorkerReportSource via, const std::optional<bool>& success);

std::string missing_run_as_user_message(std::string_view role, std::string_view user, std::string_view host);
std::string team_coordination_unavailable(std::string_view failure);
std::string no_headless_backend_text(const TeamAgent& agent, std::string_view role);
std::string team_not_found(const Uuid& team_id);
// The outermost text of an error, which refusals show.
std::string outermost(const Error& error);

// One member session the restart ended that is started again with its team's wiring.
struct Revival {
  SessionInfo session;
  Team team;
  bool leader = false;
};
// SDK sessions of active teams: a led team's leader and the workers without a result.
std::vector<Revival> team_sessions_to_revive(const std::map<Uuid, Team>& teams, const std::vector<SessionInfo>& sessions);
inline constexpr auto& select_team_revivals = team_sessions_to_revive;

}  // namespace wendro::daemon::session_team
