/*
 * Turns a run's account into an object that can work with change requests on its forge. run_forge
 * looks up the credential, and change_requests_for picks the implementation by the credential's
 * forge: GitHub gets a client built from the token by github_client_for, the others a copy of the
 * client in the credential's handle. Nothing is kept between calls, so the caller owns what it
 * gets.
 */
#include "daemon/factory/forge/run_forge.hpp"

#include "daemon/factory/forge/client_change_requests.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<FactoryForgeCredential>> run_forge(const ForgeCredentialLookup& credentials, const FactoryItem& item) {
  if (!item.account_id) co_return fail("a folder project's run has no forge");
  if (!credentials) co_return fail("this node has no factory forge credentials");
  // Copied into the coroutine's frame, so the lookup does not depend on the item while it is
  // awaited.
  const Uuid account = *item.account_id;
  co_return co_await credentials(account);
}

Result<forge::GithubClient> github_client_for(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints) {
  // Checked here as well as in the switch below, because callers can reach this function directly.
  if (credential.forge != FactoryForgeCredential::Forge::Github) return fail("the account is not a GitHub account");
  if (credential.token.empty()) return fail("the GitHub account has no factory token");
  return forge::github_http_client(endpoints, credential.token);
}

// The merge method reaches only the GitHub implementation; the other two are built without it.
Result<std::unique_ptr<ChangeRequestForge>> change_requests_for(const FactoryForgeCredential& credential,
                                                                const forge::ForgeEndpoints& endpoints, GithubMergeMethod merge_method) {
  switch (credential.forge) {
    case FactoryForgeCredential::Forge::Github: {
      auto client = github_client_for(credential, endpoints);
      if (!client) return std::unexpected(std::move(client.error()));
      return std::make_unique<GithubChangeRequests>(std::move(*client), merge_method);
    }
    case FactoryForgeCredential::Forge::Gitlab:
      if (!credential.handle || !std::holds_alternative<forge::FactoryGitlab>(credential.handle->forge))
        return fail("the GitLab account was read without its client");
      // A copy: the client's counters and caches are not shared between runs.
      return std::make_unique<ClientChangeRequests>(credential.handle->forge);
    // Handled after the switch, so that every path ends in a return: a credential not dealt with
    // above is refused unless its handle holds the Azure DevOps client.
    case FactoryForgeCredential::Forge::AzureDevops:
      break;
  }
  if (!credential.handle || !std::holds_alternative<forge::FactoryAzureDevops>(credential.handle->forge))
    return fail("the Azure DevOps account was read without its client");
  return std::make_unique<ClientChangeRequests>(credential.handle->forge);
}

}  // namespace wendro::factory
