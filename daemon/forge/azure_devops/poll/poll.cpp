/*
 * Polls one Azure DevOps account and turns the outcome into the snapshot that clients see. A poll
 * first brings the client in line with the stored credential, then refreshes the cache, assembles
 * the snapshot from it, picks the next due time and publishes. All steps change one
 * AzureDevopsAccountState in place without locking, so the caller must keep other threads off that
 * state for the whole call. A refresh ends in one of three ways, each with its own `last_error`
 * and delay: success, a refused credential, or another failure.
 */
#include "daemon/forge/azure_devops/poll/poll.hpp"

#include <algorithm>
#include <limits>

#include "daemon/forge/azure_devops/poll/assembly.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/gitlab/poll_state.hpp"
#include "protocol/rec/rec.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

// True while something of the user's own is in motion: a pull request with pending checks or a
// build not yet completed. Ids are compared without regard to ASCII case, and an empty `my_ids`
// matches nothing.
bool is_fast_account(const AzureDevopsSnapshot& s, const std::set<std::string>& my_ids) {
  auto mine = [&](std::string_view id) {
    return std::any_of(my_ids.begin(), my_ids.end(), [&](const std::string& m) { return text::iequals_ascii(m, id); });
  };
  for (const auto& p : s.pulls)
    if (p.checks == GithubChecks::Pending && mine(p.author_id)) return true;
  for (const auto& b : s.builds)
    if (b.status != "completed" && b.requested_for_id && mine(*b.requested_for_id)) return true;
  return false;
}

}  // namespace

// Out of line: the state's members are built and cleaned up here only, not in every includer.
AzureDevopsAccountState::AzureDevopsAccountState(const Uuid& id) { snapshot.account_id = id; }
AzureDevopsAccountState::~AzureDevopsAccountState() = default;

// Two absent sign-ins count as equal. The kinds are compared first because std::get throws when
// the variant holds another type. Only what the client signs in with is compared, so a changed
// display name or user id does not force a new client.
bool same_client_auth(const std::optional<AzureDevopsClientAuth>& a, const std::optional<AzureDevopsClientAuth>& b) {
  if (!a || !b) return !a && !b;
  if (a->index() != b->index()) return false;
  if (const auto* pa = std::get_if<AzureDevopsPat>(&*a)) return pa->token == std::get<AzureDevopsPat>(*b).token;
  const auto& za = std::get<AzureDevopsAzSignIn>(*a);
  const auto& zb = std::get<AzureDevopsAzSignIn>(*b);
  return za.run_as_user == zb.run_as_user && za.tenant == zb.tenant;
}

bool is_usable_azure_devops_credential(const AzureDevopsCredential& c) {
  return c.source == AzureDevopsAuthSource::AzCli || (c.token && !text::trim_space(*c.token).empty());
}

Result<std::optional<AzureDevopsCredential>> check_credential_base_url(std::optional<AzureDevopsCredential> stored,
                                                                          const AzureDevopsAccountConfig& account) {
  if (!stored || !is_usable_azure_devops_credential(*stored)) return std::optional<AzureDevopsCredential>();
  // Only the configured address is trimmed here, so the stored one must already lack trailing
  // slashes: a configured "a/b/" matches a stored "a/b". A credential stored without an address is
  // refused as well.
  if (!stored->base_url || *stored->base_url != trim_trailing_slashes(account.base_url)) return fail(std::string(kAdoBaseUrlChanged));
  return stored;
}

bool snapshot_changed(const AzureDevopsSnapshot& a, const AzureDevopsSnapshot& b) {
  // Works on copies so that the two ignored fields can be made equal before both records are
  // compared as JSON.
  AzureDevopsSnapshot x = a, y = b;
  x.fetched_at = y.fetched_at;
  x.account_id = y.account_id;
  return rec::to_json(x) != rec::to_json(y);
}

AzureDevopsAuth snapshot_auth(const std::optional<AzureDevopsCredential>& credential) { return azure_devops_auth_view(credential, {}); }

AzureDevopsAuth azure_devops_auth_view(const std::optional<AzureDevopsCredential>& credential,
                                       const std::set<std::string>& identity_ids) {
  AzureDevopsAuth auth;
  if (!credential) return auth;
  auth.token_set = true;
  auth.source = credential->source;
  auth.display_name = credential->display_name;
  auth.unique_name = credential->unique_name;
  // The set merges equal ids and sorts them, so the published list does not change merely because
  // ids were found in another order.
  std::set<std::string> ids = identity_ids;
  if (credential->user_id) ids.insert(*credential->user_id);
  auth.user_ids.assign(ids.begin(), ids.end());
  return auth;
}

