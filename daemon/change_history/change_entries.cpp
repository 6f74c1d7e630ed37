/*
 * Turns configuration versions and database rows into one kind of entry, and masks the secrets in
 * stored records. list_local_changes gathers both sources, stamps the node id, then sorts and caps
 * the merged list. The detail request uses the same conversions, so an entry looks the same in the
 * list and on its own. A missing history key does not stop masking; it only costs the fingerprint.
 */
#include "daemon/change_history/change_entries.hpp"

#include <algorithm>

#include "daemon/change_history/change_log.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::change_history {

std::uint32_t clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, kMaxListed); }

// The id breaks ties so that entries with equal times come out in the same order whatever order
// they were gathered in. The cut must follow the sort, or newer entries could be lost.
void sort_and_cap_entries(std::vector<ChangeEntry>& entries, std::uint32_t limit) {
  std::stable_sort(entries.begin(), entries.end(), [](const ChangeEntry& a, const ChangeEntry& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.id.bytes() < b.id.bytes();
  });
  if (entries.size() > clamp_limit(limit)) entries.resize(clamp_limit(limit));
}

ChangeEntry entry_from_row(const db::ChangeEntryRow& row) {
  ChangeEntry e;
  // A row whose id does not parse is still listed, with the id left at its default, whereas a
  // configuration version with such an id is dropped.
  if (auto id = Uuid::parse(row.id)) e.id = *id;
  e.at = row.at;
  e.kind = row.kind;
  e.action = row.action;
  e.target_id = row.target_id;
  e.target_name = row.target_name;
  e.actor = row.actor;
  e.summary = row.summary;
  e.restorable = row.restorable;
  return e;
}

std::optional<ChangeEntry> config_version_entry(const history::HistoryVersion& version) {
  // The id is what a later detail request looks the version up by, so a version without a valid
  // one is not offered.
  auto id = Uuid::parse(version.meta.id);
  if (!id) return std::nullopt;
  ChangeEntry e;
  e.id = *id;
  e.at = version.meta.at;
  e.kind = ChangeKind::Config;
  switch (version.meta.action) {
    case history::VersionAction::updated: e.action = ChangeAction::Updated; break;
    case history::VersionAction::restored: e.action = ChangeAction::Restored; break;
    case history::VersionAction::pre_update: e.action = ChangeAction::PreUpdate; break;
  }
  // For configuration entries the target id is the version's name, not a UUID.
  e.target_id = version.name;
  e.target_name = "config.toml";
  e.actor = version.meta.actor;
  // A pre-update version's reason only repeats what its summary says.
  if (!version.meta.reason.empty() && version.meta.action != history::VersionAction::pre_update)
    e.summary = version.meta.reason + ": " + version.meta.summary;
  else
    e.summary = version.meta.summary;
  e.restorable = true;
  return e;
}

std::vector<history::HistoryVersion> list_config_versions_for_history(const ChangeHistoryServices& services) {
  if (services.config_path.empty()) {
    change_log().warn("change history: no config path", {kv("error", "the daemon has no configuration file")});
    return {};
  }
  return history::list_config_versions_for(services.config_path);
}

std::optional<history::HistoryKey> load_history_key(const ChangeHistoryServices& services) {
  // No data folder is an ordinary case and is not logged, unlike a failed load.
  if (services.data_dir.empty()) return std::nullopt;
  auto key = history::load_history_key(history::history_key_path(services.data_dir));
  if (!key) {
    change_log().warn("change history: history key unreadable", {kv("error", key.error().to_string())});
    return std::nullopt;
  }
  return std::move(*key);
}

namespace {

bool secret_member(std::string_view key) { return history::is_secret_key(key) || key.ends_with("_enc"); }

}  // namespace

// Walks arrays and objects in place to any depth. A scalar that is not a member of an object has
// no key to judge it by and is left as it is.
void mask_record_secrets(json::Value& value, const history::HistoryKey* key) {
  if (value.is_array()) {
    for (auto& element : value.as_array()) mask_record_secrets(element, key);
    return;
  }
  if (!value.is_object()) return;
  for (auto& member : value.as_object()) {
    // Null stays visible, so a reader can tell a secret that was not set from a hidden one.
    if (secret_member(member.key) && !member.value.is_null()) {
      // The whole value is replaced, even an object or array, and not descended into. The
      // fingerprint covers the compact JSON, so a string is hashed with its quotes; equal values
      // under one key give equal marks, which shows whether a secret changed.
      member.value = key ? history::secret_fingerprint_text(*key, json::to_compact(member.value))
                         : std::string("<encrypted secret, fp unknown>");
      continue;
    }
    mask_record_secrets(member.value, key);
  }
}

std::optional<std::string> render_masked_record(const std::optional<std::string>& text, const history::HistoryKey* key) {
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  // A fixed text is returned rather than the raw one, which could not be masked.
  if (!value) return std::string("<unreadable record>");
  mask_record_secrets(*value, key);
  return json::to_pretty(*value);
}

Result<std::vector<ChangeEntry>> list_local_changes(const ChangeHistoryServices& services,
                                                    const std::optional<ChangeKind>& kind, std::uint32_t limit) {
  const std::uint32_t capped = clamp_limit(limit);
  std::vector<ChangeEntry> entries;
  // Versions are added without a limit here, as the cap applies to the merged list. With a limit
  // of 50, 80 versions and 50 rows make 130 entries, of which the newest 50 remain.
  if (!kind || *kind == ChangeKind::Config)
    for (const auto& version : list_config_versions_for_history(services))
      if (auto entry = config_version_entry(version)) entries.push_back(std::move(*entry));
  // Configuration changes come from the file's versions, so a request for that kind alone skips
  // the database and cannot fail on it.
  if (services.db && (!kind || *kind != ChangeKind::Config)) {
    auto rows = db::list_changes(*services.db, kind, capped);
    if (!rows) return failf("failed to read the change history: {}", rows.error().to_string());
    for (const auto& row : *rows) entries.push_back(entry_from_row(row));
  }
  // Entries carry a node id only in a cluster.
  if (services.cluster_node_id)
    for (auto& e : entries) e.node_id = services.cluster_node_id;
  sort_and_cap_entries(entries, capped);
  return entries;
}

}  // namespace wendro::daemon::change_history
