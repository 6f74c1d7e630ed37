/*
 * Tidies a GitLab account and checks whether it may be saved. Normalising comes first, because
 * validation tests the group and project paths exactly as given and stops at the first fault.
 */
#include "daemon/forge/gitlab/account_rules.hpp"

#include <algorithm>

#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

// Counts UTF-8 characters by skipping continuation bytes: "é" has two bytes but counts as one, so
// the name limit does not depend on the script.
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

GitlabAccountConfig normalize_gitlab_account(GitlabAccountConfig account) {
  account.name = std::string(text::trim_space(account.name));
  if (auto base = normalize_gitlab_base_url(account.base_url))
    account.base_url = std::move(*base);
  else
    account.base_url = std::string(text::trim_space(account.base_url));
  if (account.group) {
    std::string_view g = text::trim_space(*account.group);
    while (!g.empty() && g.front() == '/') g.remove_prefix(1);
    while (!g.empty() && g.back() == '/') g.remove_suffix(1);
    // " /team/web/ " becomes "team/web", and "/" alone leaves no group. The view points into the
    // old string, so a new string is built before the assignment.
    if (g.empty())
      account.group.reset();
    else
      account.group = std::string(g);
  }
  drop_repeats(account.pinned);
  drop_repeats(account.hidden);
  return account;
}

Result<void> validate_gitlab_account(const GitlabAccountConfig& account) {
  const auto name = text::trim_space(account.name);
  if (name.empty() || char_count(name) > 100) return fail("account name must be 1-100 characters");
  // Both ends are allowed: 30 and 3600 pass, 29 and 3601 fail.
  if (account.poll_interval_secs < 30 || account.poll_interval_secs > 3600) return fail("poll interval must be 30-3600 seconds");
  if (auto base = normalize_gitlab_base_url(account.base_url); !base) return std::unexpected(std::move(base.error()));
  if (account.group && !is_valid_gitlab_group_path(*account.group))
    return failf("'{}' is not a GitLab group or namespace path", *account.group);
  // Only a Browse account may do without a group.
  if (!account.group && account.purpose != ForgeAccountPurpose::Browse)
    return fail("a factory account needs the GitLab group it works in");
  for (const auto* list : {&account.pinned, &account.hidden})
    for (const auto& e : *list)
      if (!is_valid_gitlab_project_path(e)) return failf("'{}' is not a group/project path", e);
  return {};
}

}  // namespace wendro::forge
