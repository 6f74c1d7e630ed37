/*
 * Claims a held card's GitHub issue by posting a comment on it, and rewrites that comment when the
 * hold ends. claim_held_card finds or opens the issue, posts the claim, and only then lists the
 * claims to see whose stands. The caller must keep the returned comment id, because
 * release_hold_claim finds the comment by it. Both reach GitHub through claim_access, and do
 * nothing when the account's credential belongs to another forge.
 */
#include "daemon/factory/issue_sync/hold_claims.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/claims_card_issue.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/projects/board_links.hpp"

namespace wendro::factory {
namespace {

// Holding the hub by shared pointer keeps its issue state and services alive for the whole call,
// even if the engine is bound anew meanwhile.
struct ClaimAccess {
  std::shared_ptr<ForgeSyncHub> hub;
  std::optional<forge::GithubClient> client;  // none: the account's credential is not GitHub's
};

// Tells two cases apart: no hub, no credential reader or a failed lookup is an error that fails
// the hold, while a credential of another forge succeeds with no client, and the hold goes on
// without a claim.
Result<ClaimAccess> claim_access(const FactoryEngine& engine, const Uuid& account_id) {
  ClaimAccess out;
  out.hub = forge_sync_hub(engine);
  if (!out.hub || !out.hub->services().blocking_credentials)
    return fail("the card's issue cannot be claimed: this node reaches no forge account for it");
  auto credential = out.hub->services().blocking_credentials(account_id);
  if (!credential) return std::unexpected(std::move(credential.error()));
  if (credential->forge != FactoryForgeCredential::Forge::Github) return out;
  auto client = github_client_for(*credential, out.hub->services().endpoints);
  if (!client) return std::unexpected(std::move(client.error()));
  out.client = std::move(*client);
  return out;
}

// Always returns an error: the refusal when the comment is deleted, or the deletion's own error
// when it is not, since the claim may then still stand on the issue.
Result<void> take_back(forge::GithubClient& client, std::string_view repo, std::uint64_t comment_id, Error refusal) {
  if (auto deleted = delete_claim_comment(client, repo, comment_id); !deleted) return std::unexpected(deleted.error().error());
  return std::unexpected(std::move(refusal));
}

}  // namespace

// An empty HoldClaim is a success without a claim, not a failure. The checks that lead to it come
// before anything is posted.
Result<HoldClaim> claim_held_card(const FactoryEngine& engine, const FactoryProject& project, const FactoryCard& card, const Uuid& hold_id) {
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!source) return HoldClaim{};
  auto linked = board_links_repo(engine, project.source, card);
  if (!linked) return std::unexpected(std::move(linked.error()));
  if (!*linked) return HoldClaim{};
  if (auto ok = check_repo_slug(source->repo); !ok) return std::unexpected(std::move(ok.error()));
  auto access = claim_access(engine, source->account_id);
  if (!access) return std::unexpected(std::move(access.error()));
  if (!access->client) return HoldClaim{};
  forge::GithubClient& client = *access->client;
  const std::string& repo = source->repo;

  HoldClaim out;
  std::uint64_t number = 0;
  const auto* issue = card.source ? std::get_if<FactorySource::Issue>(&card.source->v) : nullptr;
  if (issue) {
    number = issue->number;
  } else {
    // The issue sync or a run may be opening this card's issue at the same moment: one issue.
    auto filed = file_card_issue(engine, client, access->hub->issues(), repo, card.id, FactoryColumn::InProgress);
    if (!filed) return std::unexpected(filed.error().error());
    // No issue number means there is nothing to claim, so the hold goes ahead without a comment.
    if (!filed->number) return HoldClaim{};
    number = *filed->number;
    out.opened_issue = number;
  }
  const ClaimIds ids{source->account_id, card.id, hold_id};
  // Posting comes before listing so that two factories claiming at once can see each other's
  // comment; if each looked first, both could find the issue free.
  auto posted = post_issue_comment(client, repo, number, held_claim_comment(local_host_name(), ids));
  if (!posted) return std::unexpected(posted.error().error());
  // Up to 3 listings with a second's pause before the second and third, so about 2 seconds of
  // waiting in all. Only a claim not yet listed leads to another try; a lost one ends the loop at
  // once.
  for (int attempt = 0; attempt < kHoldClaimChecks; ++attempt) {
    if (attempt > 0) access->hub->services().pause(std::chrono::seconds(1));
    auto claims = list_issue_claims(client, repo, number);
    if (!claims) return std::unexpected(claims.error().error());
    const ClaimStanding standing = claim_standing(*claims, *posted, source->account_id);
    if (standing.kind == ClaimStanding::Kind::Missing) continue;
    if (standing.kind == ClaimStanding::Kind::Lost) {
      auto lost = take_back(client, repo, *posted,
                            Error(fmt::format("issue #{} is being worked on by another Wendro factory ({})", number, standing.holder->html_url)));
      return std::unexpected(std::move(lost.error()));
    }
    out.comment_id = *posted;
    return out;
  }
  auto unlisted = take_back(client, repo, *posted, Error(fmt::format("GitHub did not list the claim on issue #{} yet; try again", number)));
  return std::unexpected(std::move(unlisted.error()));
}

Result<void> release_hold_claim(const FactoryEngine& engine, const FactoryProject& project, const FactoryCard& card, const Uuid& hold_id,
                                std::uint64_t comment_id) {
  const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!source) return {};
  if (auto ok = check_repo_slug(source->repo); !ok) return ok;
  auto access = claim_access(engine, source->account_id);
  if (!access) return std::unexpected(std::move(access.error()));
  if (!access->client) return {};
  // Carries the same account, card and hold ids as the claim that was posted, now with the
  // released wording.
  const std::string text = released_claim_comment(local_host_name(), "released", ClaimIds{source->account_id, card.id, hold_id});
  if (auto released = release_claim_comment(*access->client, source->repo, comment_id, text); !released)
    return std::unexpected(released.error().error());
  return {};
}

}  // namespace wendro::factory
