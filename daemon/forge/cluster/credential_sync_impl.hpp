#pragma once
// The bodies of the generic list and credential operations (daemon/forge/cluster/credential_sync.hpp), with
// the explicit instantiation of them for one kind: each kind is compiled in a file of its own
// (forge_credential_sync_<kind>.cpp), so that no file pays for all three.

#include "daemon/forge/cluster/credential_sync.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/core/section_edit.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::forge {

template <class K>
Result<CredentialUpdate> credential_update_for(const std::vector<Uuid>& hosts, const Uuid& id,
                                               const typename K::Credential& credential) {
  json::Value secret = rec::to_value(credential);
  if (secret.is_null()) return fail(fmt::format("failed to encode the {} secret", K::name));
  return CredentialUpdate{.hosts = hosts,
                          .secret = std::move(secret),
                          .account_id = id,
                          .updated_at = credential.updated_at,
                          .kind = K::kind};
}

template <class K>
void relay_forge_credentials(const ForgeNodes& nodes, const typename K::Section& section,
                             const std::vector<typename K::Account>& accounts) {
  const auto& stored = section.*K::credentials;
  for (const auto& account : accounts) {
    auto it = stored.find(account.id.to_string());
    if (it == stored.end() || K::bound_to_node(it->second)) continue;
    auto update = credential_update_for<K>(host_list(account), account.id, it->second);
    if (update) (void)nodes.secret_updates().send(std::move(*update));
  }
}

template <class K>
Result<void> store_forge_credential(config::SharedConfig& live, const SaveConfig& save, const ForgeNodes& nodes,
                                    const Uuid& id, std::optional<typename K::Credential> credential,
                                    std::string_view noun, std::int64_t now_ms) {
  CredentialUpdate update;
  bool bound = false;
  {
    std::lock_guard writer(live.writer_mutex());
    auto next = config_copy_for_edit(live);
    auto& slot = (*next).*K::section;
    if (!slot) slot = typename K::Section{};
    std::vector<Uuid> hosts;
    for (const auto& a : slot->accounts)
      if (a.id == id) {
        hosts = host_list(a);
        break;
      }
    auto& stored = (*slot).*K::credentials;
    const std::string key = id.to_string();
    auto previous = stored.find(key);
    const std::int64_t after = previous == stored.end() ? 1 : previous->second.updated_at + 1;
    typename K::Credential record = credential ? std::move(*credential) : typename K::Credential{};
    record.updated_at = std::max(now_ms, after);
    auto built = credential_update_for<K>(hosts, id, record);
    if (!built) return std::unexpected(std::move(built.error()));
    update = std::move(*built);
    bound = K::bound_to_node(record);
    stored[key] = std::move(record);
    if (auto saved = save(*next); !saved)
      return std::unexpected(std::move(saved.error()).context(fmt::format("failed to save the {}", noun)));
    live.replace(std::move(next));
  }
  // A node-bound credential stays here (a peer would refuse it anyway).
  if (bound) return {};
  (void)nodes.secret_updates().send(std::move(update));
  return {};
}

template <class K>
std::vector<CredentialUpdate> credential_updates_for_peer(const config::SharedConfig& live, const Uuid& peer) {
  std::vector<CredentialUpdate> out;
  std::lock_guard writer(live.writer_mutex());
  auto snapshot = live.snapshot();
  const auto& section = (*snapshot).*K::section;
  if (!section) return out;
  const auto& stored = (*section).*K::credentials;
  for (const auto& account : section->accounts) {
    auto hosts = host_list(account);
    if (std::find(hosts.begin(), hosts.end(), peer) == hosts.end()) continue;
    auto it = stored.find(account.id.to_string());
    if (it == stored.end() || K::bound_to_node(it->second)) continue;
    if (auto update = credential_update_for<K>(hosts, account.id, it->second)) out.push_back(std::move(*update));
  }
  return out;
}

template <class K>
Result<SyncedCredential> accept_synced_credential(config::SharedConfig& live, const SaveConfig& save,
                                                  const std::optional<Uuid>& local, const Uuid& id, std::int64_t stamp,
                                                  const json::Value& secret) {
  auto decoded = rec::read<typename K::Credential>(secret);
  if (!decoded)
    return std::unexpected(std::move(decoded.error()).context(fmt::format("invalid synced {} secret", K::name)));
  if (K::bound_to_node(*decoded)) return fail(fmt::format("a {} secret bound to its node cannot be synced", K::name));
  if (decoded->updated_at != stamp) return fail(fmt::format("synced {} secret has a mismatched timestamp", K::name));
  std::lock_guard writer(live.writer_mutex());
  auto next = config_copy_for_edit(live);
  auto& section = (*next).*K::section;
  if (!section) return SyncedCredential::ignored;
  auto account =
      std::find_if(section->accounts.begin(), section->accounts.end(), [&](const auto& a) { return a.id == id; });
  if (account == section->accounts.end()) return SyncedCredential::ignored;
  if (!may_host(host_list(*account), local)) return SyncedCredential::ignored;
  auto& stored = (*section).*K::credentials;
  const std::string key = id.to_string();
  if (auto it = stored.find(key); it != stored.end() && it->second.updated_at >= stamp)
    return SyncedCredential::ignored;
  stored[key] = std::move(*decoded);
  if (auto saved = save(*next); !saved)
    return std::unexpected(
        std::move(saved.error()).context(fmt::format("failed to save the synced {} secret", K::name)));
  live.replace(std::move(next));
  return SyncedCredential::stored;
}

