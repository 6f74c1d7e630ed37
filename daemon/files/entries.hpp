#pragma once
// The file operations that project and node requests share, each on one entry named inside an
// open parent folder: nothing here resolves a path by its text again, so a folder swapped for a
// link after the caller resolved the parent changes nothing. Texts are the replies' own.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/files/file_window.hpp"
#include "protocol/fs/fs_entry.hpp"
#include "util/platform/files/scoped_fs.hpp"

namespace wendro::daemon::files {

inline constexpr int kMaxCopyDepth = 64;
inline constexpr const char* kExists = "a file or directory with that name already exists";

// An entry named inside an open folder.
struct EntryAt {
  const platform::ScopedDir& parent;
  std::string_view name;
};

// When the daemon runs as root, gives the entry `name` of `dir_fd` the owner and group of `like`
// (by default of the folder itself), never through a link: what a client creates in a project
// stays the project account's to change. Nothing otherwise.
void adopt_owner(int dir_fd, const std::string& name, const struct stat* like = nullptr);

// The entry's link-level metadata, or none when it does not exist (other failures too).
std::optional<struct stat> lstat_at(const EntryAt& at);

// `content` written to "<name>.<uuid>.tmp" beside the entry, then renamed over it; the temporary
// file never stays behind. Errors: "failed to write temp file: {}", "failed to rename temp file: {}".
Answer<void> replace_file(const EntryAt& at, std::string_view content);

// A new empty file; nothing is replaced. Errors: kExists, "failed to create file: {}".
Answer<void> create_file(const EntryAt& at);
// One new folder. Errors: kExists, "failed to create directory: {}".
Answer<void> create_dir(const EntryAt& at);

// Copies a file, a link (as a link: its target is never read) or a folder with all it holds,
// links inside copied as links, at most 64 folder levels deep. The destination must not exist.
// Errors are OS texts and "copy nesting too deep".
Answer<void> copy_entry(const EntryAt& from, const EntryAt& to);
// The same, reading `from` through an already open descriptor (a file or a folder).
Answer<void> copy_open_entry(int from_fd, const EntryAt& to);

// Removes a file or link, or a folder with all it holds, never following a link. OS text.
Answer<void> delete_entry(const EntryAt& at);

// Renames without replacing anything: kExists, or the OS text.
Answer<void> move_entry(const EntryAt& from, const EntryAt& to);

// The entries of an open folder for a listing: links described by their target's kind.
struct ListedEntry {
  std::string name;
  FsEntryKind kind = FsEntryKind::File;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  bool is_symlink_dir = false;
};
// Fails with the OS text when the folder cannot be read; entries that cannot be examined are left
// out; stops after `max` entries and says whether more were there.
Answer<std::vector<ListedEntry>> list_folder(const platform::ScopedDir& dir, std::size_t max, bool& truncated);

// Folders and links to folders first, then the rest, each by lower-cased name (stable).
void sort_fs_entries(std::vector<FsEntry>& entries);

}  // namespace wendro::daemon::files
