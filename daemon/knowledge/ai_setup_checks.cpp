/*
 * Builds two lines of the AI set-up report from facts the caller has gathered. `member_os_users`
 * tells which OS users to look at and which account each should use; the caller pairs that with
 * the logins found, and `member_claude_logins_check` judges them together.
 */
#include "daemon/knowledge/ai_setup_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace {
constexpr std::string_view kApiKey = "API key";

// A key names no account, so it is treated like no login and takes no part in the comparisons.
bool signed_in(const std::optional<std::string>& identity) { return identity && *identity != kApiKey; }
}  // namespace

AiSetupCheck memory_sync_check(AiSetupCheckState state, std::optional<std::string> detail) {
  return AiSetupCheck{"memory", "Agent memory sync", state, std::move(detail)};
}

std::map<std::string, std::optional<std::string>> member_os_users(const std::vector<config::ClusterMember>& members,
                                                                  std::string_view key) {
  std::map<std::string, std::optional<std::string>> users;
  for (const auto& member : members) {
    auto it = member.os_users.find(std::string(key));
    if (it == member.os_users.end()) continue;
    for (const auto& name : it->second) {
      // The lookup creates the entry, so a user without an expected account is still listed. The
      // first account found stays; later members do not replace it.
      auto& expected = users[name];
      if (!expected && member.claude_account) expected = member.claude_account;
    }
  }
  return users;
}

bool login_matches_account(std::string_view expected, const MemberLogin& login) {
  if (!login.identity || *login.identity == kApiKey) return false;
  if (text::iequals_ascii(expected, *login.identity)) return true;
  return login.second_identity && text::iequals_ascii(expected, text::trim_unicode_space(*login.second_identity));
}

AiSetupCheck member_claude_logins_check(const std::vector<MemberLogin>& logins,
                                        const std::optional<std::string>& own_login) {
  std::vector<std::string> findings;
  std::map<std::string, std::vector<std::string>> users_by_login;  // ascending lower-case identity
  for (const auto& login : logins) {
    if (!signed_in(login.identity)) continue;
    // Lower case makes "Team" and "team" one login, so two users signed in with those spellings
    // are reported as sharing.
    users_by_login[text::ascii_lower(*login.identity)].push_back(login.os_user);
    if (login.expected_account && !login_matches_account(*login.expected_account, login))
      findings.push_back(fmt::format("{} is signed in as {} but its member must use {}", login.os_user,
                                     *login.identity, *login.expected_account));
  }
  for (const auto& [identity, users] : users_by_login)
    if (users.size() > 1)
      findings.push_back(fmt::format("{} share one Claude login ({}); each person needs their own",
                                     fmt::join(users, ", "), identity));
  // Judged apart from the members: this login is a finding even when no member uses it.
  if (signed_in(own_login))
    findings.push_back(fmt::format("the daemon's own account is signed in to Claude as {}; work that runs as it would "
                                   "bill that subscription, so sign it out or keep members off it",
                                   *own_login));
  AiSetupCheck check{"member_claude_logins", "Member Claude logins", AiSetupCheckState::Ok,
                     "Every member OS user has its own Claude login"};
  // One finding is enough for an error, and all of them are joined into the detail.
  if (!findings.empty()) {
    check.state = AiSetupCheckState::Error;
    check.detail = fmt::format("{}", fmt::join(findings, ". "));
  }
  return check;
}

}  // namespace wendro::knowledge
