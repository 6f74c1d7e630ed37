/*
 * Verifies an asset's downloads, builds its folder under a staging name and renames that into
 * place. unpack_voice_asset drives the work: unpack_archive walks the headers of each archive,
 * archive_entry_place decides where an entry lands, and write_entry copies its data. The
 * libarchive handle is a forward-only stream, so an entry's data has to be read before the next
 * header. A failure returns at once and may leave the staging folder behind; the next attempt
 * clears it first.
 */
#include "voice/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace wendro::voice {
namespace fs = std::filesystem;
namespace {

// The default argument is evaluated at each call, so it picks up the errno current at that point.
Error system_error(std::string context, int err = errno) {
  return Error(std::error_code(err, std::generic_category()).message()).context(std::move(context));
}

// Adapts the error_code overloads of std::filesystem, which do not throw, to the Result style used
// here.
Result<void> fs_result(const std::error_code& ec, std::string context) {
  if (ec) return std::unexpected(Error(ec.message()).context(std::move(context)));
  return {};
}

// Matches "C:" but not "1:". The cast is needed because isalpha is undefined for negative char
// values.
bool is_drive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

// Lets unique_ptr free the reader on each of the early returns in unpack_archive.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the entry's data into a new file at `dest` (never through a link left in its place).
Result<void> write_entry(archive* a, const fs::path& dest) {
  std::error_code ec;
  // A file may precede its folder's entry in the archive, or the folder may have no entry at all.
  fs::create_directories(dest.parent_path(), ec);
  if (auto made = fs_result(ec, fmt::format("create {}", dest.parent_path().string())); !made) return made;
  // The mode is fixed, so permission bits stored in the archive are not carried over. If a name
  // occurs twice, O_TRUNC lets the later entry replace the earlier one.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error(fmt::format("create {}", dest.string())));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  Result<void> out;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Stricter than the header loop: here a mere warning also fails, since the file's content
    // would be in doubt.
    if (r != ARCHIVE_OK) {
      out = fail(archive_error_string(a) ? archive_error_string(a) : "damaged archive");
      break;
    }
    // Blocks carry their own offset because sparse entries omit holes. If 4096 bytes are followed
    // by a block at 8192, the seek leaves a gap that reads as zeros.
    if (::lseek(fd, offset, SEEK_SET) < 0) {
      out = std::unexpected(system_error(fmt::format("write {}", dest.string())));
      break;
    }
    const auto* p = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      // write may take only part of the block, hence the loop; treating 0 as an error keeps it
      // from spinning forever.
      if (n <= 0) {
        out = std::unexpected(system_error(fmt::format("write {}", dest.string())));
        break;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    // The break above leaves only the inner loop; this one stops reading further blocks.
    if (!out) break;
  }
  // The descriptor is closed on failure too, but a close error is reported only when nothing
  // failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && out) out = std::unexpected(system_error(fmt::format("write {}", dest.string())));
  return out;
}

Result<void> unpack_archive(const fs::path& file, const fs::path& staging) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // Only the bzip2 filter and the tar format are enabled, so a zip file, for instance, is not
  // recognised.
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 65536) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open the archive");
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive");
    const char* name = archive_entry_pathname(entry);
    // The path is judged before the entry type, so a bad path refuses the archive even on a link
    // that would be skipped. An entry without a name is treated as "" and skipped.
    auto place = archive_entry_place(name ? name : "");
    if (!place) return std::unexpected(std::move(place.error()));
    const auto type = archive_entry_filetype(entry);
    // Links (symbolic and hard) and special files are skipped: only folders and plain files land.
    if (!*place || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) continue;
    const fs::path dest = staging / **place;
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(dest, ec);
      if (auto made = fs_result(ec, fmt::format("create {}", dest.string())); !made) return made;
      continue;
    }
    if (auto written = write_entry(a.get(), dest); !written) return written;
  }
}

}  // namespace

