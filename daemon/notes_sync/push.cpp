#include "daemon/notes_sync/push.hpp"

#include <fcntl.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "daemon/notes/log.hpp"
#include "daemon/notes/stores.hpp"
#include "daemon/notes_sync/digest_cache.hpp"
#include "daemon/notes_sync/keys.hpp"
#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "util/object_store/object_path.hpp"
#include "util/text/unicode.hpp"

namespace wendro::notes_sync {
namespace fs = std::filesystem;
using platform::DirEntry;
using platform::Links;

namespace {

const log::Log& log() { return notes::notes_log(); }

constexpr std::string_view kFolderColorsName = ".wendro-folders.json";

struct PushEntry {
  std::string path;  // relative to the vault
  std::string name;  // in the folder the walk read last
  std::string bytes;
  bool loaded = false;                    // `bytes` were read
  const std::string* digest = nullptr;    // known from an earlier push; the file was not read
  NoteStamp stamp;
  Timestamp modified;
};

// The depth-first walk of the vault, one folder listed at a time; every entry is reached from
// the vault's handle with no link followed anywhere on its path.
class PushWalk {
 public:
  PushWalk(const notes::VaultRoot& vault, KnownDigests& known, std::uint64_t pass) : vault_(vault), known_(known), pass_(pass) {}

  Result<void> start_push_walk() { return scan_vault_folder(""); }

  // The next note; none at the end of the walk.
  Result<std::optional<PushEntry>> next_push_entry() {
    for (;;) {
      while (!files_.empty()) {
        File file = std::move(files_.back());
        files_.pop_back();
        auto entry = read(file);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (*entry) return entry;
      }
      if (folders_.empty()) return std::optional<PushEntry>();
      std::string folder = std::move(folders_.back());
      folders_.pop_back();
      if (auto scanned = scan_vault_folder(folder); !scanned) return std::unexpected(std::move(scanned.error()));
    }
  }

  const std::vector<std::string>& left_out_notes() const { return left_out_notes_; }
  const std::vector<std::string>& left_out_folders() const { return left_out_folders_; }

  // Reads the note's bytes (those of a note known from an earlier push were not read).
  Result<void> load(PushEntry& entry) {
    auto opened = open_note(entry.name, entry.path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return failf("read {}: the note changed during the push", entry.path);
    auto bytes = read_whole(**opened);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("read {}", entry.path)));
    entry.bytes = std::move(*bytes);
    entry.loaded = true;
    entry.digest = nullptr;
    entry.stamp = stamp_of((*opened)->meta);
    entry.modified = modified_time((*opened)->meta);
    return {};
  }

 private:
  void leave_out(const std::string& path, std::string_view error) {
    log().warn("notes: note refused during the push; left out", {log::kv("note", path), log::kv("error", error)});
    left_out_notes_.push_back(path);
  }

  struct File {
    std::string name;  // in the folder read last
    std::string path;  // relative to the vault
  };

  int folder_fd() const { return current_ ? current_->fd() : vault_.dir.fd(); }

