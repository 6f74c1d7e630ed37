/*
 * Adapts the factory's change request interface to the forge client's pull request functions. Each
 * request goes out on the one stored handle, and the answers are repacked into the factory's own
 * types, with errors moved on unchanged. Opening a request also passes the marker that closes the
 * body as a value of its own, cut out by marker_trailer.
 */
#include "daemon/factory/forge/client_change_requests.hpp"

#include "daemon/forge/factory/pull_requests.hpp"

namespace wendro::factory {

std::string_view marker_trailer(std::string_view body) {
  constexpr std::string_view kMarkerStart = "<!-- wendro-factory:item=";
  const std::size_t line = body.rfind('\n');
  // With the last break at index 4 the marker is tested from 5, while the returned slice starts at
  // 4 and keeps the break. A body that ends in a line break has an empty last line and gives
  // nothing.
  const std::size_t start = line == std::string_view::npos ? 0 : line + 1;
  if (!body.substr(start).starts_with(kMarkerStart)) return {};
  return body.substr(line == std::string_view::npos ? 0 : line);
}

std::string_view ClientChangeRequests::forge_name() const {
  // Whatever else the handle holds is named GitHub.
  if (std::holds_alternative<forge::FactoryGitlab>(forge_)) return "GitLab";
  if (std::holds_alternative<forge::FactoryAzureDevops>(forge_)) return "Azure DevOps";
  return "GitHub";
}

forge::ForgeResult<ChangeRequestRef> ClientChangeRequests::open_change_request(const ChangeRequestOpen& wanted) {
  // marker_trailer returns a view into the body, so the marker is copied into a string here.
  forge::PullRequestAsk ask{wanted.repo, wanted.head, wanted.base, wanted.title, wanted.body,
                            std::string(marker_trailer(wanted.body)), std::nullopt};
  auto opened = forge::open_or_reuse_pull_request(forge_, ask);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ChangeRequestRef{opened->number, std::move(opened->url), opened->reused};
}

forge::ForgeResult<void> ClientChangeRequests::label_tier(std::string_view repo, std::uint64_t number, FactoryTier tier) {
  return forge::label_pull_request_tier(forge_, repo, number, tier);
}

forge::ForgeResult<ChangeRequestState> ClientChangeRequests::read_change_request(std::string_view repo, std::uint64_t number) {
  auto pull = forge::forge_pull_state(forge_, repo, number);
  if (!pull) return std::unexpected(std::move(pull.error()));
  ChangeRequestState state;
  state.open = pull->open;
  state.merged = pull->merged;
  state.conflicts = pull->conflicts;
  state.head_sha = std::move(pull->head_sha);
  // merge_sha stays unset until the request is merged, even when the forge already names a commit.
  if (pull->merged) state.merge_sha = std::move(pull->merge_commit);
  return state;
}

forge::ForgeResult<void> ClientChangeRequests::merge_change_request(std::string_view repo, std::uint64_t number,
                                                                    std::string_view head_sha) {
  return forge::merge_forge_pull_request(forge_, repo, number, head_sha);
}

}  // namespace wendro::factory
