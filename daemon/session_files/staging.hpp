#pragma once
// The node's upload staging: files clients upload before a request names them by upload id,
// kept as "uploads/<id>" in the data directory (owner-only). Windows are written through the
// upload window writer below a handle of that folder, so nothing is ever written outside it;
// staged files older than six hours are swept when an upload starts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/session_files/upload_window.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_files {

inline constexpr auto kStaleUploadAge = std::chrono::seconds(21'600);
inline constexpr std::uint64_t kUploadSpareBytes = 1'073'741'824;  // kept free beyond a window

// The data directory's "uploads" folder (not created here).
std::filesystem::path uploads_staging_dir(const std::filesystem::path& data_dir);

// "not enough free space on the node for the upload (<GiB, one decimal> GiB free)" when the
// window would leave less than 1 GiB free; none when it fits or the free space is unknown.
std::optional<std::string> free_space_refusal(std::optional<std::uint64_t> free_bytes, std::size_t window);

// Creates and restricts the staging folder, sweeps stale uploads on a first window, checks the
// free space and writes the window into the staged file named by the upload id. Blocking.
// Errors: "failed to create upload staging dir <dir>" over the cause, "failed to restrict
// <dir>", the free-space refusal, the window writer's.
Result<void> stage_upload(const std::filesystem::path& data_dir, const UploadPartWrite& window,
                                 std::chrono::system_clock::time_point now);

// Deletes every entry of the staging folder last changed more than six hours before `now`.
void sweep_stale_uploads(const platform::ScopedDir& uploads, std::chrono::system_clock::time_point now);

// A staged upload's file.
struct StagedUpload {
  Uuid upload_id;
  std::filesystem::path path;
};

// The staged file of an upload id, which must be a regular file (never a link). Errors: "the
// uploaded file is no longer on this node; attach it again", "failed to read <path>" over the
// cause, "staged upload <id> is not a regular file".
Result<StagedUpload> resolve_uploaded_file(const std::filesystem::path& data_dir, const Uuid& upload_id);

// At most 8 MiB of a staged file from `offset` (none at or past its end). Error: "failed to open
// staged upload <path>" over the cause, or the read's.
Result<std::string> read_staged_upload_window(const std::filesystem::path& path, std::uint64_t offset);

// Deletes the staged file; a failure is logged (WARN "failed to remove staged upload").
void remove_staged_upload(const StagedUpload& upload);

}  // namespace wendro::daemon::session_files
