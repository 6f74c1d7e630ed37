#pragma once
// The account an agent's program is signed in with, read from the program's own login files in
// the home of the account the agent runs as: an e-mail address with the organisation or plan, the
// fact that an API key is used, or the providers a login file names. Also the check that a
// cluster member's work runs only as an OS account signed in to the member's own Claude account.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/requests.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/cluster/membership.hpp"
#include "util/json/value.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent {

inline constexpr std::uint64_t kMaxLoginFileBytes = 64ull * 1024 * 1024;

// A login file of the home folder, opened beneath it; none when it does not exist. Errors:
// "{} is larger than {} bytes", "{} is not valid JSON: {}", a read error naming the file.
// Blocking.
Result<std::optional<json::Value>> read_home_json(const std::filesystem::path& home, std::string_view relative);

// The OpenRouter API key OpenCode keeps (an "api" entry); none without one. Blocking.
Result<std::optional<std::string>> opencode_openrouter_key(const std::filesystem::path& home);

// None when the files show no login (a missing file included). Errors: a file over the limit,
// one that is not JSON. Blocking.
Result<std::optional<AgentAccount>> read_agent_account(AgentProvider provider, const std::filesystem::path& home);

// An unreadable login file is logged and answered with no account. Errors: the agent's, the
// run-as refusal, the home folder's.
boost::asio::awaitable<Result<std::optional<AgentAccount>>> handle_get_agent_account(const ServicesHandle& services,
                                                                                    const client_message::GetAgentAccount& request,
                                                                                    const platform::OsUsers& users);

// The Claude login of an OS account of this node; none for an unknown account.
boost::asio::awaitable<Result<std::optional<AgentAccount>>> read_claude_login(boost::asio::thread_pool& pool, const platform::OsUsers& users,
                                                                              std::string os_user);
// Whether a login is the expected account: never by API key; the e-mail or the organisation,
// trimmed, ASCII case aside.
bool claude_login_matches(const AgentAccount& login, std::string_view expected);
// The refusal text, none when work may start as that account.
boost::asio::awaitable<std::optional<std::string>> check_member_claude_login(boost::asio::thread_pool& pool, const platform::OsUsers& users,
                                                                             const ClusterMember& member,
                                                                             std::optional<std::string> os_user);

}  // namespace wendro::daemon::agent
