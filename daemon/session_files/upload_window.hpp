#pragma once
// Writing a file that arrives in windows. Each window is appended to a hidden part file beside
// the target (".wendro-upload-<id>.part"), in order of offset; after the last one the part file
// becomes the target without ever replacing an existing file. Every path is resolved below a
// folder handle, and no link is followed: a part file or folder swapped for a link is refused,
// never written through. A refused window deletes the part file; the upload starts again.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_files {

inline constexpr std::size_t kMaxUploadWindow = 8'388'608;
// Part files untouched for longer than this belong to abandoned uploads.
inline constexpr auto kAbandonedPartAge = std::chrono::seconds(86'400);

// ".wendro-upload-<id>.part".
std::string upload_part_name(const Uuid& upload_id);
// The part file's path beside `target` (relative to the same folder handle). Error: "path has no
// parent directory" for an empty target.
Result<std::string> upload_part_path(std::string_view target, const Uuid& upload_id);

struct UploadPartWrite {
  Uuid upload_id;
  std::uint64_t offset = 0;
  std::string_view data;
  bool last = false;
};

// The part file opened for writing, never through a link: for the first window created (it
// must not exist yet), for a later one opened for appending (it must exist).
platform::FsResult<platform::UniqueFd> open_upload_part(const platform::ScopedDir& dir, std::string_view part, bool first);

// One window for `target` below `dir`. Errors (one text each): "upload window too large (<n>
// bytes; max 8388608)", "a file or directory with that name already exists", "failed to create
// file: <cause>", "upload part file unavailable: <cause>", "upload part file is not a regular
// file", "upload out of sequence: expected offset <length>, got <offset>", "failed to write
// file: <cause>", "failed to finish upload: <cause>".
Result<void> write_upload_part(const platform::ScopedDir& dir, std::string_view target, const UploadPartWrite& window,
                                 std::chrono::system_clock::time_point now);

// Moves a complete part file to the target: a hard link that never replaces (then the part name
// is removed), or, where links cannot be made, a rename after checking that nothing is there.
// EEXIST when the target exists.
platform::FsResult<void> finish_upload(const platform::ScopedDir& dir, std::string_view part, std::string_view target);

// When an entry last changed.
std::chrono::system_clock::time_point modified_at(const struct stat& st);

// Removes the regular part files of abandoned uploads in `folder` ("" for the handle's own).
void sweep_stale_upload_parts(const platform::ScopedDir& dir, std::string_view folder,
                              std::chrono::system_clock::time_point now);

}  // namespace wendro::daemon::session_files