  // The plain file under the name, opened without following a link; none when it is gone or
  // was left out.
  Result<std::optional<PlainNote>> open_note(const std::string& name, const std::string& path) {
    // One name from the listing, opened beneath the handle of its own folder without following
    // a link: nothing to resolve, so nothing that could lead elsewhere.
    platform::UniqueFd fd(::openat(folder_fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
      if (errno == ENOENT) return std::optional<PlainNote>();  // gone since its folder was read
      if (errno == ELOOP) {
        leave_out(path, "it is a symbolic link");
        return std::optional<PlainNote>();
      }
      return failf("opening {}: {}", path, std::generic_category().message(errno));
    }
    PlainNote note{std::move(fd), {}};
    if (::fstat(note.fd.get(), &note.meta) != 0) return failf("stat {}: {}", path, std::generic_category().message(errno));
    if (!S_ISREG(note.meta.st_mode)) {
      leave_out(path, fmt::format("{} is not a regular file", path));
      return std::optional<PlainNote>();
    }
    int flags = ::fcntl(note.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(note.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // A file too large to hold is left out like a refused one: it must not stop the vault's sync.
    if (static_cast<std::uint64_t>(note.meta.st_size) > kSyncReadLimit) {
      leave_out(path, fmt::format("larger than {} bytes", kSyncReadLimit));
      return std::optional<PlainNote>();
    }
    return std::optional<PlainNote>(std::move(note));
  }

  Result<std::optional<PushEntry>> read(const File& file) {
    const std::string& path = file.path;
    // A note as it was at the last push needs no read: a look at its metadata, without
    // following a link, tells.
    struct stat meta {};
    if (::fstatat(folder_fd(), file.name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(meta.st_mode) &&
        static_cast<std::uint64_t>(meta.st_size) <= kSyncReadLimit) {
      if (auto known = known_.find(path); known != known_.end() && known->second.stamp == stamp_of(meta)) {
        known->second.pass = pass_;
        return PushEntry{path, file.name, {}, false, &known->second.digest, stamp_of(meta), modified_time(meta)};
      }
    }
    auto opened = open_note(file.name, path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::optional<PushEntry>();
    auto bytes = read_whole(**opened);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("read {}", path)));
    return PushEntry{path, file.name, std::move(*bytes), true, nullptr, stamp_of((*opened)->meta),
                     modified_time((*opened)->meta)};
  }

  // One folder step: hidden names and links passed over, local over-encoded duplicates
  // removed, files and subfolders collected.
  Result<void> scan_vault_folder(const std::string& folder) {
    current_.reset();
    if (!folder.empty()) {
      auto sub = vault_.dir.open_subdir(folder, Links::none);
      if (!sub) {
        if (sub.error().code == ELOOP) {
          log().warn("notes: folder became a link during the push; left out",
                     {log::kv("folder", folder), log::kv("error", sub.error().message())});
          left_out_folders_.push_back(folder);
          return {};
        }
        if (sub.error().code == ENOENT) return {};
        return failf("read dir {}: {}", folder, sub.error().message());
      }
      current_.emplace(std::move(*sub));
    }
    auto entries = (current_ ? *current_ : vault_.dir).list("", Links::none);
    if (!entries) return failf("read dir {}: {}", folder, entries.error().message());
    for (const DirEntry& entry : *entries) {
      if (entry.name.starts_with('.') &&
          !(folder.empty() && entry.name == kFolderColorsName && entry.type == DirEntry::Type::file))
        continue;
      std::string path = join_note_path(folder, entry.name);
      if (auto twin = over_encoded_canonical(vault_.dir, path)) {
        remove_duplicate(path, *twin, entry.type == DirEntry::Type::dir);
        continue;
      }
      if (entry.type == DirEntry::Type::dir) folders_.push_back(std::move(path));
      else if (entry.type != DirEntry::Type::symlink) files_.push_back({entry.name, std::move(path)});
    }
    return {};
  }

  void remove_duplicate(const std::string& path, const std::string& twin, bool folder) {
    auto removed = folder ? vault_.dir.remove_all(path, Links::none) : vault_.dir.remove(path, Links::no_last);
    if (!removed) {
      log().warn("notes: failed to remove over-encoded duplicate", {log::kv("junk", path), log::kv("error", removed.error().message())});
      return;
    }
    // A file's emptied folders go too, deepest first, never the vault itself.
    for (std::string parent = path; !folder;) {
      auto slash = parent.rfind('/');
      if (slash == std::string::npos) break;
      parent.resize(slash);
      if (!vault_.dir.remove(parent, Links::none)) break;
    }
    log().info("notes: self-healed over-encoded duplicate (local)", {log::kv("junk", path), log::kv("canonical", twin)});
  }

  const notes::VaultRoot& vault_;
  KnownDigests& known_;  // marked with `pass_` as the walk finds its notes unchanged
  std::uint64_t pass_;
  std::vector<std::string> folders_;  // last found, first read
  std::vector<File> files_;           // of the folder read last
  std::optional<platform::ScopedDir> current_;  // the folder read last; none: the vault itself
  std::vector<std::string> left_out_notes_;
  std::vector<std::string> left_out_folders_;
};

// The walk's paths are already relative to the vault and "/"-separated: the key is the path
// itself, once the key rules accept it.
Result<std::string> key_of(const notes::VaultRoot&, std::string_view path) {
  std::string text = text::lossy_utf8(path);
  auto key = object_store::parse_object_key(text);
  if (!key) return failf("invalid note name for S3 key: {}", text);
  return key;
}

// Left-out notes, and synced notes below left-out folders, keep their objects and entries.
// `kept` views the old manifest's keys whose entries stand.
Result<void> keep_left_out_notes(const notes::VaultRoot& vault, const PushWalk& walk, const SyncManifest& old_manifest,
                                 std::unordered_set<std::string>& seen, std::unordered_set<std::string_view>& kept) {
  for (const std::string& path : walk.left_out_notes()) {
    auto key = key_of(vault, path);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto old = old_manifest.entries.find(*key); old != old_manifest.entries.end()) kept.insert(old->first);
    seen.insert(*key);
  }
  for (const std::string& path : walk.left_out_folders()) {
    auto key = key_of(vault, path);
    if (!key) return std::unexpected(std::move(key.error()));
    std::string below = *key + "/";
    for (auto it = old_manifest.entries.lower_bound(below); it != old_manifest.entries.end() && it->first.starts_with(below); ++it)
      kept.insert(it->first);
  }
  return {};
}

}  // namespace

Result<std::size_t> push_vault(const config::VaultSection& vault) {
  auto folder = open_vault_folder(vault);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto built = config::build_notes_s3_store(vault);
  if (!built) return std::unexpected(std::move(built.error()));
  const object_store::ObjectStore& store = **built;
  const SyncManifest old_manifest = load_sync_manifest(folder->dir);
  // The new manifest: the old entries that stand (viewed, not copied, until it is written), and
  // the notes uploaded now.
  std::unordered_set<std::string_view> kept;
  kept.reserve(old_manifest.entries.size());
  SyncManifest manifest;
  // Keys the walk found beside those: notes left for the pull, and notes left out.
  std::unordered_set<std::string> others;
  auto seen = [&](const std::string& key) {
    return kept.contains(key) || manifest.entries.contains(key) || others.contains(key);
  };
  bool changed = old_manifest.version != 1;
  std::size_t pushed = 0;

  KnownDigests digests = take_digests(folder->root);
  const std::uint64_t pass = next_push_pass();
  PushWalk walk(*folder, digests, pass);
  const Timestamp hashed_at = Timestamp::now();
  auto remember = [&](const PushEntry& entry, const std::string& hash) {
    if (entry.digest || !settled_before(entry.stamp, hashed_at)) return;
    digests.insert_or_assign(entry.path, KnownDigest{entry.stamp, hash, pass});
  };
  if (auto started = walk.start_push_walk(); !started) return std::unexpected(std::move(started.error()));
  for (;;) {
    auto entry = walk.next_push_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) break;
    auto key = key_of(*folder, (*entry)->path);
    if (!key) return std::unexpected(std::move(key.error()));
    std::string hash = (*entry)->digest ? *(*entry)->digest : content_hash((*entry)->bytes);
    if (auto old = old_manifest.entries.find(*key); old != old_manifest.entries.end() && old->second == hash) {
      remember(**entry, hash);
      kept.insert(old->first);
      continue;
    }
    if (!(*entry)->loaded) {
      if (auto loaded = walk.load(**entry); !loaded) return std::unexpected(std::move(loaded.error()));
      hash = content_hash((*entry)->bytes);
    }
    auto head = store.head(*key);
    if (!head) return std::unexpected(std::move(head.error()).context(fmt::format("S3 head {}", *key)));
    if (*head && !((*entry)->modified > (*head)->last_modified)) {
      log().debug("notes: skip push - remote copy is newer", {log::kv("key", *key)});
      others.insert(std::move(*key));
      continue;
    }
    if (auto put = store.put(*key, (*entry)->bytes); !put)
      return std::unexpected(std::move(put.error()).context(fmt::format("S3 put {}", *key)));
    remember(**entry, hash);
    manifest.entries.insert_or_assign(std::move(*key), std::move(hash));
    changed = true;
    ++pushed;
  }
  if (auto left = keep_left_out_notes(*folder, walk, old_manifest, others, kept); !left)
    return std::unexpected(std::move(left.error()));

