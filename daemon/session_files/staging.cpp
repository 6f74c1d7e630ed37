/*
 * Receives uploads window by window into a folder below the data directory and hands finished ones
 * back by id. Each window passes the folder set-up, a sweep if its offset is zero, the space check
 * and then the window writer, which gives the file its id as name only after the last window;
 * until then resolving the id reports the upload as gone. Writing goes through a directory handle
 * opened anew for each window, while resolving, reading and removing work on paths.
 */
#include "daemon/session_files/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::session_files {
namespace {

using platform::Links;

const Log& log() {
  static const Log l("wendro_daemon::server::upload_staging");
  return l;
}

// The staging folder as a handle, reached from the data directory without following a link.
Result<platform::ScopedDir> open_staging(const std::filesystem::path& data_dir) {
  const auto uploads = uploads_staging_dir(data_dir);
  auto created = [&](Error cause) {
    return std::unexpected(std::move(cause).context("failed to create upload staging dir " + uploads.string()));
  };
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return created(Error(ec.message()));
  auto data = platform::ScopedDir::open_root(data_dir);
  if (!data) return created(std::move(data.error()));
  // EEXIST is the usual answer once the folder has been made. Something else holding that name
  // gives EEXIST too, and is left for the directory opens below to refuse.
  if (auto made = data->mkdir("uploads", 0700, Links::none); !made && made.error().code != EEXIST)
    return created(Error(made.error().message()));
  auto dir = data->open_subdir("uploads", Links::none);
  if (!dir) return created(Error(dir.error().message()));
  // The mode given to mkdir does nothing for a folder that already exists, so it is set again on
  // each call. Using a descriptor keeps the change on the folder that was opened, even if the name
  // is replaced meanwhile.
  auto opened = data->open("uploads", O_RDONLY | O_DIRECTORY, 0, Links::none);
  if (!opened || ::fchmod(opened->get(), 0700) != 0) return failf("failed to restrict {}", uploads.string());
  return std::move(*dir);
}

std::optional<std::uint64_t> free_bytes_of(int fd) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged processes, leaving out those reserved for
  // root, and f_frsize is its unit.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace

std::filesystem::path uploads_staging_dir(const std::filesystem::path& data_dir) { return data_dir / "uploads"; }

std::optional<std::string> free_space_refusal(std::optional<std::uint64_t> free_bytes, std::size_t window) {
  // With a window of 8,388,608 bytes the limit is 1,082,130,432: exactly that much free passes,
  // while 536,870,912 is refused as "0.5 GiB free". The spare size equals one GiB, so it also
  // serves as the divisor for the text.
  if (!free_bytes || *free_bytes >= window + kUploadSpareBytes) return std::nullopt;
  return fmt::format("not enough free space on the node for the upload ({:.1f} GiB free)",
                     static_cast<double>(*free_bytes) / static_cast<double>(kUploadSpareBytes));
}

void sweep_stale_uploads(const platform::ScopedDir& uploads, std::chrono::system_clock::time_point now) {
  auto entries = uploads.list(".", Links::none);
  if (!entries) return;
  for (const auto& e : *entries) {
    auto st = uploads.stat(e.name, Links::none);
    if (!st) continue;
    const auto modified = modified_at(*st);
    // An entry exactly 21,600 seconds old stays and one a second older goes. A change time ahead
    // of now, as after the clock was set back, keeps the entry.
    if (modified > now || now - modified <= kStaleUploadAge) continue;
    if (auto removed = uploads.remove_all(e.name, Links::none); !removed)
      log().warn("failed to sweep stale upload", {kv("path", e.name), kv("error", removed.error().message())});
  }
}

Result<void> stage_upload(const std::filesystem::path& data_dir, const UploadPartWrite& window,
                                 std::chrono::system_clock::time_point now) {
  auto uploads = open_staging(data_dir);
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  // Sweeping before the space check lets the room it frees count for this upload, and doing it at
  // offset 0 spares the later windows the listing.
  if (window.offset == 0) sweep_stale_uploads(*uploads, now);
  if (auto refused = free_space_refusal(free_bytes_of(uploads->fd()), window.data.size())) return fail(*refused);
  // The target is the id's own text, relative to the folder handle, so the request has no path to
  // choose.
  return write_upload_part(*uploads, window.upload_id.to_string(), window, now);
}

Result<StagedUpload> resolve_uploaded_file(const std::filesystem::path& data_dir, const Uuid& upload_id) {
  const auto path = uploads_staging_dir(data_dir) / upload_id.to_string();
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the regular-file test instead of
  // being followed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail("the uploaded file is no longer on this node; attach it again");
    return std::unexpected(Error(platform::FsError{errno}.message()).context("failed to read " + path.string()));
  }
  if (!S_ISREG(st.st_mode)) return failf("staged upload {} is not a regular file", upload_id.to_string());
  return StagedUpload{upload_id, path};
}

Result<std::string> read_staged_upload_window(const std::filesystem::path& path, std::uint64_t offset) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid())
    return std::unexpected(Error(platform::FsError{errno}.message()).context("failed to open staged upload " + path.string()));
  std::string out(kMaxUploadWindow, '\0');
  std::size_t got = 0;
  // pread may return less than was asked, so the loop goes on until the buffer is full or the file
  // ends. A result shorter than a full window therefore means that the end was reached.
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::FsError{errno}.message());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

void remove_staged_upload(const StagedUpload& upload) {
  if (::unlink(upload.path.c_str()) != 0 && errno != ENOENT)
    log().warn("failed to remove staged upload", {kv("path", upload.path.string()), kv("error", platform::FsError{errno}.message())});
}

}  // namespace wendro::daemon::session_files
