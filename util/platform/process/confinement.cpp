#include "util/platform/process/confinement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

// Rights of later kernels than the installed header knows; their numbers are the kernel's.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace wendro::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kFolderRights = LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                        LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                        LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                        LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// The rights this kernel knows: moves between folders from version 2, truncation from 3,
// device ioctls from 5.
struct Rights {
  std::uint64_t file = kFileRights;
  std::uint64_t folder = kFileRights | kFolderRights;
};

Rights rights_for(int abi) {
  Rights r;
  if (abi >= 2) r.folder |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) r.file |= LANDLOCK_ACCESS_FS_TRUNCATE, r.folder |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) r.file |= LANDLOCK_ACCESS_FS_IOCTL_DEV, r.folder |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return r;
}

Result<void> grant(int ruleset, int fd, std::uint64_t rights, const fs::path& path) {
  landlock_path_beneath_attr rule{.allowed_access = rights, .parent_fd = fd};
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
    return failf("cannot grant {}: {}", path.string(), std::strerror(errno));
  return {};
}

// Every entry of `folder` but `next`, with the rights its kind takes; links are left alone
// (what they lead to is granted or not in its own place).
Result<void> grant_siblings(int ruleset, const fs::path& folder, const std::string& next, const Rights& rights) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return failf("cannot list {}: {}", folder.string(), std::strerror(errno));
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    const int err = errno;
    ::close(dir_fd);
    return failf("cannot list {}: {}", folder.string(), std::strerror(err));
  }
  Result<void> out;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == next) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    UniqueFd fd(::openat(::dirfd(dir), entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;  // gone meanwhile
    if (auto granted = grant(ruleset, fd.get(), S_ISDIR(st.st_mode) ? rights.folder : rights.file, folder / name); !granted) {
      out = std::move(granted);
      break;
    }
  }
  ::closedir(dir);
  return out;
}

}  // namespace

Result<std::optional<UniqueFd>> confinement_hiding(const fs::path& hidden, const std::vector<fs::path>& open_inside) {
  const int abi = landlock_abi();
  if (abi < 1) return std::optional<UniqueFd>();
  const Rights rights = rights_for(abi);
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(hidden, ec);
  if (ec || !target.is_absolute()) return failf("cannot resolve {}", hidden.string());
  landlock_ruleset_attr attr{.handled_access_fs = rights.folder};
  UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset) return failf("cannot make a file access ruleset: {}", std::strerror(errno));
  // "/" down to the hidden folder's parent: each level's other entries.
  fs::path level = target.root_path();
  for (const auto& part : target.relative_path()) {
    if (auto granted = grant_siblings(ruleset.get(), level, part.string(), rights); !granted)
      return std::unexpected(std::move(granted.error()));
    level /= part;
  }
  for (const auto& folder : open_inside) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) continue;  // made later by the program itself it stays closed to it
      return failf("cannot open {}: {}", folder.string(), std::strerror(errno));
    }
    if (auto granted = grant(ruleset.get(), fd.get(), rights.folder, folder); !granted)
      return std::unexpected(std::move(granted.error()));
  }
  return std::optional<UniqueFd>(std::move(ruleset));
}

}  // namespace wendro::platform
