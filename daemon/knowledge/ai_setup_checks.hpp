#pragma once
// Lines of the AI set-up report that the knowledge requests assemble: the agent memory sync and
// the check that every member's OS user has a Claude login of its own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/cluster.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::knowledge {

// The "memory" line with the state and summary the caller worked out.
AiSetupCheck memory_sync_check(AiSetupCheckState state, std::optional<std::string> detail);

// What was found for one member OS user.
struct MemberLogin {
  std::string os_user;
  std::optional<std::string> identity;         // the Claude login of that OS user ("API key" for a key)
  std::optional<std::string> second_identity;  // another name of that login, such as its account name
  std::optional<std::string> expected_account;
};

// The OS users the members name on the node `key`, each with the Claude account the first member
// naming it (with one) expects it to use.
std::map<std::string, std::optional<std::string>> member_os_users(const std::vector<config::ClusterMember>& members,
                                                                  std::string_view key);

// An API key never matches; otherwise the expected account is the login's identity or, trimmed,
// its second identity, without regard to ASCII letter case.
bool login_matches_account(std::string_view expected, const MemberLogin& login);

// "error" with every finding (a login of another account than expected, one login shared by
// several OS users, the daemon's own account signed in), else "ok".
AiSetupCheck member_claude_logins_check(const std::vector<MemberLogin>& logins,
                                        const std::optional<std::string>& own_login);

}  // namespace wendro::knowledge
