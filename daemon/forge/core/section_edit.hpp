#pragma once
// One edit of a forge's section of the live configuration (`[gitlab]`, `[azure_devops]`): under
// the configuration's writer lock a copy is changed, the section stamped past its last change,
// saved, and only then installed, so a failed save changes nothing. The accounts of a section
// and the secrets kept per account id are edited through these.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/forge/cluster/kinds.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

// A copy of the installed configuration for an edit (the caller holds the writer lock). Out of
// line (daemon/forge/core/section_edit.cpp): the copy and destruction of the whole configuration are then
// compiled once, not again in every file that edits a forge's section.
std::shared_ptr<config::DaemonConfig> config_copy_for_edit(const config::SharedConfig& live);

// The installed section after `change`; none when the configuration has no such section and
// `create` is false (nothing is saved then). A failed save fails with `failure` as its context.
template <class Section, class Change>
Result<std::optional<Section>> edit_forge_section(config::SharedConfig& live, const SaveConfig& save,
                                                  std::optional<Section> config::DaemonConfig::*member, bool create,
                                                  std::int64_t now_ms, std::string_view failure, Change&& change) {
  std::lock_guard writer(live.writer_mutex());
  auto next = config_copy_for_edit(live);
  auto& slot = (*next).*member;
  if (!slot) {
    if (!create) return std::optional<Section>{};
    slot = Section{};
  }
  change(*slot);
  slot->updated_at = std::max(now_ms, slot->updated_at + 1);
  if (auto saved = save(*next); !saved) return std::unexpected(std::move(saved.error()).context(std::string(failure)));
  std::optional<Section> installed = *slot;
  live.replace(std::move(next));
  return installed;
}

// Puts the account in the list in its place (by id), or at the end.
template <class Account>
void upsert_account(std::vector<Account>& accounts, const Account& account) {
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == account.id; });
  if (found != accounts.end()) {
    *found = account;
  } else {
    accounts.push_back(account);
  }
}

// Drops the account, and every secret kept for an id the list no longer holds.
template <class Account, class Secret>
void remove_account(std::vector<Account>& accounts, std::map<std::string, Secret>& secrets, const Uuid& id) {
  std::erase_if(accounts, [&](const Account& a) { return a.id == id; });
  std::erase_if(secrets, [&](const auto& e) {
    return std::none_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id.to_string() == e.first; });
  });
}

// The secret kept for the account in the live configuration's section, if any.
template <class Section, class Secret>
std::optional<Secret> stored_account_secret(const config::SharedConfig& live,
                                            std::optional<Section> config::DaemonConfig::*member,
                                            std::map<std::string, Secret> Section::*secrets, const Uuid& id) {
  auto snapshot = live.snapshot();
  if (!snapshot) return std::nullopt;
  const auto& section = (*snapshot).*member;
  if (!section) return std::nullopt;
  const auto& kept = (*section).*secrets;
  auto it = kept.find(id.to_string());
  if (it == kept.end()) return std::nullopt;
  return it->second;
}

}  // namespace wendro::forge
