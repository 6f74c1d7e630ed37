/*
 * Holds the decisions and texts that the team requests build on: who counts as active, what a
 * worker may do, who receives a message, how agents are named and started. The functions work from
 * their arguments alone, without I/O or locks, so callers that need a consistent team must pass
 * one read under its lock. Several depend on each other's formats: branch names are built and
 * recognised here, and a worker's index decides its ports and database name.
 */
#include "daemon/session_team/rules.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_team {

namespace {

// Indexed both by the position of the alternative in TeamAgent and by the value of
// HeadlessAgentKind. The order here must follow both, and the four headless kinds must stay first.
constexpr std::string_view kKindNames[] = {"claude", "codex", "opencode", "openrouter", "copilot", "llama", "custom"};

// A higher rank means fewer rights, which is what narrow_permission compares. A value outside the
// enum ranks as 0, the least strict.
int permission_rank(TeamPermissionMode mode) {
  switch (mode) {
    case TeamPermissionMode::Bypass: return 0;
    case TeamPermissionMode::AcceptEdits: return 1;
    case TeamPermissionMode::Plan: return 2;
  }
  return 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is checked before the iterators are formed: with `at` 12, the text needs at least 20
// characters.
bool hex8_at(std::string_view s, std::size_t at) {
  if (s.size() < at + 8) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 8), is_hex);
}

}  // namespace

// Goes by the position of the alternative, so reordering the variant changes the result. Kinds
// from index 4 on (copilot, llama, custom) have no headless form and give none.
std::optional<HeadlessAgentKind> headless_agent_kind(const TeamAgent& agent) {
  switch (agent.v.index()) {
    case 0: return HeadlessAgentKind::Claude;
    case 1: return HeadlessAgentKind::Codex;
    case 2: return HeadlessAgentKind::OpenCode;
    case 3: return HeadlessAgentKind::OpenRouter;
    default: return std::nullopt;
  }
}

std::string_view agent_kind_name(const TeamAgent& agent) { return kKindNames[agent.v.index()]; }

std::string_view headless_kind_name(HeadlessAgentKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

AgentProvider provider_of(HeadlessAgentKind kind) {
  switch (kind) {
    case HeadlessAgentKind::Claude: return AgentProvider::Claude;
    case HeadlessAgentKind::Codex: return AgentProvider::Codex;
    case HeadlessAgentKind::OpenCode: return AgentProvider::OpenCode;
    case HeadlessAgentKind::OpenRouter: return AgentProvider::OpenRouter;
  }
  return AgentProvider::Claude;
}

// None can mean two things: the agent is a Custom one, or no model was chosen for it.
std::optional<std::string> agent_model(const TeamAgent& agent) {
  return std::visit(
      [](const auto& choice) -> std::optional<std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(choice)>, TeamAgent::Custom>)
          return std::nullopt;
        else
          return choice.model;
      },
      agent.v);
}

// Has no effect on a Custom agent, and the caller is not told.
void set_agent_model(TeamAgent& agent, std::string model) {
  std::visit(
      [&](auto& choice) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(choice)>, TeamAgent::Custom>) choice.model = std::move(model);
      },
      agent.v);
}

// These names go into Claude's list of allowed tools below, so a tool missing here is not allowed
// there in advance.
const std::vector<std::string_view>& team_tool_names() {
  static const std::vector<std::string_view> names{
      "team_status",        "team_send", "team_broadcast", "team_assign",     "team_handoff",
      "team_wait",          "team_report_result",          "team_summary",    "team_models",
      "team_instructions",  "team_merge", "team_refresh_context", "team_inbox"};
  return names;
}

