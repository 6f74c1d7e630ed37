/*
 * Replaces the command-line client with the manifest's build for this platform when the installed
 * one does not report the expected version. cli_bootstrap_refresh decides whether a refresh is
 * needed and possible, then hands over to refresh, which fetches the manifest, picks an artifact,
 * downloads it, stages it beside the target and swaps it in. The target is handled only in that
 * last step, so an earlier failure leaves the installed client as it was. Errors come back as an
 * outcome and a log line.
 */
#include "util/update/cli_refresh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include "util/http/platform.hpp"
#include "util/log/log.hpp"
#include "util/self_replace/replace_binary.hpp"
#include "util/text/unicode.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"

namespace wendro::update {
namespace fs = std::filesystem;
namespace {

const log::Log kLog("wendro_daemon::server::client_artifacts");

std::string shown(const std::optional<std::string>& v) { return v ? *v : "none"; }

// Creates or truncates the staged file with the executable's mode and writes every byte.
Result<void> write_staged(const fs::path& path, std::string_view bytes) {
  // With O_TRUNC a staged file left by an earlier run is reused from length zero, and O_NOFOLLOW
  // makes the open fail if the staged name is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: with 100 bytes and a first write of 60, the next
    // one starts at offset 60. An interrupted write is repeated from the same offset.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close can overwrite errno, so the cause is saved first.
      int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the umask and ignored for an existing file, so it is set
  // again here. fsync reports late write errors before the file is put to use.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

Result<void> refresh(const std::string& url, const std::optional<std::string>& token, const CliRefreshEnvironment& env) {
  if (auto r = env.refuse_if_app_managed ? env.refuse_if_app_managed() : Result<void>{}; !r) return r;
  std::string_view platform = http::platform_name();
  if (platform.empty()) return failf("platform unsupported for remote CLI update ({} {})", http::kOsName, http::kProcessorName);

  // A client that is found is replaced where it is; otherwise the default install path is used.
  fs::path target = env.find_cli_exe ? env.find_cli_exe().value_or(env.default_install_path) : env.default_install_path;
  fs::path staged = target;
  // The staged file shares the target's directory: /opt/bin/wendro is staged as
  // /opt/bin/wendro.new. A path without a file name, such as /opt/bin/, also gives wendro.new.
  staged.replace_filename((target.has_filename() ? target.filename().string() : std::string("wendro")) + ".new");

  auto client = update_http_client(token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!client) return std::unexpected(client.error());
  auto manifest = env.keys ? fetch_remote_manifest(*client, url, *env.keys) : fetch_remote_manifest(*client, url);
  if (!manifest) return std::unexpected(manifest.error());
  // The pointer leads into manifest, which must stay alive until the download is done.
  const VerifiedArtifact* cli = find_artifact(*manifest, ArtifactKind::cli, platform);
  if (!cli) return failf("the signed manifest (v{}) has no CLI artifact for platform {}", manifest->version, platform);
  // Checked before the download, so a refused version costs no transfer and leaves no staged file.
  if (auto r = refuse_older_release("CLI", cli->artifact.version, env.expected_version); !r) return r;

  auto bytes = download_verified_artifact(*client, url, *cli);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = write_staged(staged, *bytes); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("write staged CLI binary {}", staged.string())));

  auto replaced = self_replace::replace_executable_in_use(staged, target);
  if (!replaced) {
    // Removal is best effort: its failure is logged, while the caller gets the replace error.
    std::error_code ec;
    fs::remove(staged, ec);
    if (ec)
      kLog.warn("cannot remove staged CLI binary after a failed replace",
                {log::kv("path", staged), log::kv("error", ec.message())});
    return std::unexpected(std::move(replaced.error()).context(fmt::format("replace CLI binary {}", target.string())));
  }
  return {};
}

}  // namespace

CliRefreshOutcome cli_bootstrap_refresh(std::optional<std::string> update_url, std::optional<std::string> token,
                                        const CliRefreshEnvironment& env) {
  std::optional<std::string> installed = env.installed_cli_version ? env.installed_cli_version() : std::nullopt;
  if (installed && *installed == env.expected_version) return {CliRefreshOutcome::Kind::current};
  // Trimming comes before the empty test, so a URL of blanks counts as not configured.
  if (update_url) update_url = std::string(text::trim_unicode_space(*update_url));
  if (!update_url || update_url->empty()) {
    kLog.warn("co-located Wendro CLI is missing or stale, but no update URL is configured",
              {log::kv("installed_version", shown(installed)), log::kv("expected_version", env.expected_version)});
    return {CliRefreshOutcome::Kind::no_update_url};
  }
  kLog.info("Wendro CLI is missing or stale after staged install; refreshing from the update manifest",
            {log::kv("url", *update_url), log::kv("installed_version", shown(installed)),
             log::kv("expected_version", env.expected_version)});
  auto done = refresh(*update_url, token, env);
  if (!done) {
    kLog.warn("Wendro CLI bootstrap refresh failed; team coordination remains unavailable",
              {log::kv("error", done.error().to_string())});
    return {CliRefreshOutcome::Kind::failed, done.error()};
  }
  return {CliRefreshOutcome::Kind::refreshed};
}

}  // namespace wendro::update
