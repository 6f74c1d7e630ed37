#include "daemon/notes_sync/digest_cache.hpp"

#include <map>
#include <mutex>

namespace wendro::notes_sync {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

struct Table {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<const KnownDigests>> by_root;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

bool NoteStamp::operator==(const NoteStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && same_time(modified, o.modified) &&
         same_time(changed, o.changed);
}

NoteStamp stamp_of(const struct stat& meta) {
  return NoteStamp{meta.st_dev, meta.st_ino, meta.st_size, meta.st_mtim, meta.st_ctim};
}

std::shared_ptr<const KnownDigests> known_digests(const std::filesystem::path& root) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.by_root.find(root);
  if (it != t.by_root.end()) return it->second;
  return std::make_shared<const KnownDigests>();
}

void remember_digests(const std::filesystem::path& root, KnownDigests digests) {
  auto& t = table();
  auto shared = std::make_shared<const KnownDigests>(std::move(digests));
  std::lock_guard lock(t.mutex);
  t.by_root[root] = std::move(shared);
}

bool settled_before(const NoteStamp& stamp, Timestamp hashed_at) {
  // Both times: a file's data changes move its modification time, everything else its change time.
  const auto latest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return latest + 1 < hashed_at.seconds();
}

}  // namespace wendro::notes_sync