// Backslashes and quotes are escaped so that a path cannot end the string early: C:\bin becomes
// "C:\\bin", with the quotes included.
std::string quote_toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// Builds the arguments that tell an agent program how to start the team's tool server, which is
// `cli` run with "team mcp". Claude takes a JSON config and a list of allowed tools, Codex two
// config overrides; the other kinds get no arguments.
std::vector<std::string> team_tool_server_args(HeadlessAgentKind kind, const std::string& cli) {
  switch (kind) {
    case HeadlessAgentKind::Claude: {
      // Keys in alphabetical order, as the agent programs' own writers put them.
      std::string config =
          R"({"mcpServers":{"wendro-team":{"args":["team","mcp"],"command":)" + json::to_compact(json::Value(cli)) + "}}}";
      std::string allowed;
      // Gives a comma-separated list such as
      // mcp__wendro-team__team_status,mcp__wendro-team__team_send. The middle part is the server's
      // key in the config above, so the two must be renamed together.
      for (auto name : team_tool_names()) {
        if (!allowed.empty()) allowed += ",";
        allowed += "mcp__wendro-team__";
        allowed += name;
      }
      return {"--mcp-config", std::move(config), "--allowedTools", std::move(allowed)};
    }
    case HeadlessAgentKind::Codex:
      return {"-c", "mcp_servers.wendro_team.command=" + quote_toml_string(cli), "-c",
              R"(mcp_servers.wendro_team.args=["team","mcp"])"};
    case HeadlessAgentKind::OpenCode:
    case HeadlessAgentKind::OpenRouter: return {};
  }
  return {};
}

std::optional<std::string> last_word(std::string_view text) {
  // Trimmed first, because a trailing newline would otherwise leave an empty last word: "tool
  // 1.2\n" gives "1.2". Blank text gives none.
  auto trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto at = trimmed.find_last_of(" \t\r\n\f\v");
  return std::string(at == std::string_view::npos ? trimmed : trimmed.substr(at + 1));
}

// Gives each worker its own ports and database name, so that workers of one team can run the same
// project side by side. The values follow from the team id and the index alone, so the same pair
// gives the same environment again.
std::map<std::string, std::string> worker_env(const Uuid& team_id, std::uint32_t index,
                                              const std::optional<std::string>& branch) {
  const auto& bytes = team_id.bytes();
  const std::uint32_t s = (static_cast<std::uint32_t>(bytes[0]) << 8) | bytes[1];
  // The team id picks one of 100 blocks of 100 ports from 10000 up, and the index a range of 20
  // inside it. First bytes 1 and 2 give s = 258, so the block starts at 15800; index 2 then gets
  // 15840 to 15859. Indexes 0 to 4 fit into a block.
  const std::uint32_t base = 10000 + (s % 100) * 100 + index * 20;
  std::map<std::string, std::string> env;
  env.emplace("ZAPH_WORKER_INDEX", std::to_string(index));
  env.emplace("ZAPH_WORKER_DB_NAME", fmt::format("wendro_{}_w{}", team_id.to_string().substr(0, 8), index));
  env.emplace("ZAPH_WORKER_PORT_BASE", std::to_string(base));
  env.emplace("ZAPH_WORKER_PORT_COUNT", "20");
  if (branch) env.emplace("ZAPH_WORKER_BRANCH", *branch);
  return env;
}

// A worker with a stored result is no longer active, whether it succeeded or not, and so frees a
// place under the cap.
std::size_t count_active_workers(const Team& team) {
  return static_cast<std::size_t>(std::count_if(team.worker_session_ids.begin(), team.worker_session_ids.end(),
                                                [&](const Uuid& id) { return !team.worker_results.contains(id.to_string()); }));
}

// Picks the lowest index that no unfinished worker holds: with 0 and 2 held it gives 1. Finished
// workers are skipped, so their index, and with it their ports and database name, is used again.
std::uint32_t next_worker_index(const Team& team) {
  std::set<std::uint32_t> held;
  for (const auto& id : team.worker_session_ids) {
    const auto key = id.to_string();
    if (team.worker_results.contains(key)) continue;
    if (auto meta = team.worker_meta.find(key); meta != team.worker_meta.end()) held.insert(meta->second.index);
  }
  std::uint32_t index = 0;
  while (held.contains(index)) ++index;
  return index;
}

// A request can tighten the team's mode but not loosen it. In an AcceptEdits team, asking for Plan
// gives Plan, while asking for Bypass leaves AcceptEdits.
TeamPermissionMode narrow_permission(TeamPermissionMode team, const std::optional<TeamPermissionMode>& requested) {
  if (requested && permission_rank(*requested) > permission_rank(team)) return *requested;
  return team;
}