void reset_azure_devops_cache(AzureDevopsAccountState& state) {
  state.cache = AzureDevopsAccountCache{};
  // The snapshot's other fields, such as `auth`, `last_error` and `fetched_at`, keep their values.
  auto& s = state.snapshot;
  s.organizations.clear();
  s.repos.clear();
  s.pulls.clear();
  s.builds.clear();
  s.work_items.clear();
  s.sprints.clear();
  s.sprint_items.clear();
  s.work_item_types.clear();
}

std::chrono::seconds azure_devops_poll_interval(const AzureDevopsAccountConfig& account, bool fast) {
  // The fast rate ignores the configured interval. Otherwise a setting of 5 gives 15 s and one of
  // 7200 gives 3600 s.
  if (fast) return std::chrono::seconds(15);
  return std::chrono::seconds(std::clamp<std::uint32_t>(account.poll_interval_secs, 15, 3600));
}

Result<bool> ensure_azure_devops_client(const ForgeEndpoints& endpoints, const AzCli& az,
                                        const AzureDevopsAccountConfig& account,
                                        const std::optional<AzureDevopsCredential>& stored, AzureDevopsAccountState& state) {
  // A base address mismatch is not passed on as a failure. It becomes `problem` with no
  // credential, so the client below is dropped and the caller gets false with the reason in
  // `credential_problem`.
  auto kept = check_credential_base_url(stored, account);
  std::optional<std::string> problem;
  std::optional<AzureDevopsCredential> credential;
  if (kept)
    credential = std::move(*kept);
  else
    problem = kept.error().message();
  std::optional<AzureDevopsClientAuth> wanted;
  if (credential) wanted = azure_devops_client_auth(*credential);

  if (!same_client_auth(wanted, state.client_credential) || state.base_url != account.base_url) {
    // The first sign-in an account gets does not count as a change and leaves the cursor alone.
    // Removing a credential in use does count, and the flag is still set when the next one
    // arrives.
    if (state.client_credential) {
      // Another sign-in: what the old one was told is no measure for the new one.
      state.credential_changed = true;
      state.cursor.reset();
    }
    if (wanted)
      state.client = azure_devops_http_client(endpoints, account.base_url, *wanted, az);
    else
      state.client.reset();
    state.client_credential = wanted;
    state.base_url = account.base_url;
    reset_azure_devops_cache(state);
    // The new sign-in is due at once and does not inherit the back-off of the old one.
    state.next_poll_at = wendro::Clock::real().now_steady();
    state.failures = 0;
  }
  state.credential_problem = std::move(problem);
  // Set on each call, since a changed user id alone does not rebuild the client. The `auth` view
  // comes after a possible reset, so identities found for an earlier sign-in are not carried into
  // it.
  state.credential_user_id = credential ? credential->user_id : std::nullopt;
  state.snapshot.auth = azure_devops_auth_view(credential, state.cache.my_ids);
  return state.client.has_value();
}

