/*
 * Builds the callbacks through which the notes requests reach the configuration, folder colours,
 * staged uploads and vault sync. The sync callbacks all draw on one process-wide sync state, made
 * at the first call of notes_sync_state, so they see the same sync times and wake the same resync
 * signal. Setting up the table starts no sync; work begins when a request calls back.
 */
#include "daemon/startup/wiring/services/notes.hpp"

#include "daemon/core/paths.hpp"
#include "daemon/files/file_window.hpp"
#include "daemon/files/folder_colors.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/notes_sync/manual_sync.hpp"
#include "daemon/notes_sync/uploads.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/startup/cluster/vault_list.hpp"
#include "protocol/client_message/files/files.hpp"
#include "daemon/session_files/staging.hpp"

namespace wendro::daemon {

namespace fs = std::filesystem;

namespace {

// Turns the file layer's answer into the Result that the notes services use, moving the error or
// the value across. The void case needs its own branch because there is no value to move; it
// returns plain success.
template <class T>
Result<T> as_result(files::Answer<T> answer) {
  if (!answer) return fail(std::move(answer.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*answer);
}

}  // namespace

const notes_sync::NotesSyncState& notes_sync_state(const ServerState& state) {
  // One daemon per process: the first caller's broadcasts are the daemon's.
  static const notes_sync::NotesSyncState shared = [&] {
    notes_sync::NotesSyncState made;
    if (state.broadcasts)
      made.notes_changed = [broadcasts = state.broadcasts](std::string vault_id) { broadcasts->notes_changed.send(std::move(vault_id)); };
    return made;
  }();
  return shared;
}

std::shared_ptr<const notes::NotesServices> notes_services(const std::shared_ptr<ServerState>& state) {
  auto s = std::make_shared<notes::NotesServices>();
  s->config = state->shared_config;
  s->blocking = state->blocking;
  s->guess_mime = &files::mime_for_path;
  s->colors.load = [](const fs::path& root) { return as_result(files::load_folders_file(root)); };
  s->colors.save = [](const fs::path& root, const FoldersFile& file) { return as_result(files::save_folders_file(root, file)); };
  s->colors.set = [](const fs::path& root, const std::string& folder, const std::optional<std::string>& color) {
    return as_result(files::set_folder_color(root, folder, color));
  };
  s->colors.forget = [](const fs::path& root, std::string_view folder) {
    return as_result(files::forget_folder_colors(root, folder));
  };
  // Finds a staged upload by its id below the data directory and returns only its path; a failure
  // of either step is passed on unchanged.
  s->find_upload = [](const Uuid& id) -> Result<fs::path> {
    auto dir = ensure_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto staged = session_files::resolve_uploaded_file(*dir, id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return staged->path;
  };
  s->release_upload = [](const Uuid& id, const fs::path& file) { session_files::remove_staged_upload({id, file}); };
  s->last_sync = [times = notes_sync_state(*state).last_sync](std::string_view vault_id) { return times->get(vault_id); };
  // Only two kinds of request are told apart: SyncNotes runs a sync in the direction it names, and
  // anything else is answered with a connection test. Either runs to its end before the reply is
  // made.
  s->bucket_request = [sync = notes_sync_state(*state)](const ClientMessage& request, const config::VaultSection& vault) {
    if (const auto* r = request.get<client_message::SyncNotes>())
      return ServerMessage::make(notes_sync::run_manual_sync(vault, r->direction, sync));
    return ServerMessage::make(notes_sync::test_vault_connection(vault));
  };
  if (state->config && !state->config->config_path.empty())
    s->save_config = [path = state->config->config_path](const config::DaemonConfig& config) { return config::save_config(path, config); };
  // Wakes the sync first, then tells the clients, who are skipped when there are no broadcasts.
  s->vaults_changed = [resync = notes_sync_state(*state).resync, broadcasts = state->broadcasts] {
    resync->notify();
    if (broadcasts) broadcasts->vaults_changed.send(true);
  };
  // Each saved change of the list goes to the linked peers, each seeing it as it may.
  std::weak_ptr<ServerState> weak = state;
  s->share_vault_list = [weak](config::ConfigSnapshot config) {
    auto live = weak.lock();
    // Outside a cluster, or before the node or the session loop exists, the change is not sent to
    // anyone.
    if (!live || !live->cluster_node || !live->session_loop) return;
    spawn_logged(live->session_loop, "vault list to peers", send_vault_list_to_peers(live->cluster_node, std::move(config)));
  };
  // The sync after an edit needs the live configuration to look up the vault, so without one the
  // callback stays unset.
  if (state->shared_config)
    s->vault_changed = [config = state->shared_config](std::string vault_id, std::vector<fs::path> removed, std::vector<fs::path> changed) {
      notes_sync::sync_after_edit(*config, vault_id, removed, changed);
    };
  return s;
}

}  // namespace wendro::daemon