// Tries the preferred session, then the leader, then the first worker. A nil id counts as not
// given; a team with neither leader nor workers gives none.
std::optional<Uuid> team_reference_session(const Team& team, const std::optional<Uuid>& preferred) {
  if (preferred && !preferred->is_nil()) return preferred;
  if (!team.leader_session_id.is_nil()) return team.leader_session_id;
  if (!team.worker_session_ids.empty()) return team.worker_session_ids.front();
  return std::nullopt;
}

// A named recipient is returned as it is, without a check that it belongs to the team. A broadcast
// goes to the leader and all workers except the sender.
std::vector<Uuid> message_recipients(const Team& team, const Uuid& from, const std::optional<Uuid>& to) {
  if (to) return {*to};
  std::vector<Uuid> out;
  if (!team.leader_session_id.is_nil()) out.push_back(team.leader_session_id);
  out.insert(out.end(), team.worker_session_ids.begin(), team.worker_session_ids.end());
  std::erase(out, from);
  return out;
}

std::string framed_team_message(std::string_view team_name, std::string_view label, std::string_view payload) {
  return fmt::format("[Wendro team \"{}\" - message from {}]\n{}", team_name, label, payload);
}

std::string sender_label(const Team& team, const Uuid& from, bool sender_is_local,
                         const std::optional<std::string>& sender_name) {
  // Tested first, so the leader keeps this label even when its session is not local.
  if (from == team.leader_session_id) return "the team leader";
  if (!sender_is_local) return "the operator";
  if (sender_name) return fmt::format("teammate \"{}\"", *sender_name);
  return "teammate " + from.to_string();
}

std::string leader_refresh_prompt(std::string_view team_name, const std::optional<std::string>& carryover) {
  std::string note(carryover ? text::trim_unicode_space(*carryover) : std::string_view());
  // Notes made of blanks alone count as no notes, since the text was trimmed before this test.
  if (note.empty())
    note = "(none - you left no notes, so recover state from team_status, the team instructions, and ./plan.md)";
  return fmt::format(
      "[Wendro team \"{}\" - context refresh]\nYour previous conversation was discarded to free context. The team, its "
      "workers, its branches, and its standing orders are unchanged - only your own history is gone. Call team_status "
      "to re-read the roster before acting. Carryover you wrote for yourself:\n{}",
      team_name, note);
}

// Before the first turn there is nothing to show, so the result is none and not a row of zeros.
std::optional<MemberUsage> context_usage(const std::optional<UsageCounters>& counters,
                                         const std::optional<std::string>& model) {
  if (!counters || counters->turns == 0) return std::nullopt;
  MemberUsage usage{.context_tokens = counters->context_tokens,
                    .total_input_tokens = counters->total_input_tokens,
                    .total_output_tokens = counters->total_output_tokens,
                    .turns = counters->turns};
  // A window the agent reported wins over the assumed ones. For a kind with neither, window and
  // percentage stay empty while the token counts are still given.
  if (counters->context_window) {
    usage.context_window = counters->context_window;
    usage.context_window_source = ContextWindowSource::Reported;
  } else if (counters->kind == HeadlessAgentKind::Claude) {
    // The size is read from the model's name, where "[1m]" or "-1m" marks the large window; no
    // model means 200000.
    const bool million = model && (model->find("[1m]") != std::string::npos || model->find("-1m") != std::string::npos);
    usage.context_window = million ? 1000000u : 200000u;
    usage.context_window_source = ContextWindowSource::Assumed;
  } else if (counters->kind == HeadlessAgentKind::Codex) {
    usage.context_window = 272000u;
    usage.context_window_source = ContextWindowSource::Assumed;
  }
  if (usage.context_window) {
    // At least 1, so that a reported window of 0 does not divide by zero.
    const std::uint64_t window = std::max<std::uint64_t>(*usage.context_window, 1);
    const std::uint64_t tokens = counters->context_tokens;
    // Capped where the product would overflow. The percentage is limited to 100 before the cast,
    // as a larger value could wrap in 8 bits: 50000 of 200000 tokens gives 25, and 300000 gives
    // 150, stored as 100.
    const std::uint64_t scaled = tokens > UINT64_MAX / 100 ? UINT64_MAX : tokens * 100;
    usage.context_pct = static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / window, 100));
  }
  return usage;
}

