#include "daemon/factory/issue_sync/sync.hpp"

#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "util/run_blocking.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<void>> release_card_claim(const FactoryProject& project, const ForgeCredentialLookup& credentials,
                                                        const forge::ForgeEndpoints& endpoints, ClaimRelease release,
                                                        boost::asio::thread_pool* blocking) {
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!source) co_return Result<void>{};
  if (auto ok = check_github_repo(source->repo); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!credentials) co_return fail("this node has no factory forge credentials");
  const Uuid account = source->account_id;
  auto credential = co_await credentials(account);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  if (credential->forge != FactoryForgeCredential::Forge::Github) co_return Result<void>{};
  auto client = github_client_for(*credential, endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string body =
      released_claim_comment(local_host_name(), release.reason, ClaimIds{source->account_id, release.card_id, release.run_id});
  auto edit = [&]() -> Result<void> {
    auto edited = edit_claim_comment(*client, source->repo, release.comment_id, body);
    if (!edited) return std::unexpected(edited.error().error());
    return {};
  };
  if (!blocking) co_return edit();
  co_return co_await run_blocking(*blocking, edit);
}

}  // namespace wendro::factory
