#pragma once
// Confined file access: every open, create, rename, remove, list and stat is done relative to a
// root folder descriptor, and no path given here can reach anything outside that folder, even
// while another account swaps folders for links under our feet.
//
// Paths are relative to the root ("a/b.txt"; "" and "." are the root itself). ".." may be used
// as long as it stays inside; an absolute path, a ".." above the root or a link that leads out
// fails with EXDEV (`FsError::escapes()`). Lookups use openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS; where the kernel lacks openat2 the same rules are kept by a walk that
// opens one component at a time without following links and resolves each link itself.

#include <fcntl.h>
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

// A failed confined operation: the errno value, what was done and the relative path.
struct FsError {
  int code = 0;
  std::string op;    // "opening", "renaming", ...
  std::string path;  // relative to the root

  bool escapes() const { return code == EXDEV; }
  // "path leads outside the root" for an escape, else the errno text.
  std::string message() const;
  // The message with "<op> <path>" as its context.
  Error to_error() const;
};

template <class T>
using FsResult = std::expected<T, FsError>;

// How links along a path are treated. Links that lead outside the root never work.
enum class Links {
  inside,   // followed while they stay inside the root
  no_last,  // followed, except in the last component (which is then opened or refused itself)
  none,     // not followed anywhere: any link in the path fails with ELOOP
};

struct DirEntry {
  enum class Type { file, dir, symlink, other };
  std::string name;
  Type type = Type::other;
  bool operator==(const DirEntry&) const = default;
};

class ScopedDir {
 public:
  // How lookups are made: openat2 where the kernel has it, or always the component walk.
  enum class Resolver { automatic, walk };

  // Opens `root` (which must be a folder; a link to one is followed) as the confining root.
  static Result<ScopedDir> open_root(const std::filesystem::path& root, Resolver resolver = Resolver::automatic);

  int fd() const { return root_.get(); }
  Resolver resolver() const { return resolver_; }

  // With this on, in a process running as root, a file or folder this handle (or a folder
  // opened from it) creates is given to the owner of the folder it is created in: what a root
  // daemon makes in an account's folder then belongs to that account. Entries that already
  // existed keep their owner.
  ScopedDir& give_new_entries_to_folder_owner(bool on = true) {
    inherit_owner_ = on;
    return *this;
  }

  // open(2) beneath the root. `flags` as for open (O_CLOEXEC is always added); `mode` for O_CREAT.
  FsResult<UniqueFd> open(std::string_view rel, int flags, mode_t mode = 0, Links links = Links::inside) const;
  // A folder beneath the root as a new root (for walking into it with the same guarantees).
  FsResult<ScopedDir> open_subdir(std::string_view rel, Links links = Links::inside) const;

  // The entry named by the last component is never followed in these calls; `links` governs
  // the folders leading to it.
  FsResult<void> mkdir(std::string_view rel, mode_t mode = 0755, Links links = Links::inside) const;
  // Creates every missing folder along `rel`; existing folders are fine.
  FsResult<void> make_dirs(std::string_view rel, mode_t mode = 0755, Links links = Links::inside) const;
  // Renames an entry; with `replace` false an existing target fails with EEXIST.
  FsResult<void> rename(std::string_view from, std::string_view to, bool replace = true,
                        Links links = Links::inside) const;
  // A hard link to the entry `from` (a link itself, not its target) named `to`.
  FsResult<void> link(std::string_view from, std::string_view to, Links links = Links::inside) const;
  FsResult<void> symlink(std::string_view target, std::string_view rel, Links links = Links::inside) const;
  FsResult<std::string> readlink(std::string_view rel, Links links = Links::inside) const;
  // Removes a file, a link (not its target) or an empty folder.
  FsResult<void> remove(std::string_view rel, Links links = Links::inside) const;
  // Removes an entry and, for a folder, all it holds; links inside are removed, never followed.
  FsResult<void> remove_all(std::string_view rel, Links links = Links::inside) const;

  // The entries of a folder, sorted by name, without "." and "..".
  FsResult<std::vector<DirEntry>> list(std::string_view rel, Links links = Links::inside) const;
  // With Links::no_last (or none) a final link is described itself.
  FsResult<struct stat> stat(std::string_view rel, Links links = Links::inside) const;

 private:
  ScopedDir(UniqueFd fd, Resolver r) : root_(std::move(fd)), resolver_(r) {}
  struct Parent;
  FsResult<Parent> open_parent(std::string_view rel, const char* op, Links links) const;
  FsResult<UniqueFd> create_for_folder_owner(std::string_view rel, int flags, mode_t mode, Links links) const;

  UniqueFd root_;
  Resolver resolver_ = Resolver::automatic;
  bool inherit_owner_ = false;
};

}  // namespace wendro::platform
