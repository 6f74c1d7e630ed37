/*
 * Decides whether a member's git request may proceed, in two steps. check_member_git_user first
 * looks up the project's folder and the node serving it, then works out the account of the git
 * run. It hands that account to member_may_run_as, which touches no services and just compares it
 * and words the refusal. An empty result means allowed; a text is the refusal to show.
 */
#include "daemon/git/member_check.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/git/runner.hpp"

namespace wendro::daemon::git {

std::optional<std::string> member_may_run_as(std::string_view request_name, const MemberIdentity& member,
                                             const std::optional<std::string>& account) {
  // An empty account matches nothing, so it is refused whatever the member's list holds.
  if (account && std::find(member.os_users.begin(), member.os_users.end(), *account) != member.os_users.end())
    return std::nullopt;
  const std::string users = member.os_users.empty() ? std::string("no OS user on this node") : fmt::format("{}", fmt::join(member.os_users, ", "));
  return fmt::format(
      "{} is refused: it would run as {}, but {} may run work only as {} on this node. Ask the node owner to change your OS "
      "users under Settings > Members.",
      request_name, account ? *account : std::string("the daemon's own account"), member.display_name, users);
}

std::optional<std::string> check_member_git_user(const GitServices& services, std::string_view request_name,
                                                 const MemberIdentity& member, const Uuid& project_id,
                                                 const std::optional<std::string>& repo) {
  auto folder = services.find_project_folder ? services.find_project_folder(project_id) : std::nullopt;
  // The folder counts as another node's when both node ids are known and differ; with either one
  // absent, the account check decides.
  const bool elsewhere = folder && services.node_id && folder->node_id && *folder->node_id != *services.node_id;
  if (!folder || elsewhere)
    return fmt::format(
        "{} is refused: a team member controls work only on the node they connected to. Connect to that node directly.",
        request_name);
  auto context = resolve_git_dir(services.find_project_folder, project_id, repo);
  const std::optional<std::string> account = context ? context->run_as : std::nullopt;
  return member_may_run_as(request_name, member, account);
}

}  // namespace wendro::daemon::git
