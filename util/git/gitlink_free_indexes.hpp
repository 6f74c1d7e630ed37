#pragma once
// The indexes known to hold no gitlink, so that a guarded command in a repository without
// submodules need not list the index's entries every time (on a large repository that listing
// costs a third of a `git status`).
//
// An index is known by what says that git would read the very same entries from it again: the
// file's identity and change times, its size, and the checksum git writes at its end (over
// every byte before it, checked by git whenever it reads the index). A date alone can be set
// back; the checksum cannot be matched by other content, and an index written with no checksum
// (index.skipHash) is never remembered. Any change to the index (a submodule added, a refresh,
// a rewrite) makes a new key, and the entries are listed again.
//
// Header only, so that every layer that starts git can use it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wendro::git_config {

// What identifies one state of an index file.
struct IndexKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  // The file's last bytes: the trailing checksum (20 bytes of SHA-1 or 32 of SHA-256) and, for
  // SHA-1, the bytes of content before it.
  std::array<unsigned char, 32> tail{};

  bool operator==(const IndexKey&) const = default;
};

// The key of the index of the repository whose git folder is `git_dir` (absolute), as this
// process can read it now; none when it cannot be read or carries no checksum.
inline std::optional<IndexKey> index_key(const std::string& git_dir) {
  const std::string path = git_dir + "/index";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct ::stat st {};
  IndexKey key;
  bool read_whole_tail = false;
  const auto want = static_cast<off_t>(key.tail.size());
  // An index of no entries (a header and a checksum) is shorter than the tail: cheap to list.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= want + 12) {
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    key.changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
    read_whole_tail = ::pread(fd, key.tail.data(), key.tail.size(), st.st_size - want) == want;
  }
  ::close(fd);
  if (!read_whole_tail) return std::nullopt;
  // index.skipHash writes zeros where the checksum goes: nothing then vouches for the content.
  if (std::all_of(key.tail.end() - 20, key.tail.end(), [](unsigned char b) { return b == 0; })) return std::nullopt;
  return key;
}

// The process's record of indexes found with no gitlink, one key per git folder.
class GitlinkFreeIndexes {
 public:
  bool contains(const std::string& git_dir, const IndexKey& key) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(git_dir);
    return found != known_.end() && found->second == key;
  }
  void remember(const std::string& git_dir, const IndexKey& key) {
    std::lock_guard lock(mutex_);
    if (known_.size() >= kLimit && !known_.contains(git_dir)) known_.clear();
    known_[git_dir] = key;
  }

 private:
  static constexpr std::size_t kLimit = 1024;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, IndexKey> known_;
};

inline GitlinkFreeIndexes& gitlink_free_indexes() {
  static GitlinkFreeIndexes indexes;
  return indexes;
}

}  // namespace wendro::git_config
