/*
 * Keeps one map of note digests per vault root in a process-wide table behind a mutex. A push gets
 * a pass number, takes the map out, marks the notes it sees with that number and hands the map
 * back, so the lock is held just for the exchange and not while files are hashed.
 */
#include "daemon/notes_sync/digest_cache.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace wendro::notes_sync {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

struct Table {
  std::mutex mutex;
  std::map<std::filesystem::path, KnownDigests> by_root;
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

KnownDigests take_digests(const std::filesystem::path& root) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.by_root.find(root);
  if (it == t.by_root.end()) return {};
  // Moved out and erased under one lock, so two pushes cannot share a map; digests that are not
  // returned are simply computed again.
  KnownDigests out = std::move(it->second);
  t.by_root.erase(it);
  return out;
}

void return_digests(const std::filesystem::path& root, KnownDigests digests, std::uint64_t pass) {
  std::erase_if(digests, [&](const auto& item) { return item.second.pass != pass; });
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.by_root.insert_or_assign(root, std::move(digests));
}

// The first number is 1, so an entry left at the default pass 0 matches no push.
std::uint64_t next_push_pass() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

bool settled_before(const NoteStamp& stamp, Timestamp hashed_at) {
  // Both times: a file's data changes move its modification time, everything else its change time.
  const auto latest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  // Whole seconds are compared: for a latest change in second 100, a hash taken in second 101 is
  // not settled (101 < 101 fails), one taken in 102 is.
  return latest + 1 < hashed_at.seconds();
}

}  // namespace wendro::notes_sync
