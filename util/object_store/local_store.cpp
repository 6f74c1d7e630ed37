/*
 * Keeps objects as files under one directory, using parsed keys as relative paths. Each public
 * call parses its key or prefix first, then reaches the disk through the one ScopedDir, passing
 * Links::none every time. A put writes a temporary file beside the target, flushes it and renames
 * it into place, so a reader finds either the former file or the finished one. Listing walks the
 * tree, leaves those temporary files out and sorts at the end. For reads and removals absence is
 * an ordinary answer, while other system errors come back as errors.
 */
#include "util/object_store/local_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/object_store/object_path.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/uuid.hpp"

namespace wendro::object_store {
namespace {

using platform::DirEntry;
using platform::FsError;
using platform::Links;
using platform::ScopedDir;

constexpr std::string_view kTempMark = ".wendro-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kUuidLength = 36;

// ENOTDIR counts as missing too: the key "a/b" fails with it where "a" is a regular file, and no
// such object can exist then.
bool is_missing(const FsError& e) { return e.code == ENOENT || e.code == ENOTDIR; }

// ".<name>.wendro-<uuid>.tmp": a file that a put is writing; it becomes the object on rename.
std::string temp_name_for(std::string_view name) {
  std::string out = ".";
  // The fresh UUID gives two simultaneous puts of one key a file each, so neither writes into the
  // other's.
  out.append(name).append(kTempMark).append(Uuid::v4().to_string()).append(kTempEnd);
  return out;
}

bool is_temp_name(std::string_view name) {
  // The parts around the name take 1 + 8 + 36 + 4 = 49 bytes, so a temporary name has at least 50.
  // For "a.md" it has 53, and the mark is sought at 53 - 4 - 36 - 8 = 5, right after the dot and
  // the four bytes of the name. The characters of the UUID are not checked.
  std::size_t fixed = 1 + kTempMark.size() + kUuidLength + kTempEnd.size();
  if (name.size() <= fixed || !name.starts_with('.') || !name.ends_with(kTempEnd)) return false;
  return name.substr(name.size() - kTempEnd.size() - kUuidLength - kTempMark.size(), kTempMark.size()) == kTempMark;
}

ObjectMeta meta_of(std::string key, const struct stat& st) {
  return ObjectMeta{std::move(key), static_cast<std::uint64_t>(st.st_size),
                    Timestamp(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec))};
}

class LocalStore final : public ObjectStore {
 public:
  explicit LocalStore(ScopedDir root) : root_(std::move(root)) {}

  Result<std::vector<ObjectMeta>> list(std::string_view prefix) const override {
    auto base = parse_object_path(prefix);
    if (!base) return std::unexpected(std::move(base.error()));
    std::vector<ObjectMeta> out;
    if (!base->empty()) {
      auto st = root_.stat(*base, Links::none);
      if (!st) {
        if (is_missing(st.error())) return out;
        return std::unexpected(st.error().to_error());
      }
      if (!S_ISDIR(st->st_mode)) return out;  // a file is not a folder of objects
    }
    if (auto r = walk(*base, out); !r) return std::unexpected(std::move(r.error()));
    // The walk goes folder by folder, which is not key order: "a.md" sorts before "a/x" because
    // "." is 0x2E and "/" is 0x2F, even if folder "a" is visited first.
    std::ranges::sort(out, {}, &ObjectMeta::key);
    return out;
  }

  Result<std::optional<ObjectMeta>> head(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto st = root_.stat(*k, Links::none);
    if (!st) {
      if (is_missing(st.error())) return std::nullopt;
      return std::unexpected(st.error().to_error());
    }
    if (S_ISDIR(st->st_mode)) return std::nullopt;
    if (!S_ISREG(st->st_mode)) return failf("{} is not a regular file", *k);
    return meta_of(std::move(*k), *st);
  }