void azure_devops_poll(const AzureDevopsPollContext& context, const AzureDevopsAccountConfig& account,
                       AzureDevopsAccountState& state) {
  // Copied before the client upkeep, so lists cleared by a credential change also count as a
  // difference when publishing.
  const AzureDevopsSnapshot before = state.snapshot;
  const std::string account_id = account.id.to_string();
  auto publish = [&](bool force) {
    if (context.publish) context.publish(state, force || snapshot_changed(before, state.snapshot));
  };
  auto stored = context.stored_credential ? context.stored_credential() : std::nullopt;
  auto ensured = ensure_azure_devops_client(context.endpoints, context.az, account, stored, state);
  if (!ensured) {
    state.snapshot.last_error = ensured.error().to_string();
    state.next_poll_at = wendro::Clock::real().now_steady() + std::chrono::seconds(60);
    if (context.publish) context.publish(state, true);
    return;
  }
  if (!*ensured) {
    // Empty when no usable credential is stored, which also clears an older error.
    state.snapshot.last_error = state.credential_problem;
    state.next_poll_at = wendro::Clock::real().now_steady() + std::chrono::seconds(60);
    publish(false);
    return;
  }
  // The client is held in a local during the refresh and put back whether or not it succeeded. It
  // must be back before the notices are raised, as they take a pointer to it.
  AzureDevopsClient client = std::move(*state.client);
  state.client.reset();
  auto refreshed = build_azure_devops_snapshot(client, account, state.cache);
  state.client = std::move(client);

  // Done after a failed refresh too: the refresh writes to the cache as it goes, so what it read
  // before stopping still shows.
  assemble_azure_devops_snapshot(account, state.cache, state.snapshot);
  std::set<std::string> my_ids = state.cache.my_ids;
  if (state.credential_user_id) my_ids.insert(*state.credential_user_id);
  state.snapshot.auth.user_ids.assign(my_ids.begin(), my_ids.end());
  // Needs the pull requests and builds just assembled, and must come before the spacing that
  // depends on it.
  state.snapshot.fast = is_fast_account(state.snapshot, my_ids);
  const auto spacing = azure_devops_poll_interval(account, state.snapshot.fast);

  if (refreshed) {
    if (state.failures != 0) {
      service_log().info("Azure DevOps accepts the credential again; polling resumed", {log::kv("account_id", account_id)});
      state.failures = 0;
    }
    std::string notes;
    // Notes "a" and "b" become "a; b". They are partial problems, so a successful poll can still
    // carry a `last_error`.
    for (const auto& n : refreshed->notes) notes += (notes.empty() ? "" : "; ") + n;
    state.snapshot.last_error = notes.empty() ? std::nullopt : std::optional<std::string>(notes);
    state.snapshot.fetched_at = Timestamp::now();
    state.next_poll_at = wendro::Clock::real().now_steady() + spacing;
    raise_azure_devops_notices(context.notices, account.id, account, state.cache.organizations, state.cache.repositories,
                               state.snapshot, my_ids, refreshed->pull_orgs_read, refreshed->work_item_orgs,
                               state.client ? &*state.client : nullptr, state.cursor, state.credential_changed);
  } else if (credential_rejection(refreshed.error())) {
    // Stops at the maximum, because wrapping to 0 would read as a credential that is accepted.
    if (state.failures < std::numeric_limits<std::uint32_t>::max()) ++state.failures;
    const auto delay = poll_backoff_secs(state.failures);
    const std::string text = refreshed.error().to_string();
    if (state.failures == 1)
      service_log().warn("Azure DevOps rejected the credential; polling backs off until it is updated",
                         {log::kv("account_id", account_id), log::kv("error", text), log::kv("retry_secs", delay.count())});
    else
      service_log().debug("Azure DevOps still rejects the credential",
                          {log::kv("account_id", account_id), log::kv("error", text), log::kv("failures", state.failures),
                           log::kv("retry_secs", delay.count())});
    const auto chain = refreshed.error().chain();
    // An error without a typed kind passes credential_rejection only when its innermost text is an
    // az sign-in error, so this separates az failures from refusals by HTTP status.
    const bool az_failure = std::holds_alternative<std::monostate>(refreshed.error().kind());
    std::optional<std::string> run_as;
    if (state.client_credential)
      if (const auto* z = std::get_if<AzureDevopsAzSignIn>(&*state.client_credential)) run_as = z->run_as_user;
    state.snapshot.last_error = az_failure ? az_login_message(run_as, context.node_name, chain.back())
                                           : credential_rejected_message(chain.back());
    state.next_poll_at = wendro::Clock::real().now_steady() + delay;
  } else {
    auto delay = std::chrono::duration_cast<AdoClock::duration>(spacing);
    // A throttled account waits at least 300 s: a requested 60 becomes 300, while 900 stays 900.
    // `failures` is left as it is on this path, since such an error does not show that the
    // credential is accepted.
    if (const auto* t = refreshed.error().as<AzureDevopsThrottled>())
      delay = std::chrono::duration_cast<AdoClock::duration>(std::chrono::seconds(std::max<std::uint64_t>(t->retry_after_secs, 300)));
    delay = std::max(delay, std::chrono::duration_cast<AdoClock::duration>(std::chrono::seconds(15)));
    const std::string text = refreshed.error().to_string();
    service_log().warn("Azure DevOps poll failed", {log::kv("account_id", account_id), log::kv("error", text)});
    state.snapshot.last_error = text;
    state.next_poll_at = wendro::Clock::real().now_steady() + delay;
  }
  publish(false);
}

}  // namespace wendro::forge
