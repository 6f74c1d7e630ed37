#pragma once
// Claude Code bills the subscription the OS account is signed in to, so work that starts as an
// OS account for a team member who must use their own Claude account is refused while that OS
// account is signed in to another one. Blocking: callers run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/cluster_section.hpp"
#include "protocol/agent/agent_workspace.hpp"
#include "util/error.hpp"

namespace wendro::daemon::agent {

// The Claude login recorded in a home folder's ".claude.json": the e-mail address with the
// organisation, or "API key"; none when it records neither (or there is no such file).
Result<std::optional<AgentAccount>> read_claude_login_in(const std::filesystem::path& home);
// The same for an OS account of this node; none for an unknown account.
Result<std::optional<AgentAccount>> read_claude_login(std::string_view os_account);

// Whether the login is the expected account: its e-mail address or organisation, ASCII case
// ignored; a login by API key never is.
bool claude_login_matches(const AgentAccount& login, std::string_view expected);

// The refusal of work as `os_account` for the member, or none. `read` reads an account's login
// (read_claude_login by default).
using ClaudeLoginReader = Result<std::optional<AgentAccount>> (*)(std::string_view);
std::optional<std::string> check_member_claude_login(const config::ClusterMember& member,
                                                     const std::optional<std::string>& os_account,
                                                     ClaudeLoginReader read = &read_claude_login);

}  // namespace wendro::daemon::agent
