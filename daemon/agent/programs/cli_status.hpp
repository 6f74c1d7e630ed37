#pragma once
// What the version table says of one agent program: its status line among the set-up checks,
// whether a newer release is known, and whether its newest release is due to be looked up (or
// an update may be tried) now.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/session/agent_program/agent_cli_version.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::daemon::agent {

using AgentCliEntries = std::map<std::uint8_t, session::AgentCliEntry>;

// The program's "cli:<provider>" line; none while the program is not known to be installed.
// `entries` is the version table's map, its mutex held by the caller.
std::optional<AiSetupCheck> cli_setup_check(const AgentCliEntries& entries, const session::KnownAgentCli& cli);

// Whether the newest release known is newer than the installed version (never while an update
// runs). `entries` as above.
bool cli_update_available(const AgentCliEntries& entries, const session::KnownAgentCli& cli);

struct CliRefreshContext {
  std::vector<std::pair<AgentProvider, std::string>> accounts;  // the account agent work of a provider runs as
  std::chrono::steady_clock::time_point now;
  std::chrono::seconds lookup_every{3600};
};

struct CliRefreshChoice {
  const session::KnownAgentCli* cli = nullptr;
  std::string account;
  bool check_due = false;       // look the newest release up now
  bool update_allowed = false;  // no update tried within the last hour
};

// Whether the program is looked at now: not without an account for its provider; always when
// the table has nothing of it yet. Takes the table's mutex for the read.
std::optional<CliRefreshChoice> select_cli_for_refresh(const session::KnownAgentCli& cli, const CliRefreshContext& context);

}  // namespace wendro::daemon::agent
