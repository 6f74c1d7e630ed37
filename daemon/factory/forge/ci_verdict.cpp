/*
 * Turns what a forge reports about a pull request into one verdict on the commit the factory
 * pushed. ci_verdict collects a head and a CI state, from the published snapshot or from forge
 * calls, and verdict_of weighs them against the pushed commit and the clock without any I/O. A
 * failed forge call ends as Unknown with its error, so it is never mistaken for a CI result.
 */
#include "daemon/factory/forge/ci_verdict.hpp"

#include "daemon/factory/forge/run_forge.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

// Missing access and missing credentials fail alike, so a caller that gets a value can use its
// credentials without checking again.
Result<std::shared_ptr<const RunForgeAccess>> run_forge_of(const FactoryEngine& engine) {
  auto access = engine.run_forge_access();
  if (!access || !access->credentials) return fail("this node has no factory forge credentials");
  return access;
}

CiVerdict verdict_of(std::string_view ci_head, CiState state, std::string_view pushed, std::optional<Timestamp> ci_since, Timestamp now) {
  // A result for another commit says nothing about the pushed one, so even a red or green state
  // only means waiting here.
  if (!text::iequals_ascii(ci_head, pushed)) return CiVerdict::Waiting;
  switch (state) {
    case CiState::Failing:
      return CiVerdict::Failing;
    case CiState::Passing:
      return CiVerdict::Done;
    case CiState::Pending:
    case CiState::None: {
      // No check at all reads as pending: a repository whose checks never report.
      const Timestamp since = ci_since.value_or(now);
      // With ci_since at 1000, a pending state is Waiting at 1899 and Done at 1900. Without
      // ci_since the difference is 0, so it stays Waiting however often it is asked.
      return now.seconds() - since.seconds() >= kPendingCountsAsDoneSeconds ? CiVerdict::Done : CiVerdict::Waiting;
    }
  }
  return CiVerdict::Waiting;
}

// The head is empty only for a request closed without merging; a merged one still gives its head.
// access and credential are held by reference across the suspension, so the caller must keep both
// alive until this finishes.
boost::asio::awaitable<Result<std::optional<std::string>>> forge_pull_head(const RunForgeAccess& access, const FactoryForgeCredential& credential,
                                                                          std::string repo, std::uint64_t pull) {
  auto forge = change_requests_for(credential, access.endpoints);
  if (!forge) co_return std::unexpected(std::move(forge.error()));
  ChangeRequestForge& requests = **forge;
  auto state = co_await forge_call(access, [&] { return requests.read_change_request(repo, pull); });
  if (!state) co_return std::unexpected(state.error().error());
  if (!state->open && !state->merged) co_return std::optional<std::string>();
  co_return state->head_sha;
}

// pull_request_ci_state blocks, so it goes through forge_call instead of running directly in the
// coroutine.
boost::asio::awaitable<Result<CiState>> forge_ci_state(const RunForgeAccess& access, const FactoryForgeCredential& credential,
                                                       std::string repo, std::uint64_t pull, std::string head) {
  co_return co_await forge_call(access, [&] { return pull_request_ci_state(credential, access.endpoints, repo, pull, head); });
}

// No account, no snapshot source, no snapshot and a request not listed all give nullopt;
// ci_verdict answers each by asking GitHub.
std::optional<GithubPull> item_github_pull_request(const RunForgeAccess& access, const FactoryItem& item, std::uint64_t number) {
  if (!item.account_id || !access.published_github_snapshot) return std::nullopt;
  auto snapshot = access.published_github_snapshot(*item.account_id);
  if (!snapshot) return std::nullopt;
  // The number alone is not enough, because request numbers repeat between repositories.
  for (GithubPull& pull : snapshot->pulls)
    if (pull.number == number && text::iequals_ascii(pull.repo, item.repo)) return std::move(pull);
  return std::nullopt;
}

std::optional<SnapshotPull> snapshot_pull(const RunForgeAccess& access, const FactoryItem& item, std::uint64_t pull) {
  auto shown = item_github_pull_request(access, item, pull);
  if (!shown) return std::nullopt;
  CiState state = CiState::None;
  switch (shown->checks) {
    case GithubChecks::None:
      break;
    case GithubChecks::Pending:
      state = CiState::Pending;
      break;
    case GithubChecks::Success:
      state = CiState::Passing;
      break;
    case GithubChecks::Failure:
      state = CiState::Failing;
      break;
  }
  return SnapshotPull{std::move(shown->head_sha), state};
}

boost::asio::awaitable<CiVerdictAnswer> ci_verdict(const RunForgeAccess& access, const FactoryItem& item, const Internal& internal,
                                                   const FactoryForgeCredential& credential, std::string pushed, std::uint64_t pull,
                                                   Timestamp now) {
  std::string head;
  CiState state = CiState::None;
  if (credential.forge == FactoryForgeCredential::Forge::Github) {
    auto shown = snapshot_pull(access, item, pull);
    if (!shown) {
      // No snapshot of the account here (a poller that has not run): GitHub itself answers.
      auto asked = co_await forge_ci_state(access, credential, item.repo, pull, pushed);
      if (!asked) co_return CiVerdictAnswer{CiVerdict::Unknown, std::move(asked.error())};
      // The question was about the pushed commit itself, so its head is the pushed one and
      // verdict_of goes on to the state.
      head = pushed;
      state = *asked;
    } else if (shown->state == CiState::Failing && text::iequals_ascii(shown->head_sha, pushed)) {
      // A red snapshot may be stale: confirmed with GitHub before it counts.
      auto asked = co_await forge_ci_state(access, credential, item.repo, pull, pushed);
      if (!asked) co_return CiVerdictAnswer{CiVerdict::Unknown, std::move(asked.error())};
      head = pushed;
      state = *asked;
    } else {
      // A red state for a different head also lands here and needs no confirmation, as verdict_of
      // makes it Waiting.
      head = shown->head_sha;
      state = shown->state;
    }
  } else {
    auto pull_head = co_await forge_pull_head(access, credential, item.repo, pull);
    if (!pull_head) co_return CiVerdictAnswer{CiVerdict::Unknown, std::move(pull_head.error())};
    // Closed without merging: the default answer is Unknown with no error, which tells it apart
    // from a failed call.
    if (!*pull_head) co_return CiVerdictAnswer{};
    // The state is asked for the pushed commit but judged against the request's own head, so a
    // head that has moved on gives Waiting.
    auto asked = co_await forge_ci_state(access, credential, item.repo, pull, pushed);
    if (!asked) co_return CiVerdictAnswer{CiVerdict::Unknown, std::move(asked.error())};
    head = **pull_head;
    state = *asked;
  }
  co_return CiVerdictAnswer{verdict_of(head, state, pushed, internal.ci_since, now), std::nullopt};
}

}  // namespace wendro::factory