Result<std::optional<fs::path>> archive_entry_place(std::string_view entry_path) {
  if (entry_path.starts_with('/')) return failf("unsafe path in archive: {}", entry_path);
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  // The <= lets an empty last part be seen and dropped. "./top/lib/x.so" keeps top, lib and x.so
  // and gives "lib/x.so"; "top/" keeps one part and gives none.
  while (at <= entry_path.size()) {
    auto end = entry_path.find('/', at);
    if (end == std::string_view::npos) end = entry_path.size();
    const auto part = entry_path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." is refused wherever it stands, even in "a/../b", which would stay inside. A drive
    // counts only as the first kept part.
    if (part == ".." || (kept.empty() && is_drive(part))) return failf("unsafe path in archive: {}", entry_path);
    kept.push_back(part);
  }
  if (kept.size() < 2) return std::optional<fs::path>();
  fs::path place;
  for (std::size_t i = 1; i < kept.size(); ++i) place /= std::string(kept[i]);
  return std::optional<fs::path>(std::move(place));
}

Result<void> unpack_voice_asset(const fs::path& voice_dir, const VoiceAsset& asset, std::span<const fs::path> downloads) {
  if (auto reason = unpinned_reason(asset)) return fail(*reason);
  // Downloads and catalogue files are paired by index below, so the counts have to match.
  if (downloads.size() != asset.files.size())
    return failf("expected {} files for {}", asset.files.size(), asset.id);
  // Every download is checked before anything is written.
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    auto digest = sha256_file_hex(downloads[i]);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != asset.files[i].sha256)
      return failf("{} failed its checksum (expected {}, got {})", file_name_from_url(asset.files[i].url),
                   asset.files[i].sha256, *digest);
  }
  std::error_code ec;
  const fs::path assets = assets_dir(voice_dir);
  fs::create_directories(assets, ec);
  if (auto made = fs_result(ec, fmt::format("create {}", assets.string())); !made) return made;
  // Staging sits beside the final folder, which keeps the closing rename within one directory. For
  // "runtime" it is ".runtime.staging".
  const fs::path staging = assets / ("." + asset.id + ".staging");
  // Leftovers of an interrupted attempt would otherwise end up in the new install.
  if (auto cleared = remove_path_if_present(staging); !cleared) return cleared;
  fs::create_directories(staging, ec);
  if (auto made = fs_result(ec, fmt::format("create {}", staging.string())); !made) return made;

  // All files of an asset share one staging folder; a plain file copied later overwrites an
  // unpacked one of the same name.
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const auto& file = asset.files[i];
    const std::string name = file_name_from_url(file.url);
    if (file.archive) {
      if (auto unpacked = unpack_archive(downloads[i], staging); !unpacked)
        return std::unexpected(std::move(unpacked.error()).context(fmt::format("failed to unpack {}", name)));
    } else {
      fs::copy_file(downloads[i], staging / name, fs::copy_options::overwrite_existing, ec);
      if (auto copied = fs_result(ec, fmt::format("copy {}", name)); !copied) return copied;
    }
  }
  {
    // Written last, so a folder that carries the marker has all its files.
    int fd = ::open((staging / ".installed").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_error("write the install marker"));
    const std::string marker = installed_marker_text(asset);
    const bool whole = ::write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
    // close comes first in the condition so that the descriptor is released even after a short
    // write.
    if (::close(fd) != 0 || !whole) return std::unexpected(system_error("write the install marker"));
  }
  const fs::path final_dir = asset_dir(voice_dir, asset.id);
  // A rename cannot replace a folder that still has content, so the old one goes first. Between
  // the two steps the asset has no folder and reads as not installed.
  if (auto cleared = remove_path_if_present(final_dir); !cleared) return cleared;
  fs::rename(staging, final_dir, ec);
  return fs_result(ec, fmt::format("rename {}", staging.string()));
}

}  // namespace wendro::voice
