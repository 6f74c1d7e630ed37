/*
 * Tests whether a folder has entries, words an archive error and writes a file through to disk.
 */
#include "util/platform/files/ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

bool dir_has_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

std::string archive_stat_error(const std::error_code& error) { return "failed to stat archive: " + error.message(); }

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail_errno(errno, "opening {}", path.string());
  std::size_t done = 0;
  // write may take fewer bytes than asked: if it takes 4 of 10, the next call starts at offset 4
  // with 6 left.
  while (done < bytes.size()) {
    auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno, "writing {}", path.string());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail_errno(errno, "flushing {}", path.string());
  // Released first, so UniqueFd does not close the number again. The result counts because some
  // file systems report write errors only at close.
  if (::close(fd.release()) != 0) return fail_errno(errno, "closing {}", path.string());
  return {};
}

}  // namespace wendro::platform
