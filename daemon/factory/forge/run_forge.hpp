#pragma once
// The forge access of a forge project's run: the factory credential of the run's account, the
// GitHub client made of it, and the change requests of its forge. A folder project's run has
// none.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/forge/change_request.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/github/account.hpp"

namespace wendro::factory {

// "a folder project's run has no forge" without an account; else the account's credential.
boost::asio::awaitable<Result<FactoryForgeCredential>> run_forge(const ForgeCredentialLookup& credentials, const FactoryItem& item);

// The API client of a GitHub credential, at the process's GitHub address.
Result<forge::GithubClient> github_client_for(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints);

// The change requests of the credential's forge: GitHub's from its token; GitLab's and Azure
// DevOps' from a copy of the account's handle, "the {forge} account was read without its
// client" when the credential carries none.
Result<std::unique_ptr<ChangeRequestForge>> change_requests_for(const FactoryForgeCredential& credential,
                                                                const forge::ForgeEndpoints& endpoints,
                                                                GithubMergeMethod merge_method = GithubMergeMethod::Squash);

}  // namespace wendro::factory
