#pragma once
// What one Azure DevOps account carries from poll to poll (its snapshot, its API client and
// the sign-in it was built for, the refresh cache, the back-off while the credential is
// refused) and the poll itself: client upkeep, refresh, `last_error`, the next due time, the
// back-off logs and the publication. Calls block (run them on the blocking pool).

#include <functional>
#include <optional>
#include <string>

#include "daemon/forge/azure_devops/poll/notices.hpp"
#include "daemon/forge/azure_devops/poll/refresh.hpp"
#include "protocol/azure_devops/azure_devops_account.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

inline constexpr std::string_view kAdoBaseUrlChanged = "base URL changed, set the credential again";

struct AzureDevopsAccountState {
  explicit AzureDevopsAccountState(const Uuid& id);
  // Out of line, so that the files that make an account's host do not each compile the
  // destruction of the snapshot, client and cache.
  ~AzureDevopsAccountState();

  AzureDevopsSnapshot snapshot;
  std::optional<AzureDevopsClient> client;
  std::optional<AzureDevopsClientAuth> client_credential;  // the sign-in the client was built for
  std::string base_url;                                     // the account's address as configured then
  std::optional<std::string> credential_problem;
  std::optional<std::string> credential_user_id;
  AzureDevopsAccountCache cache;
  AdoClock::time_point next_poll_at = wendro::Clock::real().now_steady();
  std::uint32_t failures = 0;
  std::optional<AdoClock::time_point> last_broadcast_at;
  // What was already announced; dropped (and the file not read) after a credential in use changed.
  std::optional<azure_devops::NotifyCursor> cursor;
  bool credential_changed = false;
};

bool same_client_auth(const std::optional<AzureDevopsClientAuth>& a, const std::optional<AzureDevopsClientAuth>& b);
// A credential that can sign in: the az sign-in, or a token that is not blank.
bool is_usable_azure_devops_credential(const AzureDevopsCredential& credential);
// The stored credential when it was set for the account's base address (normalised); "base
// URL changed, set the credential again" otherwise.
Result<std::optional<AzureDevopsCredential>> check_credential_base_url(std::optional<AzureDevopsCredential> stored,
                                                                          const AzureDevopsAccountConfig& account);
// The snapshot's `auth` record of the usable credential (none: nothing set), its user ids
// widened by the identities the poll found.
AzureDevopsAuth azure_devops_auth_view(const std::optional<AzureDevopsCredential>& credential,
                                       const std::set<std::string>& identity_ids);
// The same record from the credential alone: its own user id, when it has one.
AzureDevopsAuth snapshot_auth(const std::optional<AzureDevopsCredential>& credential);
// Whether two snapshots of an account differ in anything clients see: everything but the
// account id and the fetch time.
bool snapshot_changed(const AzureDevopsSnapshot& a, const AzureDevopsSnapshot& b);
// Everything earlier polls produced: the snapshot's lists and the refresh cache.
void reset_azure_devops_cache(AzureDevopsAccountState& state);
// 15 s while `fast`, else the interval kept within 15 to 3600 s.
std::chrono::seconds azure_devops_poll_interval(const AzureDevopsAccountConfig& account, bool fast);

// Keeps the state's client in line with the stored credential and base address; whether it
// holds a client now. Fails only when a client cannot be built.
Result<bool> ensure_azure_devops_client(const ForgeEndpoints& endpoints, const AzCli& az,
                                        const AzureDevopsAccountConfig& account,
                                        const std::optional<AzureDevopsCredential>& stored, AzureDevopsAccountState& state);

struct AzureDevopsPollContext {
  ForgeEndpoints endpoints;
  AzCli az;
  std::function<std::optional<AzureDevopsCredential>()> stored_credential;
  std::optional<std::string> node_name;  // this node's display name, for the az sign-in hint
  // Stores the published copy; sends it on when `force`, first, or 300 s after the last send.
  std::function<void(AzureDevopsAccountState&, bool force)> publish;
  NoticeContext notices;
};

void azure_devops_poll(const AzureDevopsPollContext& context, const AzureDevopsAccountConfig& account,
                       AzureDevopsAccountState& state);

}  // namespace wendro::forge
