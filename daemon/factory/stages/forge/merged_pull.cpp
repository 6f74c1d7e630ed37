#include "daemon/factory/stages/forge/merged_pull.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/ci_verdict.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/journal/run_history.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"
#include "daemon/forge/factory/pull_requests.hpp"

namespace wendro::factory {

namespace {

// The account's handle for the pull request calls: a copy of the one the credential was read
// with (a client is not shared between calls), or for a GitHub token alone one made from it.
Result<forge::FactoryForge> pull_handle(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints) {
  if (credential.handle) return credential.handle->forge;
  if (credential.forge != FactoryForgeCredential::Forge::Github) return fail("the forge account was read without its client");
  auto client = github_client_for(credential, endpoints);
  if (!client) return std::unexpected(std::move(client.error()));
  return forge::FactoryForge(forge::FactoryGithub{GithubAccountConfig{}, credential.token, std::nullopt, std::move(*client), credential.base_url});
}

}  // namespace

bool sampled_for_audit(const FactoryItem& item) {
  const bool low = item.risk && (item.risk->tier == FactoryTier::T0 || item.risk->tier == FactoryTier::T1);
  return low && item.id.bytes()[15] % 20 == 0;
}

boost::asio::awaitable<Result<std::optional<FactoryState>>> follow_merged_pull(const FactoryEngine& engine, FactoryItem& item,
                                                                              Internal& internal) {
  using Out = Result<std::optional<FactoryState>>;
  if (!item.pull_number) co_return Out(std::nullopt);
  const std::uint64_t number = *item.pull_number;
  auto access = run_forge_of(engine);
  if (!access) co_return Out(std::unexpected(std::move(access.error())));
  const std::shared_ptr<const RunForgeAccess> held = std::move(*access);
  auto credential = co_await run_forge(held->credentials, item);
  if (!credential) co_return Out(std::unexpected(std::move(credential.error())));
  // The snapshot stands for an unchanged pull request, never for one the factory itself just
  // asked GitHub to merge: that merge would otherwise wait for the next poll.
  const bool merge_sent = internal.merge_sent_sha && internal.merge_sent_sha == internal.pushed_sha;
  if (credential->forge == FactoryForgeCredential::Forge::Github && !merge_sent && snapshot_pull(*held, item, number))
    co_return Out(std::nullopt);
  auto handle = pull_handle(*credential, held->endpoints);
  if (!handle) co_return Out(std::unexpected(std::move(handle.error())));
  const std::string repo = item.repo;
  auto state = co_await forge_call(*held, [&] { return forge::forge_pull_state(*handle, repo, number); });
  if (!state) co_return Out(std::unexpected(state.error().error()));
  if (state->open) co_return Out(std::nullopt);
  if (!state->merged) co_return Out(FactoryState::Abandoned);

  item.merged_at = state->closed_at ? *state->closed_at : Timestamp::now();
  if (sampled_for_audit(item)) item.audit = FactoryAudit::Pending;
  auto files = co_await forge_call(*held, [&] { return forge::forge_pull_files(*handle, repo, number); });
  if (!files) co_return Out(std::unexpected(files.error().error()));
  internal.merged_files = std::move(*files);
  record_run_files(engine, item, internal.merged_files);
  internal.merge_sha = state->merge_commit;
  // On Azure DevOps the work item gets the comment and stays open.
  std::string comment = fmt::format("Resolved by #{}, merged by the Wendro factory.", number);
  co_await close_item_issue(engine, item, std::move(comment));
  co_return Out(FactoryState::Merged);
}

}  // namespace wendro::factory
