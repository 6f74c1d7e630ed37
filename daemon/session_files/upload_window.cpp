/*
 * Assembles a file from consecutive windows and gives it its final name only when it is complete.
 * Bytes collect in a hidden part file beside the target, whose current size is the only record of
 * progress, so no state is kept in memory between calls. A window at offset zero creates the part,
 * later ones append, and the last one syncs it and links it into place without replacing an
 * existing target. All access goes through a directory handle with links refused, and parts left
 * behind by broken uploads are removed when another upload starts in the same folder.
 */
#include "daemon/session_files/upload_window.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::session_files {
namespace {

using platform::Links;

const Log& log() {
  static const Log l("wendro_daemon::server::file_handlers");
  return l;
}

constexpr std::string_view kPartPrefix = ".wendro-upload-", kPartSuffix = ".part";
constexpr std::string_view kExists = "a file or directory with that name already exists";

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

Result<void> write_all(int fd, std::string_view data) {
  // A write may take only part of the data, so the view shrinks by what was written; an
  // interrupted call is simply repeated.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("failed to write file: {}", platform::FsError{errno}.message());
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Steps that, when they fail, end the upload: the part file goes with the failure.
Result<void> write_part(const platform::ScopedDir& dir, std::string_view target, const std::string& part,
                        const UploadPartWrite& w) {
  // Tested on every window, so an upload whose target name gets taken stops early instead of after
  // all its data was sent. The final link tests it once more.
  if (dir.stat(target, Links::none)) return fail(std::string(kExists));
  const bool first = w.offset == 0;
  auto fd = open_upload_part(dir, part, first);
  if (!fd) {
    // A folder or a link where the part file should be is refused, never opened through.
    const int code = fd.error().code;
    if (!first && (code == EISDIR || code == ELOOP)) return fail("upload part file is not a regular file");
    if (first) return failf("failed to create file: {}", fd.error().message());
    return failf("upload part file unavailable: {}", fd.error().message());
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failf("upload part file unavailable: {}", platform::FsError{errno}.message());
  if (!S_ISREG(st.st_mode)) return fail("upload part file is not a regular file");
  // A later window appends only to the part file the first one made: a hard link put in its
  // place (to a file of another account, say) is refused like a symbolic one.
  if (!first && (st.st_nlink != 1 || st.st_uid != ::geteuid())) return fail("upload part file is not a regular file");
  // The part's size must equal the window's offset: after a first window of 8,388,608 bytes only
  // that offset is accepted next. A repeated or skipped window fails here before anything is
  // written, and a first window passes with 0 against 0.
  if (static_cast<std::uint64_t>(st.st_size) != w.offset)
    return failf("upload out of sequence: expected offset {}, got {}", st.st_size, w.offset);
  if (auto wrote = write_all(fd->get(), w.data); !wrote) return wrote;
  if (!w.last) return {};
  // The data is synced before the file gets its final name, so a disk error that shows up only now
  // still fails the upload while the target does not exist.
  if (::fsync(fd->get()) != 0) return failf("failed to write file: {}", platform::FsError{errno}.message());
  fd->reset();
  auto finished = finish_upload(dir, part, target);
  if (finished) return {};
  if (finished.error().code == EEXIST) return fail(std::string(kExists));
  return failf("failed to finish upload: {}", finished.error().message());
}

}  // namespace

platform::FsResult<platform::UniqueFd> open_upload_part(const platform::ScopedDir& dir, std::string_view part, bool first) {
  // O_EXCL makes a first window fail if the part already exists, so two uploads never share one.
  // Later windows open without O_CREAT, so a part that was swept in between gives an error rather
  // than a file lacking its beginning.
  if (first) return dir.open(part, O_WRONLY | O_CREAT | O_EXCL, 0600, Links::none);
  return dir.open(part, O_WRONLY | O_APPEND, 0, Links::none);
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::string upload_part_name(const Uuid& upload_id) {
  return std::string(kPartPrefix) + upload_id.to_string() + std::string(kPartSuffix);
}

// The part sits in the target's own folder, which keeps the final link or rename within one
// directory: "docs/a.txt" gives "docs/.wendro-upload-<id>.part", and a bare name gives a bare part
// name.
Result<std::string> upload_part_path(std::string_view target, const Uuid& upload_id) {
  if (target.empty()) return fail("path has no parent directory");
  auto slash = target.rfind('/');
  return join(slash == std::string_view::npos ? std::string_view() : target.substr(0, slash), upload_part_name(upload_id));
}

Result<void> write_upload_part(const platform::ScopedDir& dir, std::string_view target, const UploadPartWrite& w,
                                 std::chrono::system_clock::time_point now) {
  // This check and the path check return before the removal below, so they leave an existing part
  // as it was.
  if (w.data.size() > kMaxUploadWindow) return failf("upload window too large ({} bytes; max {})", w.data.size(), kMaxUploadWindow);
  auto part = upload_part_path(target, w.upload_id);
  if (!part) return std::unexpected(part.error());
  if (w.offset == 0) {
    auto slash = part->rfind('/');
    sweep_stale_upload_parts(dir, slash == std::string::npos ? std::string_view() : std::string_view(*part).substr(0, slash), now);
  }
  auto written = write_part(dir, target, *part, w);
  // Any failure in write_part drops the part, including a window out of sequence, so the client
  // has to begin again at offset 0. The removal's own result is ignored because the first error is
  // the one to report.
  if (!written) (void)dir.remove(*part, Links::none);
  return written;
}

platform::FsResult<void> finish_upload(const platform::ScopedDir& dir, std::string_view part, std::string_view target) {
  // Creating a hard link fails with EEXIST if the target exists, so testing and naming are one
  // step and nothing is overwritten.
  auto linked = dir.link(part, target, Links::none);
  if (linked) {
    // The upload is complete once the link exists, so a part that cannot be removed is only
    // logged. It is then a second name for the same file, and a later sweep that deletes it leaves
    // the target's data in place.
    if (auto removed = dir.remove(part, Links::none); !removed)
      log().warn("failed to remove an upload part file after linking it into place",
                 {kv("path", std::string(part)), kv("error", removed.error().message())});
    return {};
  }
  if (linked.error().code == EEXIST) return linked;
  log().debug("no hard links here; finishing the upload with a checked rename",
              {kv("path", std::string(target)), kv("error", linked.error().message())});
  // Reached when linking failed for a reason other than an existing target, such as a filesystem
  // without hard links. The stat stands in for the test that link would have made, and reports the
  // same EEXIST so that callers need not tell the two ways apart.
  if (dir.stat(target, Links::none)) return std::unexpected(platform::FsError{EEXIST, "renaming", std::string(target)});
  return dir.rename(part, target, false, Links::none);
}

void sweep_stale_upload_parts(const platform::ScopedDir& dir, std::string_view folder,
                              std::chrono::system_clock::time_point now) {
  auto entries = dir.list(folder.empty() ? std::string_view(".") : folder, Links::none);
  if (!entries) {
    log().debug("cannot list a directory for stale upload parts",
                {kv("dir", std::string(folder)), kv("error", entries.error().message())});
    return;
  }
  for (const auto& e : *entries) {
    std::string_view name = e.name;
    // The prefix has 15 characters and the suffix 5, so a name needs at least 21 to have something
    // between them. The length test comes first so that the two cannot overlap and the substr
    // below cannot underflow.
    if (name.size() <= kPartPrefix.size() + kPartSuffix.size() || !name.starts_with(kPartPrefix) ||
        !name.ends_with(kPartSuffix))
      continue;
    // The middle must parse as an id. The folder may hold a user's own files, and one that merely
    // resembles a part name is left alone.
    if (!Uuid::parse(name.substr(kPartPrefix.size(), name.size() - kPartPrefix.size() - kPartSuffix.size()))) continue;
    const std::string path = join(folder, name);
    auto st = dir.stat(path, Links::none);
    if (!st || !S_ISREG(st->st_mode)) continue;
    const auto modified = modified_at(*st);
    // Each window that writes data renews the modification time, so the age counts from the last
    // one and not from the start of the upload. A time ahead of now keeps the file.
    if (modified > now || now - modified <= kAbandonedPartAge) continue;
    if (auto removed = dir.remove(path, Links::none); removed)
      log().info("removed an abandoned upload part file", {kv("path", path)});
    else
      log().warn("failed to remove an abandoned upload part file", {kv("path", path), kv("error", removed.error().message())});
  }
}

}  // namespace wendro::daemon::session_files
