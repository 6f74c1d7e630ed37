#include "daemon/forge/azure_devops/account_rules.hpp"

#include <algorithm>

#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void drop_repeats(std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (auto& e : list)
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  list = std::move(out);
}

}  // namespace

AzureDevopsAccountConfig normalize_azure_devops_account(AzureDevopsAccountConfig account) {
  account.name = std::string(text::trim_space(account.name));
  account.base_url = std::string(text::trim_space(account.base_url));
  drop_repeats(account.organizations);
  drop_repeats(account.pinned);
  drop_repeats(account.hidden);
  return account;
}

Result<void> validate_azure_devops_account(const AzureDevopsAccountConfig& account, std::string_view public_base) {
  const auto name = text::trim_space(account.name);
  if (name.empty() || char_count(name) > 100) return fail("account name must be 1-100 characters");
  if (account.poll_interval_secs < 15 || account.poll_interval_secs > 3600) return fail("poll interval must be 15-3600 seconds");
  // The public service's own address is always allowed: a test build may have moved it to a
  // loopback stand-in, which the address rule would otherwise refuse.
  const bool public_service = text::ascii_lower(text::trim_space(account.base_url)).starts_with(text::ascii_lower(public_base));
  if (!is_allowed_base_url(account.base_url) && !public_service) return fail("the base URL must be an https:// address without credentials or a query");
  if (account.organizations.size() > 50) return fail("at most 50 organizations");
  for (const auto& org : account.organizations)
    if (auto ok = check_organization_name(org); !ok) return ok;
  if (account.organizations.empty() && !is_public_azure_devops_url(account.base_url, public_base))
    return fail("Azure DevOps Server needs at least one collection");
  for (const auto* list : {&account.pinned, &account.hidden})
    for (const auto& e : *list)
      if (auto key = parse_repo_key(e); !key) return std::unexpected(std::move(key.error()));
  return {};
}

}  // namespace wendro::forge
