/*
 * Merges an approved request at the pushed commit and follows it until the forge reports the end.
 * merge_pull_request sends the merge, and once merge_sent_sha equals pushed_sha, later calls go to
 * follow_pull_request, which only reads. Both work through the ChangeRequestForge interface; the
 * GitHub merge call here is one implementation of it.
 */
#include "daemon/factory/forge/merge.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/github_change_requests.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

std::string_view github_merge_method_text(GithubMergeMethod method) {
  switch (method) {
    case GithubMergeMethod::Merge: return "merge";
    case GithubMergeMethod::Rebase: return "rebase";
    case GithubMergeMethod::Squash: break;
  }
  return "squash";
}

forge::ForgeResult<void> GithubChangeRequests::merge_change_request(std::string_view repo, std::uint64_t number, std::string_view head_sha) {
  if (auto ok = check_repo_slug(repo); !ok) return forge::forge_fail(std::move(ok.error()));
  // GitHub refuses the merge when the head is no longer this commit, so commits added since the
  // push are not merged unseen.
  json::Value body(json::Object{{"merge_method", json::Value(github_merge_method_text(merge_method_))},
                                {"sha", json::Value(head_sha)}});
  auto merged = forge::github_send(client_, "PUT", fmt::format("/repos/{}/pulls/{}/merge", repo, number), body, false);
  if (!merged) return forge::forge_fail(std::move(merged.error()).context(fmt::format("could not merge #{}", number)));
  return {};
}

bool error_mentions_conflict(const Error& error) {
  std::string text = error.to_string();
  for (char& c : text) c = text::ascii_lower(c);
  return text.find("conflict") != std::string::npos;
}

Result<ChangeStep> follow_pull_request(ChangeRequestForge& forge, const FactoryItem& item, Internal& internal) {
  if (!item.pull_number) return fail("no pull request");
  auto state = forge.read_change_request(item.repo, *item.pull_number);
  if (!state) return std::unexpected(state.error().error());
  // Tested before open, because a merged request is no longer open and would otherwise count as
  // abandoned.
  if (state->merged) {
    // An unknown merge commit leaves the stored value as it is.
    if (state->merge_sha) internal.merge_sha = state->merge_sha;
    return ChangeStep::Merged;
  }
  if (!state->open) return ChangeStep::Abandoned;
  if (state->conflicts) return ChangeStep::ConflictFix;
  return ChangeStep::Wait;
}

Result<ChangeStep> merge_pull_request(ChangeRequestForge& forge, FactoryItem& item, Internal& internal) {
  if (!item.pull_number) return fail("no pull request");
  if (!internal.pushed_sha) return fail("the factory never pushed this item");
  // A new push changes pushed_sha, so the two differ again and a merge is sent for the new head.
  if (internal.merge_sent_sha == internal.pushed_sha) return follow_pull_request(forge, item, internal);
  auto state = forge.read_change_request(item.repo, *item.pull_number);
  if (!state) return std::unexpected(state.error().error());
  // Closed or merged elsewhere in the meantime: the follow-up tells which.
  if (!state->open) return follow_pull_request(forge, item, internal);
  if (state->conflicts) return ChangeStep::ConflictFix;
  auto merged = forge.merge_change_request(item.repo, *item.pull_number, *internal.pushed_sha);
  if (!merged) {
    // The conflict can arise, or first be noticed, between the read above and the merge.
    if (error_mentions_conflict(merged.error().error())) return ChangeStep::ConflictFix;
    return std::unexpected(merged.error().error());
  }
  // Set only after the forge accepted, so a failed attempt is sent again on the next call. The
  // step still waits, as a later read confirms the merge and brings its commit.
  internal.merge_sent_sha = internal.pushed_sha;
  item.detail = fmt::format("Approved and merged #{}; the factory picks the merge up on its next poll.", *item.pull_number);
  return ChangeStep::Wait;
}

}  // namespace wendro::factory
