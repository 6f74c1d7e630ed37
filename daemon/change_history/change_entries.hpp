#pragma once
// One node's change history as a list: the store's rows and the configuration file's versions
// turned into entries, newest first and capped, and the before and after records of an entry
// with their secrets masked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/change_history/change_services.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "protocol/node/change_history.hpp"
#include "util/error.hpp"
#include "util/history/config_history.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::change_history {

inline constexpr std::uint32_t kMaxListed = 1000;

// 0 counts as 1, anything above 1000 as 1000.
std::uint32_t clamp_limit(std::uint32_t limit);

// Newest first; equal times in ascending order of the ids' bytes; at most clamp_limit(limit).
void sort_and_cap_entries(std::vector<ChangeEntry>& entries, std::uint32_t limit);

ChangeEntry entry_from_row(const db::ChangeEntryRow& row);
// None when the version's id is not a UUID.
std::optional<ChangeEntry> config_version_entry(const history::HistoryVersion& version);

// The configuration file's versions, newest first; none (and a WARN) without a configuration path.
std::vector<history::HistoryVersion> list_config_versions_for_history(const ChangeHistoryServices& services);

// history.key of the data folder; none (a WARN when it exists but cannot be read) otherwise.
std::optional<history::HistoryKey> load_history_key(const ChangeHistoryServices& services);

// Every member whose key names a secret (or ends in "_enc") and whose value is not null becomes
// a marker: "<encrypted secret, fp …>" keyed by the value's JSON text, or "fp unknown" without
// a key.
void mask_record_secrets(json::Value& value, const history::HistoryKey* key);
// A stored record as shown: masked, pretty JSON; "<unreadable record>" for text that is not JSON.
std::optional<std::string> render_masked_record(const std::optional<std::string>& text, const history::HistoryKey* key);

// This node's entries of `kind` (all kinds when none), newest first, at most the clamped
// limit; config versions only on a node without a store.
Result<std::vector<ChangeEntry>> list_local_changes(const ChangeHistoryServices& services,
                                                    const std::optional<ChangeKind>& kind, std::uint32_t limit);

}  // namespace wendro::daemon::change_history
