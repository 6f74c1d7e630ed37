#include "daemon/node_update/colocated_cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "util/log/log.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/process/process.hpp"
#include "util/run_blocking.hpp"
#include "util/self_replace/guarded_swap.hpp"
#include "util/self_replace/replace_binary.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::node_update {
namespace {

const log::Log kLog("wendro_daemon::node_update::colocated_cli");

// Copies the verified bytes from `fd` (positioned at 0) to `to`, created exclusively.
Result<void> copy_from(int fd, const fs::path& to) {
  ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) return fail(std::strerror(errno));
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      else done += w;
    }
    if (err) break;
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(to.c_str());
    return fail(std::strerror(err));
  }
  return {};
}

}  // namespace

std::optional<std::string> read_exe_version(const fs::path& exe) {
  using namespace std::chrono_literals;
  auto out = platform::run({.program = exe, .args = {"--version"}}, "", 10s);
  if (!out || out->timed_out) return std::nullopt;
  std::string_view text = text::trim_space(out->out);
  if (text.empty()) return std::nullopt;
  std::size_t start = text.size();
  while (start > 0 && !text::is_ascii_space(text[start - 1])) --start;
  return std::string(text.substr(start));
}

CliProbeResult probe_cli_version_cached(bool reuse, const std::optional<CliProbe>& previous,
                                        const std::function<std::optional<fs::path>()>& find) {
  auto exe = find ? find() : platform::find_cli_exe();
  if (!exe) return {};
  std::error_code ec;
  const auto size = fs::file_size(*exe, ec);
  if (ec) return {};
  const auto modified = fs::last_write_time(*exe, ec);
  if (ec) return {};
  if (reuse && previous && previous->path == *exe && previous->size == size && previous->modified == modified)
    return {.unchanged = true, .probe = {}};
  return {.unchanged = false, .probe = {.path = *exe, .size = size, .modified = modified, .version = read_exe_version(*exe)}};
}

Result<void> install_colocated_cli(const ColocatedCli& in) {
  auto slot = client_artifact_slot(ClientArtifactKind::Cli, in.platform);
  if (in.platform.empty() || !slot) return {};
  auto staged = select_staged_artifact(*slot, in.version);
  if (!staged) {
    kLog.debug("no staged CLI for own platform; skipping CLI install", {log::kv("platform", in.platform)});
    return {};
  }
  // Verified before anything runs it: a build without a valid signed record is never executed.
  auto verified = open_verified_client_artifact(*slot, ClientArtifactKind::Cli, in.platform, in.version);
  if (!verified || verified->entry().filename != staged->filename().string()) {
    kLog.warn("staged CLI does not verify against its release sidecar; skipping install so the download fallback can refresh it",
              {log::kv("staged", *staged)});
    return {};
  }
  if (verified->entry().version != in.version) {
    kLog.warn("staged CLI does not match wendrod; skipping install so the download fallback can refresh it",
              {log::kv("staged", *staged), log::kv("staged_version", verified->entry().version),
               log::kv("daemon_version", in.version)});
    return {};
  }
  if (in.daemon_exe.empty()) return fail("cannot determine daemon executable");
  if (!in.daemon_exe.has_parent_path()) return fail("daemon executable has no parent directory");
  const fs::path target = in.daemon_exe.parent_path() / "wendro";
  self_replace::sweep_moved_aside_binaries(target);
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    if (auto digest = sha256_file_hex(target); digest && *digest == verified->entry().sha256) {
      kLog.debug("co-located CLI already current", {log::kv("target", target)});
      return {};
    }
  }
  fs::path next = target;
  next += ".new";
  if (auto copied = copy_from(verified->fd(), next); !copied)
    return std::unexpected(std::move(copied.error()).context("stage CLI install for " + next.string()));
  // The copy is checked again, as it may have changed between the check and the copy.
  if (auto ok = self_replace::verify_staged_file(next, verified->entry().size, verified->entry().sha256); !ok) {
    ::unlink(next.c_str());
    return std::unexpected(std::move(ok.error()).context("install CLI at " + target.string()));
  }
  if (auto replaced = self_replace::replace_executable_in_use(next, target); !replaced) {
    if (::unlink(next.c_str()) != 0 && errno != ENOENT)
      kLog.warn("cannot remove staged CLI copy after a failed install", {log::kv("path", next), log::kv("error", std::strerror(errno))});
    return std::unexpected(std::move(replaced.error()).context("install CLI at " + target.string()));
  }
  kLog.info("installed/updated co-located Wendro CLI", {log::kv("target", target)});
  return {};
}

boost::asio::awaitable<update::CliRefreshOutcome> refresh_cli_from_manifest(boost::asio::thread_pool& blocking,
                                                                            std::optional<std::string> manifest_url,
                                                                            std::optional<std::string> token,
                                                                            update::CliRefreshEnvironment env) {
  auto refresh = [&] { return update::cli_bootstrap_refresh(manifest_url, token, env); };
  update::CliRefreshOutcome outcome = co_await run_blocking(blocking, refresh);
  co_return outcome;
}

update::CliRefreshEnvironment colocated_refresh_environment(const fs::path& daemon_exe, std::string version) {
  return {.installed_cli_version = []() -> std::optional<std::string> {
            auto exe = platform::find_cli_exe();
            return exe ? read_exe_version(*exe) : std::nullopt;
          },
          .find_cli_exe = [] { return platform::find_cli_exe(); },
          // Start-up runs this task only on a node the app does not manage.
          .refuse_if_app_managed = []() -> Result<void> { return {}; },
          .default_install_path = daemon_exe.parent_path() / "wendro",
          .expected_version = std::move(version),
          .keys = std::nullopt};
}

}  // namespace wendro::daemon::node_update
