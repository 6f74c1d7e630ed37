#pragma once
// Download archives: a selection of files and folders written as one zip file in the data
// directory's "archives" folder, handed out in windows and swept an hour after its last read.
// Inside selected folders every level is opened relative to its parent without following a
// link, and links are left out; folder entries carry mode 040755; files whose extension marks
// them as compressed already are stored, the rest deflated at level 1.

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/files/file_window.hpp"
#include "daemon/files/project_paths.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::files {

inline constexpr std::uint64_t kArchiveSpareBytes = 1'073'741'824;
inline constexpr auto kArchiveMaxAge = std::chrono::seconds(3600);
inline constexpr auto kArchiveFinalReadAge = std::chrono::seconds(2700);

// The data directory's "archives" folder, created owner-only when missing.
Answer<std::filesystem::path> archive_dir(const std::filesystem::path& data_dir);

// One selected path. A project's selection is opened beneath the project's handle (`root`, with
// `rel` its canonical relative path); a node's by its absolute path.
struct ArchiveSelection {
  std::filesystem::path path;  // as asked for, absolute
  const ProjectRoot* root = nullptr;
  std::string rel;
};

struct ArchiveResult {
  Uuid id;
  std::uint64_t size = 0;
  std::uint64_t file_count = 0;
};

struct ArchiveBuildOptions {
  // Free bytes on the disk that holds the archive folder; none when unknown.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::chrono::system_clock::time_point now = wendro::Clock::real().now_system();
};

// How one entry is written: stored (folders, and files whose extension marks them as compressed
// already) or deflated at level 1; the time given to the zip writer (1980-01-01 00:00 local
// when the entry has none or lies past 2107; the writer itself dates earlier times 1980-01-01);
// the Unix mode (040755 for folders, the file's permission bits otherwise).
struct ArchiveEntryOptions {
  bool stored = false;
  time_t mtime = 0;
  mode_t mode = 0;
};
ArchiveEntryOptions archive_entry_options(std::string_view name, bool folder, std::optional<time_t> mtime, mode_t perm);

// Whether a file name's extension (after its last dot, ASCII case ignored) is one that is stored.
bool stored_extension(std::string_view name);

// Deletes one archive file; one already gone is fine, other failures are logged (WARN).
void remove_download_archive(const std::filesystem::path& path);

// statvfs's bytes available to us.
std::optional<std::uint64_t> free_space_for(const std::filesystem::path& path);

// The refusal when `total` and 1 GiB more do not fit in `free_bytes` less what other builds
// hold: "not enough free space on the node: the selection is {} and only {} is free{}".
std::optional<std::string> archive_space_refusal(std::uint64_t free_bytes, std::uint64_t reserved, std::uint64_t total);

// Writes the archive of a non-empty selection. Errors are the texts a reply carries.
Answer<ArchiveResult> build_download_archive(const std::filesystem::path& dir, const std::vector<ArchiveSelection>& selection,
                                             const ArchiveBuildOptions& options = {});

// One window of an archive, restarting its expiry clock: `fs_chunk` or `fs_chunk_error`.
ServerMessage read_archive_chunk(const std::filesystem::path& dir, const std::string& request_id, const std::string& node_id,
                                 const Uuid& archive_id, std::uint64_t offset, std::uint64_t len,
                                 std::chrono::system_clock::time_point now);

// Removes ".zip" and ".zip.partial" files last changed more than an hour before `now`.
void sweep_download_archives(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

}  // namespace wendro::daemon::files
