// The remote-update settings requests and the settings a peer synced.
#include "daemon/node_update/self_update.hpp"

#include <cctype>

#include "daemon/config/file/migrations.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/http/update_url.hpp"

namespace wendro::daemon::node_update {

RemoteUpdateSettings serve_get_remote_update_settings(const NodeUpdateServices& s) {
  // The writer mutex is held by apply_synced_update_settings through its save, so this read waits
  // for a change in progress to finish.
  std::lock_guard lock(s.config->writer_mutex());
  auto snap = s.config->snapshot();
  return config::remote_update_settings(snap && snap->update ? *snap->update : config::default_update_section());
}

Result<void> apply_synced_update_settings(const NodeUpdateServices& s, const RemoteUpdateSettings& settings) {
  std::lock_guard lock(s.config->writer_mutex());
  // Changes go into a copy, so whoever still holds the old snapshot keeps a consistent one, and
  // the other sections carry over. Copy, replacement and save share one lock; otherwise two
  // writers could lose each other's change.
  auto next = std::make_shared<config::DaemonConfig>(*s.config->snapshot());
  next->update = config::update_section_from_remote(settings);
  s.config->replace(next);  // the running configuration keeps the new table even when the save fails
  if (auto saved = config::save_config(s.config_path, *next); !saved)
    return failf("failed to save remote-update settings: {}", saved.error().to_string());
  return {};
}

// Trimming moves only the local view; `settings` keeps its text as sent. A URL of nothing but
// spaces therefore passes like a missing one.
Result<void> check_remote_update_settings(const RemoteUpdateSettings& settings) {
  if (!settings.manifest_url) return {};
  std::string_view url = *settings.manifest_url;
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
  if (url.empty()) return {};  // no address: the default applies
  if (auto ok = http::parse_update_url(url); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// Check, store, then tell the peers: a refused URL changes nothing, and peers hear only of
// settings that were saved here.
Result<RemoteUpdateSettings> serve_set_remote_update_settings(const NodeUpdateServices& s, RemoteUpdateSettings settings) {
  if (auto ok = check_remote_update_settings(settings); !ok) return std::unexpected(std::move(ok.error()));
  if (auto stored = apply_synced_update_settings(s, settings); !stored) return std::unexpected(std::move(stored.error()));
  if (s.peers) s.peers->sync_settings(settings);
  return settings;
}

}  // namespace wendro::daemon::node_update
