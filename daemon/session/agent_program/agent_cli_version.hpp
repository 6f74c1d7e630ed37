#pragma once
// The agent programs the daemon keeps up to date: the table of known programs, the
// process-wide version table (installed and latest versions, update state), the version read
// out of a program's `--version` output, the recognition of a missing program, and the check
// that an update changed nothing.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wendro::daemon::session {

struct CliVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const CliVersion&) const = default;
  std::string text() const;  // "{major}.{minor}.{patch}"
};

struct KnownAgentCli {
  std::uint8_t kind;
  std::string_view display_name, package, dist_tag;
};
inline constexpr KnownAgentCli kKnownAgentClis[] = {
    {0, "Claude Code CLI", "@anthropic-ai/claude-code", "stable"},
    {1, "Codex CLI", "@openai/codex", "latest"},
    {2, "OpenCode CLI", "opencode-ai", "latest"},
};

struct CliUpdateIdle {
  bool operator==(const CliUpdateIdle&) const = default;
};
struct CliUpdating {
  bool operator==(const CliUpdating&) const = default;
};
// Idle, updating, or the text the last update run left.
using CliUpdateState = std::variant<CliUpdateIdle, CliUpdating, std::string>;

struct AgentCliEntry {
  std::optional<CliVersion> latest;
  std::optional<CliVersion> installed;  // none: not installed, or `installed_error`
  CliUpdateState update = CliUpdateIdle{};
  std::optional<std::string> installed_error, latest_error;  // why the last reading failed
  std::optional<std::chrono::steady_clock::time_point> installed_checked_at, latest_checked_at;
  std::optional<std::chrono::steady_clock::time_point> update_tried_at;  // the last update run's start
};

// The process-wide table by kind, behind one mutex (created on first use).
struct AgentCliVersionTable {
  std::mutex mutex;
  std::map<std::uint8_t, AgentCliEntry> entries;
};
AgentCliVersionTable& agent_cli_version_table();

// Replaces the kind's update state; a kind without an entry is left without one.
void set_agent_cli_update_state(std::uint8_t kind, CliUpdateState state);
void mark_agent_clis_updating(const std::vector<std::uint8_t>& kinds);
// The records `status_of` makes of each known program and its entry, in table order, under the
// table's lock (one consistent picture); a program it makes none for is left out.
template <class Status>
std::vector<Status> list_agent_cli_statuses(
    const std::function<std::optional<Status>(const KnownAgentCli&, const AgentCliEntry*)>& status_of) {
  auto& table = agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  std::vector<Status> out;
  for (const auto& cli : kKnownAgentClis) {
    auto it = table.entries.find(cli.kind);
    if (auto s = status_of(cli, it == table.entries.end() ? nullptr : &it->second)) out.push_back(std::move(*s));
  }
  return out;
}

// The first token of the output that reads as major.minor.patch (a leading "v" and a "-" or
// "+" suffix ignored; tokens cut at white space, ",", "(" and ")").
std::optional<CliVersion> parse_cli_version_output(std::string_view output);
// Exit code 127, or an output that says so ("not found", "not recognized", "no such file",
// "cannot find the file", any letter case).
bool is_command_not_found(std::optional<int> exit_code, std::string_view output);
// The installed version when it is known to be older than the latest one.
std::optional<CliVersion> stale_installed_version(const AgentCliEntry& entry);
std::string update_no_effect_text(std::string_view program, const CliVersion& version);

}  // namespace wendro::daemon::session
