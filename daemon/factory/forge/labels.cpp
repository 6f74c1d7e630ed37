/*
 * Moves a GitHub pull request to one tier label by deleting the labels of the other tiers and then
 * adding the wanted one. Both go through the issue endpoints, which GitHub shares with pull
 * requests. A deletion that fails ends the call before the new label is added.
 */
#include <array>

#include <fmt/format.h>

#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/forge/core/request_helpers.hpp"

namespace wendro::factory {

forge::ForgeResult<void> GithubChangeRequests::label_tier(std::string_view repo, std::uint64_t number, FactoryTier tier) {
  if (auto ok = check_repo_slug(repo); !ok) return forge::forge_fail(std::move(ok.error()));
  // A tier left out of this list would keep its label when the request changes tier.
  constexpr std::array kTiers{FactoryTier::T0, FactoryTier::T1, FactoryTier::T2, FactoryTier::T3};
  for (FactoryTier other : kTiers) {
    if (other == tier) continue;
    // A label the request does not carry answers 404, which costs nothing.
    auto removed = forge::github_send(client_, "DELETE",
                                      fmt::format("/repos/{}/issues/{}/labels/{}", repo, number,
                                                  forge::percent_encode_into(tier_label(other))),
                                      std::nullopt, true);
    if (!removed) return forge::forge_fail(std::move(removed.error()));
  }
  // This POST adds to the labels already present and leaves the rest alone, hence the deletions
  // first.
  json::Value body(json::Object{{"labels", json::Value(json::Array{json::Value(tier_label(tier))})}});
  auto added = forge::github_send(client_, "POST", fmt::format("/repos/{}/issues/{}/labels", repo, number), body, false);
  if (!added) return forge::forge_fail(std::move(added.error()).context("could not label the pull request"));
  return {};
}

}  // namespace wendro::factory