// is_worker_branch must accept every name built here, so a change of this format has to be made
// there too.
std::string worker_branch_name(const Uuid& team_id, const Uuid& worker_id) {
  return fmt::format("wendro/team-{}/worker-{}", team_id.to_string().substr(0, 8), worker_id.to_string().substr(0, 8));
}

// Accepts a known prefix, 8 hex digits, "/worker-" and 8 more hex digits, with nothing after them.
// For "wendro/team-" the worker's digits start at 28 and the whole name has 36 characters.
bool is_worker_branch(std::string_view name) {
  for (std::string_view prefix : {std::string_view("wendro/team-"), std::string_view("zaph/team-")}) {
    if (!name.starts_with(prefix)) continue;
    const std::size_t team_at = prefix.size();
    constexpr std::string_view kWorker = "/worker-";
    const std::size_t worker_at = team_at + 8 + kWorker.size();
    // The first hex test also proves that the name reaches team_at + 8; substr would throw on a
    // shorter one.
    return hex8_at(name, team_at) && name.substr(team_at + 8, kWorker.size()) == kWorker && hex8_at(name, worker_at) &&
           name.size() == worker_at + 8;
  }
  return false;
}

std::chrono::milliseconds wait_limit(const std::optional<std::uint64_t>& timeout_ms) {
  if (!timeout_ms) return kDefaultWait;
  // Limited while still unsigned, because a huge request turned into signed milliseconds first
  // could become a negative wait.
  return std::chrono::milliseconds(std::min<std::uint64_t>(*timeout_ms, static_cast<std::uint64_t>(kLongestWait.count())));
}

// A success reported through StopHookFallback is stored as unknown, not as true. A failure from
// that source, and any value from another, is kept.
std::optional<bool> recorded_success(WorkerReportSource via, const std::optional<bool>& success) {
  if (via == WorkerReportSource::StopHookFallback && success == std::optional<bool>(true)) return std::nullopt;
  return success;
}

std::string missing_run_as_user_message(std::string_view role, std::string_view user, std::string_view host) {
  return fmt::format(
      "cannot start the team {}: run-as user '{}' does not exist on {}. Create the team on the node that owns this "
      "directory, pick a user that exists here (Projects > Run as), or clear default_session_user in this node's config.",
      role, user, host);
}

std::string team_coordination_unavailable(std::string_view failure) {
  return fmt::format(
      "team coordination is unavailable: {}. Wait for wendrod to finish installing the matching wendro CLI, then retry "
      "creating the team.",
      failure);
}

std::string no_headless_backend_text(const TeamAgent& agent, std::string_view role) {
  return fmt::format("provider '{}' has no headless backend yet; a team {} must run claude, codex, opencode, or openrouter",
                     agent_kind_name(agent), role);
}

// Gives the first message of the error's chain, or empty text when the chain is empty.
std::string outermost(const Error& error) {
  auto chain = error.chain();
  return chain.empty() ? std::string() : chain.front();
}

std::string team_not_found(const Uuid& team_id) { return fmt::format("team {} not found", team_id.to_string()); }

// Picks the Sdk sessions that belong to an Active team and still have a part in it: the leader,
// unless the team is headless, and workers without a result. A session whose team is not in the
// map is skipped. The result keeps the order of `sessions`.
std::vector<Revival> team_sessions_to_revive(const std::map<Uuid, Team>& teams, const std::vector<SessionInfo>& sessions) {
  std::vector<Revival> out;
  for (const auto& session : sessions) {
    if (session.mode != SessionMode::Sdk || !session.team_id) continue;
    auto found = teams.find(*session.team_id);
    if (found == teams.end() || found->second.status != TeamStatus::Active) continue;
    const Team& team = found->second;
    const bool leader = !team.headless && session.id == team.leader_session_id;
    const bool worker = std::find(team.worker_session_ids.begin(), team.worker_session_ids.end(), session.id) !=
                            team.worker_session_ids.end() &&
                        !team.worker_results.contains(session.id.to_string());
    if (leader || worker) out.push_back({session, team, leader});
  }
  return out;
}

}  // namespace wendro::daemon::session_team
