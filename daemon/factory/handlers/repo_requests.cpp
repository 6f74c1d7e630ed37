/*
 * Answers which repositories an account may work on, from the snapshot the account_repos service
 * returns. The account must be hosted on this node, and its work scope then filters the names
 * before they are sorted without regard to case.
 */
#include "daemon/factory/handlers/repo_requests.hpp"

#include <algorithm>

#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

namespace {

std::string_view forge_name(FactoryEngine::ForgeAccount::Kind kind) {
  using Kind = FactoryEngine::ForgeAccount::Kind;
  switch (kind) {
    case Kind::Github: return "GitHub";
    case Kind::Gitlab: return "GitLab";
    case Kind::AzureDevops: return "Azure DevOps";
  }
  return "forge";
}

}  // namespace

Result<std::vector<std::string>> list_factory_repos(const FactoryRequestServices& services, const Uuid& account_id) {
  auto account = factory_account(*services.engine, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!services.engine->is_this_node(account->host_node_id)) return fail("this request belongs on the account's host node");
  // A missing service and a service without a snapshot both become nullopt and get the same
  // refusal.
  auto found = services.account_repos ? services.account_repos(*account) : std::nullopt;
  if (!found) return failf("no {} snapshot of this account on this node", forge_name(account->kind));
  std::vector<std::string> out;
  for (auto& repo : found->repos)
    if (account_work_scope(account->kind, account->work_scope, repo)) out.push_back(std::move(repo));
  // Being stable, the sort keeps the snapshot's order for names that differ only in case, such as
  // "Acme/Web" and "acme/web".
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return text::ascii_lower(a) < text::ascii_lower(b); });
  return out;
}

}  // namespace wendro::factory
