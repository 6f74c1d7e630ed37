#pragma once
// What each note of a vault held when a push last hashed it, kept while the daemon runs, so
// that a push reads and hashes only the notes whose file changed since: a note is taken as
// unchanged only while its device, inode, size and change and modification times are all
// those recorded, and only when it had not changed in the second before it was hashed (a
// write within the file system's time granularity could otherwise go unseen).

#include <sys/stat.h>

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/timestamp.hpp"

namespace wendro::notes_sync {

struct NoteStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {}, changed {};
  bool operator==(const NoteStamp& o) const;
};
NoteStamp stamp_of(const struct stat& meta);

struct KnownDigest {
  NoteStamp stamp;
  std::string digest;
  std::uint64_t pass = 0;  // the last push that saw the note
};
// By the note's path relative to the vault.
using KnownDigests = std::unordered_map<std::string, KnownDigest>;

// The digests the last push of the vault at `root` left, taken out for one push (another push
// of the vault meanwhile starts without them); empty before the first.
KnownDigests take_digests(const std::filesystem::path& root);
// Puts them back for the next push, without the notes that `pass` did not see.
void return_digests(const std::filesystem::path& root, KnownDigests digests, std::uint64_t pass);
// A number no push of this process used before.
std::uint64_t next_push_pass();

// Whether a digest taken at `hashed_at` of a file with `stamp` may be trusted later.
bool settled_before(const NoteStamp& stamp, Timestamp hashed_at);

}  // namespace wendro::notes_sync
