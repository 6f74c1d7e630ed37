/*
 * Loads, checks, edits and rewrites the file of folder colours at a vault's root. Both edits take
 * the same path: load the whole file into memory, change its folder map, and save only if the map
 * changed. A load error returns before the save is reached, so a file that could not be read,
 * parsed or matched to version 1 stays as it was. Nothing is cached between calls, so an edit
 * starts from what is on disk.
 */
#include "daemon/files/folder_colors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/files/entries.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::daemon::files {

namespace {

// Whichever vault the file belongs to, the text names it by its own name.
std::string folders_file_invalid_error(std::string_view reader_error) {
  return fmt::format("{} is not valid; fix or remove it: {}", kFoldersFileName, reader_error);
}

using platform::Links;
using platform::ScopedDir;

constexpr std::string_view kColors[] = {"red", "orange", "yellow", "green", "teal", "blue", "purple", "pink", "gray"};

std::string cannot_read(std::string_view why) { return fmt::format("cannot read {}: {}", kFoldersFileName, why); }

std::string too_large() { return fmt::format("{} is larger than {} bytes", kFoldersFileName, kMaxFoldersFileBytes); }

}  // namespace

bool is_folder_color(std::string_view color) { return std::ranges::find(kColors, color) != std::end(kColors); }

Answer<FoldersFile> load_folders_file(const std::filesystem::path& vault_root) {
  auto root = ScopedDir::open_root(vault_root);
  if (!root) return std::unexpected(cannot_read(root.error().message()));
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file check below
  // then refuses it.
  auto fd = root->open(kFoldersFileName, O_RDONLY | O_NONBLOCK, 0, Links::inside);
  if (!fd) {
    // Only a missing file counts as empty. Any other failure must stay an error, or the next edit
    // would replace existing colours with a nearly empty file.
    if (fd.error().code == ENOENT) return FoldersFile{};
    return std::unexpected(cannot_read(fd.error().message()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(cannot_read(platform::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(cannot_read("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFoldersFileBytes) return std::unexpected(too_large());
  // One byte more than the limit tells a file that grew after the size check.
  std::string text(kMaxFoldersFileBytes + 1, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked, so the loop runs until end of file or a full buffer.
  while (have < text.size()) {
    ssize_t n = ::read(fd->get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(cannot_read(platform::errno_text(errno)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // A file of exactly 262144 bytes passes; one that grew to 262145 or more fills the buffer and is
  // refused instead of being parsed cut off.
  if (have > kMaxFoldersFileBytes) return std::unexpected(too_large());
  text.resize(have);
  auto file = read_folders_file(text);
  if (!file) return std::unexpected(folders_file_invalid_error(file.error().message()));
  if (file->version != 1)
    return std::unexpected(fmt::format("{} has version {}, this node reads version {}", kFoldersFileName, file->version, 1));
  return std::move(*file);
}

Answer<void> save_folders_file(const std::filesystem::path& vault_root, const FoldersFile& file) {
  const std::string text = write_folders_file(file);
  // Checked before the root is opened, so an oversized result leaves the old file in place.
  if (text.size() > kMaxFoldersFileBytes)
    return std::unexpected(fmt::format("too many folder colors: {} would exceed {} bytes", text.size(), kMaxFoldersFileBytes));
  auto root = ScopedDir::open_root(vault_root);
  if (!root) return std::unexpected(fmt::format("cannot write {}: {}", kFoldersFileName, root.error().message()));
  root->give_new_entries_to_folder_owner();  // the vault's account owns its folders file
  if (auto written = replace_file({*root, kFoldersFileName}, text); !written)
    return std::unexpected(fmt::format("cannot write {}: {}", kFoldersFileName, written.error()));
  return {};
}

Answer<bool> set_folder_color(const std::filesystem::path& vault_root, const std::string& folder,
                              const std::optional<std::string>& color) {
  if (color && !is_folder_color(*color)) return std::unexpected(fmt::format("unknown folder color: {}", *color));
  auto file = load_folders_file(vault_root);
  if (!file) return std::unexpected(std::move(file.error()));
  auto found = file->folders.find(folder);
  // A folder without an entry and an entry without a colour both give none here, so clearing
  // either returns false and writes nothing.
  const std::optional<std::string> current = found == file->folders.end() ? std::nullopt : found->second.color;
  if (current == color) return false;
  FolderMeta& meta = file->folders[folder];
  meta.color = color;
  // An entry that still holds extra keys stays even without a colour, so clearing the colour does
  // not lose them.
  if (!meta.color && meta.extra.empty()) file->folders.erase(folder);
  if (auto saved = save_folders_file(vault_root, *file); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

Answer<bool> forget_folder_colors(const std::filesystem::path& vault_root, std::string_view folder) {
  auto file = load_folders_file(vault_root);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::size_t removed = std::erase_if(file->folders, [&](const auto& entry) {
    std::string_view key = entry.first;
    // For "docs" this matches "docs" and "docs/a" but not "docs2", whose next character is not a
    // slash. The size test comes first so that the index stays inside the key.
    return key == folder || (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/');
  });
  if (removed == 0) return false;
  if (auto saved = save_folders_file(vault_root, *file); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

}  // namespace wendro::daemon::files
