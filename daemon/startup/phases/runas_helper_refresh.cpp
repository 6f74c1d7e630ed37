#include "daemon/startup/phases/runas_helper_refresh.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/logging.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/sys_error.hpp"

// Defined by the object that wendrod links the helper's bytes in with; absent elsewhere.
extern "C" {
extern const unsigned char wendro_runas_helper_start[] __attribute__((weak));
extern const unsigned char wendro_runas_helper_end[] __attribute__((weak));
}

namespace wendro::daemon {
namespace fs = std::filesystem;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::runas_helper");
  return l;
}

// Every start asks this, so a file of another size is told apart without reading it, and one
// of the same size is mapped and compared in place: no copy, no buffer to fill.
bool same_content(const fs::path& path, std::span<const unsigned char> helper) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat before {};
  bool same = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) &&
              static_cast<std::size_t>(before.st_size) == helper.size() && !helper.empty();
  if (same) {
    void* mapped = ::mmap(nullptr, helper.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    same = mapped != MAP_FAILED && std::memcmp(mapped, helper.data(), helper.size()) == 0;
    if (mapped != MAP_FAILED) ::munmap(mapped, helper.size());
    // A file that changed size meanwhile is not the helper, whatever its first bytes were.
    struct stat after {};
    same = same && ::fstat(fd, &after) == 0 && after.st_size == before.st_size;
  }
  ::close(fd);
  return same;
}

// Creates or truncates `path` and writes `helper` into it, executable by every account (the
// accounts programs run as start it).
Result<void> write_helper(const fs::path& path, std::span<const unsigned char> helper) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return platform::fail_errno(errno, "opening {}", path.string());
  Result<void> result;
  std::size_t done = 0;
  while (done < helper.size() && result) {
    const ssize_t n = ::write(fd, helper.data() + done, helper.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      result = platform::fail_errno(errno, "writing {}", path.string());
  }
  if (result && ::fchmod(fd, 0755) != 0) result = platform::fail_errno(errno, "setting the mode of {}", path.string());
  if (::close(fd) != 0 && result) result = platform::fail_errno(errno, "closing {}", path.string());
  return result;
}

}  // namespace

std::span<const unsigned char> embedded_runas_helper() {
  if (!wendro_runas_helper_start || !wendro_runas_helper_end) return {};
  return {wendro_runas_helper_start, wendro_runas_helper_end};
}

void refresh_runas_helper(std::span<const unsigned char> helper, const fs::path& daemon_exe) {
  if (helper.empty()) {
    log().warn("run-as helper: this daemon carries no run-as helper; skipping refresh");
    return;
  }
  if (!daemon_exe.has_parent_path()) return;
  const fs::path path = daemon_exe.parent_path() / kRunAsHelperName;
  if (same_content(path, helper)) {
    log().debug("run-as helper is current", {kv("path", path)});
    return;
  }
  fs::path aside = path;
  aside += ".old";
  std::error_code ec;
  fs::remove(aside, ec);
  bool replaced = false;
  if (fs::exists(fs::symlink_status(path, ec))) {
    fs::rename(path, aside, ec);
    if (ec) {
      log().warn("run-as helper: could not move the stale helper aside; keeping it",
                 {kv("path", path), kv("error", ec.message())});
      return;
    }
    replaced = true;
  }
  if (auto written = write_helper(path, helper); !written) {
    log().error("run-as helper: write failed; restoring the previous helper",
                {kv("path", path), kv("error", written.error().to_string())});
    if (replaced)
      fs::rename(aside, path, ec);
    else
      fs::remove(path, ec);  // never leave a half-written program behind
    return;
  }
  log().info("run-as helper refreshed from the daemon binary",
             {kv("path", path), kv("bytes", helper.size()), kv("replaced", replaced)});
  fs::remove(aside, ec);
}

void refresh_runas_helper() {
  auto exe = platform::self_exe();
  if (!exe) {
    log().warn("run-as helper: cannot resolve current_exe; skipping refresh");
    return;
  }
  refresh_runas_helper(embedded_runas_helper(), *exe);
}

}  // namespace wendro::daemon
