/*
 * Keeps folder colours in step with changes to the folders themselves. Colours are reached through
 * the callbacks of a store that may lack some of them, and each callback runs under the store's
 * lock, so a load and the save that follows are not interleaved with another change made here.
 * When the colours were rewritten, the path of the folders file is added to the outcome's changed
 * files. Setting a colour reports its errors to the client, while following a delete or rename
 * logs them and leaves the reply as it was.
 */
#include "daemon/notes/vault/colors.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "daemon/notes/log.hpp"
#include "protocol/server_message/files/notes.hpp"

namespace wendro::notes {

namespace fs = std::filesystem;
namespace sm = server_message;

namespace {

constexpr std::string_view kFoldersFile = ".wendro-folders.json";

// `path` is `folder` or lies below it (byte for byte).
bool at_or_below(std::string_view path, std::string_view folder) {
  // The separator test keeps siblings apart: "work" covers "work" and "work/2024", but not
  // "workshop".
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

VaultFileOutcome error_reply(std::string message, std::string_view request_id) {
  return {ServerMessage::make(sm::NoteError{std::nullopt, std::nullopt, std::nullopt, std::string(request_id), std::move(message)}),
          {}, {}};
}

}  // namespace

Result<bool> move_folder_colors(const FolderColorStore& store, const fs::path& root, std::string_view from, std::string_view to) {
  if (!store.load || !store.save) return false;
  // Held from load to save; released in between, a colour set by another request could be
  // overwritten by this older copy.
  std::lock_guard guard(*store.lock);
  auto file = store.load(root);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<std::pair<std::string, FolderMeta>> moved;
  for (auto it = file->folders.begin(); it != file->folders.end();) {
    if (at_or_below(it->first, from)) {
      // The part after `from` is kept: moving "work" to "jobs" turns "work/2024" into "jobs/2024"
      // and "work" into "jobs".
      moved.emplace_back(std::string(to) + it->first.substr(from.size()), std::move(it->second));
      it = file->folders.erase(it);
    } else {
      ++it;
    }
  }
  // With no coloured folder affected the file is not rewritten, and false tells the caller there
  // is nothing to report.
  if (moved.empty()) return false;
  // Inserted after the scan, so a new key cannot be visited and moved a second time. An entry
  // already stored under the new path is replaced.
  for (auto& [path, meta] : moved) file->folders.insert_or_assign(std::move(path), std::move(meta));
  if (auto saved = store.save(root, *file); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

std::optional<fs::path> folders_file_if_changed(const fs::path& root, const Result<bool>& outcome) {
  if (!outcome) {
    notes_log().warn("notes: folder colors not updated", {log::kv("error", outcome.error().to_string())});
    return std::nullopt;
  }
  if (!*outcome) return std::nullopt;
  return root / kFoldersFile;
}

VaultFileOutcome set_folder_color(const VaultRoot& vault, const FolderColorStore& store, std::string_view path,
                                  const std::optional<std::string>& color, std::string_view request_id) {
  auto rel = resolve_existing_vault_path(vault, path);
  if (!rel) return error_reply(rel.error().to_string(), request_id);
  if (rel->empty()) return error_reply("the vault root has no color", request_id);
  // The path is already resolved, so a link found in the last place now is described as a link and
  // refused as not a folder.
  auto meta = vault.dir.stat(*rel, platform::Links::no_last);
  if (!meta || !S_ISDIR(meta->st_mode)) return error_reply(fmt::format("not a folder: {}", path), request_id);
  if (!store.set) return error_reply("folder colors are not kept on this node", request_id);
  const std::string display = vault_display_path(*rel);
  // The lambda limits the lock to the store call, so the reply is built without holding it.
  Result<bool> changed = [&]() -> Result<bool> {
    std::lock_guard guard(*store.lock);
    return store.set(vault.root, display, color);
  }();
  if (!changed) return error_reply(changed.error().to_string(), request_id);
  VaultFileOutcome out{ServerMessage::make(sm::NoteActionResult{std::nullopt, "", std::string(request_id), display}), {}, {}};
  // An unchanged colour still gets a success reply, but no changed file is listed.
  if (*changed) out.changed.push_back(vault.root / kFoldersFile);
  return out;
}

void forget_deleted_folder_colors(const VaultRoot& vault, const FolderColorStore& store, std::string_view display_path,
                                  VaultFileOutcome& outcome) {
  if (!store.forget) return;
  // The result goes through folders_file_if_changed, so an error here ends as a log line and the
  // finished delete is still reported as done.
  Result<bool> forgotten = [&]() -> Result<bool> {
    std::lock_guard guard(*store.lock);
    return store.forget(vault.root, display_path);
  }();
  if (auto file = folders_file_if_changed(vault.root, forgotten)) outcome.changed.push_back(std::move(*file));
}

void move_renamed_folder_colors(const VaultRoot& vault, const FolderColorStore& store, std::string_view from,
                                std::string_view to, VaultFileOutcome& outcome) {
  auto moved = move_folder_colors(store, vault.root, from, to);
  if (auto file = folders_file_if_changed(vault.root, moved)) outcome.changed.push_back(std::move(*file));
}

}  // namespace wendro::notes
