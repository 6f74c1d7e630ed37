/*
 * Gathers what the notes requests need into one services object: file-layer calls for folder
 * colours, lookups of staged uploads, the configuration and the blocking pool. The colour closures
 * capture nothing and pass their outcome through as_result, which turns the file layer's answers
 * into Result.
 */
#include "daemon/startup/wiring/notes.hpp"

#include "daemon/core/paths.hpp"
#include "daemon/files/file_window.hpp"
#include "daemon/files/folder_colors.hpp"
#include "daemon/session_files/staging.hpp"

namespace wendro::daemon {

namespace fs = std::filesystem;

namespace {

// An Answer<void> has no value to move out, so success becomes an empty Result; if constexpr keeps
// the dereferencing branch from being compiled for that case.
template <class T>
Result<T> as_result(files::Answer<T> answer) {
  if (!answer) return fail(std::move(answer.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*answer);
}

}  // namespace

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
  s->find_upload = [](const Uuid& id) -> Result<fs::path> {
    // The data folder is resolved at each lookup, and a failure there is returned before the
    // upload is searched for.
    auto dir = ensure_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto staged = session_files::resolve_uploaded_file(*dir, id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return staged->path;
  };
  s->release_upload = [](const Uuid& id, const fs::path& file) { session_files::remove_staged_upload({id, file}); };
  return s;
}

}  // namespace wendro::daemon
