#pragma once
// The cluster side of a forge kind's account list and credentials, once for the three kinds
// (a kind is one of daemon/forge/cluster/kinds.hpp). A node keeps an account's credential only while it is
// in the account's host list; each stored change goes, as a credential update, to the other
// nodes of that list, and a peer that links is caught up with every credential it may hold.
// A received list is applied only when newer, and only when no account's host list is moved
// by a node outside it, so only the nodes holding a credential decide where it goes.
//
// The functions that change the configuration take its writer lock and save before the new
// configuration is installed; none holds the lock across a network call. They are compiled
// once for the three kinds (forge_credential_sync.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/cluster/kinds.hpp"
#include "daemon/forge/cluster/routing.hpp"
#include "util/json/value.hpp"
#include "util/log/log.hpp"

namespace wendro::config {
class SharedConfig;
}  // namespace wendro::config

namespace wendro::forge {

const log::Log& forge_sync_log();

// The update carrying `credential` (its own stamp) to the account's host list.
template <class K>
Result<CredentialUpdate> credential_update_for(const std::vector<Uuid>& hosts, const Uuid& id,
                                               const typename K::Credential& credential);

// After a list change (the caller holds the configuration lock): the stored credential of
// each listed account announced again with its own stamp, so nodes newly added to a host list
// get it. A node-bound credential is never announced.
template <class K>
void relay_forge_credentials(const ForgeNodes& nodes, const typename K::Section& section,
                             const std::vector<typename K::Account>& accounts);

// Stores (or with none clears) one account's credential under a stamp that grows strictly
// per account, saves, then announces it to the account's host list. "failed to save the
// {noun}" when the file cannot be written: nothing is announced then.
template <class K>
Result<void> store_forge_credential(config::SharedConfig& live, const SaveConfig& save, const ForgeNodes& nodes,
                                    const Uuid& id, std::optional<typename K::Credential> credential, std::string_view noun,
                                    std::int64_t now_ms);

// The updates a peer that just linked may hold: the stored credential of every account whose
// host list names it, in account order (node-bound ones left out).
template <class K>
std::vector<CredentialUpdate> credential_updates_for_peer(const config::SharedConfig& live, const Uuid& peer);

enum class SyncedCredential { stored, ignored };

// A credential a peer sent: refused when it does not read, is node-bound or its stamp differs
// from the message's; ignored for an account this node does not know or may not hold, or when
// the stored one is as new; else stored and saved (the caller polls the account early).
template <class K>
Result<SyncedCredential> accept_synced_credential(config::SharedConfig& live, const SaveConfig& save,
                                                  const std::optional<Uuid>& local, const Uuid& id, std::int64_t stamp,
                                                  const json::Value& secret);

// True when a received list must not be applied: it moves some account's host list and the
// sender is outside that account's current host list (one WARN per such account).
template <class K>
bool check_synced_host_lists(const std::vector<typename K::Account>& current, const std::vector<typename K::Account>& received,
                             const Uuid& sender);

enum class SyncedList { applied, stale, refused };

// A peer's whole account list of the kind: applied when its stamp is newer than this node's
// section and the host-list guard lets it through. The credentials are relayed to the new
// host lists, then those this node may no longer hold are dropped; the section takes the
// list's stamp. `changed` receives the ids whose record changed or is new.
template <class K>
Result<SyncedList> apply_synced_account_list(config::SharedConfig& live, const SaveConfig& save, const ForgeNodes& nodes,
                                             const Uuid& sender, typename K::Shared shared, std::vector<Uuid>* changed);

// The kind's list as it goes to the peers: the accounts with the section's stamp.
template <class K>
typename K::Shared shared_forge_accounts(const config::SharedConfig& live);

}  // namespace wendro::forge