  std::size_t deleted = 0;
  for (const auto& [key, hash] : old_manifest.entries) {
    if (seen(key)) continue;
    if (auto parsed = object_store::parse_object_key(key); !parsed)
      return std::unexpected(std::move(parsed.error()).context(fmt::format("rebuild S3 key from manifest entry {}", key)));
    // A legacy key whose decoded note lives on here: the pull repairs its object.
    if (auto decoded = key_to_note_path(key); decoded && *decoded != key && seen(*decoded)) continue;
    if (auto removed = store.remove(key); !removed)
      return std::unexpected(std::move(removed.error()).context(fmt::format("S3 delete {}", key)));
    ++deleted;
  }
  if (deleted > 0) log().info("notes: propagated local deletions to S3", {log::kv("deleted", deleted)});
  // Every old entry standing and nothing uploaded: nothing to write, so a quiet vault costs no
  // write either.
  if (changed || !manifest.entries.empty() || kept.size() != old_manifest.entries.size()) {
    for (const auto& entry : old_manifest.entries)
      if (kept.contains(entry.first)) manifest.entries.insert(entry);
    manifest.version = 1;
    save_sync_manifest(folder->dir, manifest);
  }
  return_digests(folder->root, std::move(digests), pass);
  return pushed;
}

}  // namespace wendro::notes_sync