template <class K>
bool check_synced_host_lists(const std::vector<typename K::Account>& current,
                             const std::vector<typename K::Account>& received, const Uuid& sender) {
  bool refused = false;
  for (const auto& r : received) {
    auto c = std::find_if(current.begin(), current.end(), [&](const auto& a) { return a.id == r.id; });
    if (c == current.end() || !host_list_changes(*c, r)) continue;
    const auto hosts = host_list(*c);
    if (std::find(hosts.begin(), hosts.end(), sender) != hosts.end()) continue;
    forge_sync_log().warn(fmt::format("refused a {} account list that changes a host list from a node outside it; "
                                      "waiting for the list from one of the account's hosts",
                                      K::name),
                          {log::kv("peer", sender.to_string()), log::kv("account_id", r.id.to_string())});
    refused = true;
  }
  return refused;
}

template <class K>
Result<SyncedList> apply_synced_account_list(config::SharedConfig& live, const SaveConfig& save,
                                             const ForgeNodes& nodes, const Uuid& sender, typename K::Shared shared,
                                             std::vector<Uuid>* changed) {
  std::lock_guard writer(live.writer_mutex());
  auto next = config_copy_for_edit(live);
  auto& slot = (*next).*K::section;
  const std::int64_t own = slot ? slot->updated_at : 0;
  if (shared.updated_at <= own) return SyncedList::stale;
  const std::vector<typename K::Account> current = slot ? slot->accounts : std::vector<typename K::Account>{};
  if (check_synced_host_lists<K>(current, shared.accounts, sender)) return SyncedList::refused;
  if (!slot) slot = typename K::Section{};
  relay_forge_credentials<K>(nodes, *slot, shared.accounts);
  if (changed)
    for (const auto& r : shared.accounts) {
      auto c = std::find_if(current.begin(), current.end(), [&](const auto& a) { return a.id == r.id; });
      if (c == current.end() || !(*c == r)) changed->push_back(r.id);
    }
  slot->accounts = std::move(shared.accounts);
  retain_hosted_credentials((*slot).*K::credentials, slot->accounts, nodes.local_node_id());
  slot->updated_at = shared.updated_at;
  if (auto saved = save(*next); !saved)
    return std::unexpected(
        std::move(saved.error()).context(fmt::format("failed to save the synced {} account list", K::name)));
  live.replace(std::move(next));
  return SyncedList::applied;
}

template <class K>
typename K::Shared shared_forge_accounts(const config::SharedConfig& live) {
  typename K::Shared shared;
  auto snapshot = live.snapshot();
  if (const auto& section = (*snapshot).*K::section) {
    shared.accounts = section->accounts;
    shared.updated_at = section->updated_at;
  }
  return shared;
}

// Every operation, compiled for kind K.
#define WENDRO_FORGE_SYNC_FOR(K)                                                                                     \
  template Result<CredentialUpdate> credential_update_for<K>(const std::vector<Uuid>& hosts, const Uuid& id,         \
                                                             const K::Credential& credential);                       \
  template void relay_forge_credentials<K>(const ForgeNodes& nodes, const K::Section& section,                       \
                                           const std::vector<K::Account>& accounts);                                 \
  template Result<void> store_forge_credential<K>(                                                                   \
      config::SharedConfig& live, const SaveConfig& save, const ForgeNodes& nodes, const Uuid& id,                  \
      std::optional<K::Credential> credential, std::string_view noun, std::int64_t now_ms);                          \
  template std::vector<CredentialUpdate> credential_updates_for_peer<K>(const config::SharedConfig& live,            \
                                                                        const Uuid& peer);                           \
  template Result<SyncedCredential> accept_synced_credential<K>(config::SharedConfig& live, const SaveConfig& save, \
                                                                const std::optional<Uuid>& local, const Uuid& id,    \
                                                                std::int64_t stamp, const json::Value& secret);      \
  template bool check_synced_host_lists<K>(const std::vector<K::Account>& current,                                   \
                                           const std::vector<K::Account>& received, const Uuid& sender);             \
  template Result<SyncedList> apply_synced_account_list<K>(config::SharedConfig& live, const SaveConfig& save,      \
                                                           const ForgeNodes& nodes, const Uuid& sender,              \
                                                           K::Shared shared, std::vector<Uuid>* changed);            \
  template K::Shared shared_forge_accounts<K>(const config::SharedConfig& live);

}  // namespace wendro::forge
