/*
 * Creates key files that appear complete or not at all, and reads them back only after checking
 * who can reach them. Creation fills a temporary file beside the target, syncs it, links it to the
 * final name and then removes the temporary name. Reading opens first and inspects the open
 * descriptor, so the checks and the bytes concern the same file even if the path is changed
 * meanwhile.
 */
#include "util/identity/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"

namespace wendro::identity {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::unexpected<CreateFileError> create_error(Error e, bool exists = false) {
  return std::unexpected(CreateFileError{std::move(e), exists});
}

// Writes every byte, then flushes the file to the disk.
Result<void> write_all_and_sync(int fd, crypto::ByteView content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take only part: if 4096 of 10000 bytes go out, the next call starts at offset
    // 4096 with 5904 left.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  return {};
}

// The new file must be ours and 0600 whatever the umask was.
Result<void> restrict_to_owner(int fd, const fs::path& path) {
  struct stat st{};
  // The umask can only remove bits from the mode given to open (0277 would leave 0400), so the
  // mode is set again explicitly.
  if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0)
    return failf("cannot restrict {} to its owner: {}", path.string(), errno_text(errno));
  // The mode is read back rather than assumed, since a file system may not apply what fchmod asked
  // for.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return failf("cannot restrict {} to its owner", path.string());
  return {};
}

}  // namespace

std::expected<void, CreateFileError> create_private_file(const fs::path& path, crypto::ByteView content) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return create_error(Error(ec.message()).context("failed to create " + dir.string()));
      fs::permissions(dir, fs::perms::owner_all, ec);
    }
  }
  if (!path.has_filename()) return create_error(Error("path " + path.string() + " has no file name"));

  auto suffix = crypto::random_array<8>();
  if (!suffix) return create_error(suffix.error());
  fs::path tmp = path;
  // The temporary file shares the target's folder because a hard link cannot cross file systems.
  // For identity.key and process 812 the name is "identity.key.812-", sixteen hex digits, ".tmp".
  tmp.replace_filename(path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       crypto::hex_encode(*suffix) + ".tmp");

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return create_error(Error(errno_text(errno)).context("failed to create " + tmp.string()));

  // Failures from here on are recorded, not returned at once, so that the descriptor is still
  // closed and the temporary name still removed.
  std::optional<CreateFileError> failure;
  if (auto r = restrict_to_owner(fd, tmp); !r) {
    failure = CreateFileError{r.error()};
  } else if (auto w = write_all_and_sync(fd, content); !w) {
    failure = CreateFileError{w.error()};
  }
  if (::close(fd) != 0 && !failure) failure = CreateFileError{Error(errno_text(errno))};

  // link fails with EEXIST when the name is taken, where rename would silently replace the
  // existing key.
  if (!failure && ::link(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because building the message may change errno before it is compared.
    int err = errno;
    failure = CreateFileError{Error(errno_text(err)).context("failed to move the new file into " + path.string()),
                              err == EEXIST};
  }
  if (!failure && !dir.empty()) {
    // Make the new name durable too.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  // Runs on success as well: the file then keeps only its final name.
  bool removed = ::unlink(tmp.c_str()) == 0;
  if (failure) return std::unexpected(std::move(*failure));
  // Here the final file is already in place, although the caller gets an error.
  if (!removed) return create_error(Error(errno_text(errno)).context("failed to remove " + tmp.string()));
  return {};
}

Result<std::optional<std::string>> read_owner_only_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return failf("{} is a symbolic link", path.string());
    return fail(errno_text(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", path.string());
  if (st.st_uid != ::geteuid()) return failf("{} belongs to another user (uid {})", path.string(), st.st_uid);
  // Any group or other bit refuses the file: 0640 & 077 is 040, while 0600 and 0400 give zero.
  if ((st.st_mode & 077) != 0)
    return failf("{} can be reached by other users (mode {:04o}); restrict it with chmod 600", path.string(),
                 st.st_mode & 07777);

  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // An empty file gives an empty string, distinct from the empty optional of a missing one.
  return std::optional<std::string>(std::move(text));
}

}  // namespace wendro::identity