  Result<std::optional<Object>> get(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto fd = root_.open(*k, O_RDONLY | O_NOFOLLOW, 0, Links::none);
    if (!fd) {
      if (is_missing(fd.error())) return std::nullopt;
      return std::unexpected(fd.error().to_error());
    }
    // The metadata comes from the open descriptor, not from a second lookup of the path, so it
    // describes the file whose bytes are read below even if a put renames a new one over the key
    // meanwhile.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(FsError{errno, "reading metadata of", *k}.to_error());
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", *k);
    Object object{meta_of(*k, st), {}};
    object.body.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd->get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(FsError{errno, "reading", *k}.to_error());
      if (n == 0) break;
      object.body.append(buf, static_cast<std::size_t>(n));
    }
    // The file may have changed length since fstat; the size reported is that of the bytes held.
    object.meta.size = object.body.size();
    return object;
  }

  Result<void> put(std::string_view key, std::string_view body) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    std::size_t slash = k->rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : k->substr(0, slash);
    std::string_view name = slash == std::string::npos ? std::string_view(*k) : std::string_view(*k).substr(slash + 1);
    if (!folder.empty())
      if (auto r = root_.make_dirs(folder, 0755, Links::none); !r) return std::unexpected(r.error().to_error());
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems.
    std::string temp = join_object_path(folder, temp_name_for(name));
    auto fd = root_.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644, Links::none);
    if (!fd) return std::unexpected(fd.error().to_error());
    auto written = write_all(fd->get(), body, *k);
    // The flush must come before the rename, or a crash could leave the key naming a file whose
    // bytes never reached the disk.
    if (written && ::fsync(fd->get()) != 0) written = std::unexpected(FsError{errno, "flushing", *k}.to_error());
    fd->reset();
    if (written) {
      if (auto r = root_.rename(temp, *k, true, Links::none); !r) written = std::unexpected(r.error().to_error());
    }
    // The outcome of this cleanup is dropped so that the caller sees the error that stopped the
    // put.
    if (!written) (void)root_.remove(temp, Links::none);
    return written;
  }

  Result<bool> remove(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto st = root_.stat(*k, Links::none);
    if (!st) {
      if (is_missing(st.error())) return false;
      return std::unexpected(st.error().to_error());
    }
    if (S_ISDIR(st->st_mode)) return false;  // a folder is no object
    if (!S_ISREG(st->st_mode)) return failf("{} is not a regular file", *k);
    if (auto r = root_.remove(*k, Links::none); !r) {
      // The file may have vanished since the stat above; then this call removed nothing.
      if (is_missing(r.error())) return false;
      return std::unexpected(r.error().to_error());
    }
    return true;
  }

 private:
  static Result<void> write_all(int fd, std::string_view body, const std::string& key) {
    // A write may take fewer bytes than offered: of 10 it may take 4, and the loop goes on with
    // the other 6. An empty body makes no call and leaves an empty file.
    while (!body.empty()) {
      ssize_t n = ::write(fd, body.data(), body.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(FsError{errno, "writing", key}.to_error());
      body.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Adds the regular files below `folder` (relative to the root); links and other entries are
  // passed over, and so are the temporary files of puts in progress.
  Result<void> walk(const std::string& folder, std::vector<ObjectMeta>& out) const {
    auto entries = root_.list(folder.empty() ? std::string_view(".") : std::string_view(folder), Links::none);
    if (!entries) {
      if (is_missing(entries.error())) return {};  // removed while we walked
      return std::unexpected(entries.error().to_error());
    }
    for (const DirEntry& e : *entries) {
      std::string rel = join_object_path(folder, e.name);
      if (e.type == DirEntry::Type::dir) {
        if (auto r = walk(rel, out); !r) return r;
      } else if (e.type == DirEntry::Type::file && !is_temp_name(e.name)) {
        // The size and time come from this second lookup. The entry may have vanished or changed
        // its type since the folder was read, so both are checked again.
        auto st = root_.stat(rel, Links::none);
        if (!st) {
          if (is_missing(st.error())) continue;
          return std::unexpected(st.error().to_error());
        }
        if (S_ISREG(st->st_mode)) out.push_back(meta_of(std::move(rel), *st));
      }
    }
    return {};
  }

  ScopedDir root_;
};

}  // namespace

Result<SharedObjectStore> open_local_vault_store(const std::filesystem::path& folder) {
  auto root = ScopedDir::open_root(folder);
  if (!root) return std::unexpected(std::move(root.error()));
  return std::make_shared<LocalStore>(std::move(*root));
}

}  // namespace wendro::object_store
