#include "daemon/forge/github/account_rules.hpp"

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_owner_name(std::string_view s) {
  if (s.empty() || s.size() > 39 || s.front() == '-' || s.back() == '-' || s.find("--") != std::string_view::npos)
    return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool is_factory_user(std::string_view s) {
  if (s == "wendro-factory") return true;
  constexpr std::string_view prefix = "wendro-factory-";
  if (!s.starts_with(prefix) || s.size() > 31) return false;
  auto suffix = s.substr(prefix.size());
  if (suffix.empty() || suffix.front() == '-' || suffix.back() == '-') return false;
  for (char c : suffix)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

GithubAccountConfig normalize_github_account(GithubAccountConfig account) {
  account.name = std::string(text::trim_space(account.name));
  for (auto* list : {&account.pinned, &account.hidden})
    for (auto& e : *list) e = std::string(text::trim_space(e));
  return account;
}

Result<void> validate_github_account(const GithubAccountConfig& account) {
  const auto name = text::trim_space(account.name);
  if (name.empty() || char_count(name) > 100) return fail("account name must be 1-100 characters");
  if (account.poll_interval_secs < 15 || account.poll_interval_secs > 3600) return fail("poll interval must be 15-3600 seconds");
  for (const auto* list : {&account.pinned, &account.hidden})
    for (const auto& e : *list)
      if (!is_valid_repo_slug(e)) return failf("'{}' is not an owner/name repository", e);
  if (account.purpose != ForgeAccountPurpose::Browse) {
    if (!account.org) return fail("a factory account needs the GitHub organization or user it works in");
    if (!is_owner_name(*account.org)) return failf("'{}' is not a GitHub organization or user name", *account.org);
  }
  if (account.company_run_as && !is_factory_user(*account.company_run_as))
    return failf("'{}' is not a factory user: the company runs as wendro-factory or wendro-factory-<name>",
                 *account.company_run_as);
  return {};
}

bool keep_valid_synced_account(const GithubAccountConfig& account) {
  auto ok = validate_github_account(account);
  if (ok) return true;
  static const log::Log log("wendro_daemon::forge::core");
  log.warn("ignoring an invalid synced GitHub account",
           {log::kv("account_id", account.id.to_string()), log::kv("error", ok.error().to_string())});
  return false;
}

void audit_github_action(const audit::AuditLog& audit, std::string_view detail) {
  if (audit.enabled()) audit::write_audit_entry(audit, "github_action", std::nullopt, detail);
}

GithubPollState new_github_account_state(const Uuid& account_id) { return GithubPollState(account_id); }

}  // namespace wendro::forge
