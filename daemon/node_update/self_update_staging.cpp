#include "daemon/node_update/self_update_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "util/http/platform.hpp"
#include "util/log/log.hpp"
#include "util/update/release/pair.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"

namespace wendro::daemon::node_update {
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

fs::path staged_path_of(const fs::path& exe) {
  fs::path p = exe;
  p += ".new";
  return p;
}

// Downloads and stages every artifact of the manifest that has a slot here, except this
// platform's own daemon and client pair; the warnings of the ones that failed.
std::vector<std::string> refresh_artifacts_from(const update::UpdateClient& client, const std::string& url,
                                                const update::VerifiedManifest& manifest, std::string_view platform) {
  std::vector<std::string> warnings;
  for (const auto& a : manifest.artifacts) {
    const auto& e = a.artifact;
    bool own = e.platform == platform && (e.kind == update::ArtifactKind::daemon || e.kind == update::ArtifactKind::cli);
    if (own) continue;
    std::optional<fs::path> slot;
    if (e.kind == update::ArtifactKind::daemon) slot = daemon_slot_dir(e.platform);
    else if (auto k = client_kind(e.kind)) slot = client_artifact_slot(*k, e.platform);
    if (!slot) continue;
    kLog.info("remote self-update: refreshing artifact",
              {log::kv("kind", update::artifact_kind_text(e.kind)), log::kv("platform", e.platform), log::kv("target", *slot)});
    auto bytes = update::download_verified_artifact(client, url, a);
    Result<fs::path> staged = bytes ? stage_verified_release_artifact(*slot, a, *bytes) : std::unexpected(bytes.error());
    if (!staged) {
      kLog.warn("artifact refresh failed", {log::kv("error", staged.error().to_string()),
                                            log::kv("kind", update::artifact_kind_text(e.kind)), log::kv("platform", e.platform)});
      warnings.push_back(e.filename + ": " + staged.error().to_string());
    }
  }
  return warnings;
}

}  // namespace

// Steps 3 to 16: everything but the flag and the restart. Blocking.
Result<Staged> stage_release(const NodeUpdateServices& s, const std::string& url, const std::optional<std::string>& token,
                             bool refresh) {
  if (s.platform.empty())
    return failf("daemon platform unsupported for remote self-update ({} {})", http::kOsName, http::kProcessorName);
  if (s.rollback_backup_ready) {
    if (auto ready = s.rollback_backup_ready(); !ready)
      return std::unexpected(std::move(ready.error()).context("the layout rollback backup is not ready"));
  }
  kLog.info("remote self-update: fetching manifest",
            {log::kv("url", url), log::kv("platform", s.platform), log::kv("refresh_artifacts", refresh)});
  auto client = update::update_http_client(token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!client) return std::unexpected(std::move(client.error()).context("build http client failed"));
  auto manifest = update::fetch_remote_manifest(*client, url);
  if (!manifest) return std::unexpected(std::move(manifest.error()).context("manifest fetch failed"));
  auto pair = update::daemon_cli_release_pair(*manifest, s.platform);
  if (!pair) return std::unexpected(std::move(pair.error()));
  const auto& daemon = *pair->daemon;
  const std::string version = daemon.artifact.version;
  if (auto newer = update::refuse_older_release("daemon", version, s.running_version); !newer)
    return std::unexpected(std::move(newer.error()));
  auto bytes = update::download_verified_artifact(*client, url, daemon);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("daemon binary download failed"));
  if (s.exe.empty()) return fail("cannot determine current exe");
  auto staged = write_staged_daemon(s.exe, *bytes);
  if (!staged) return std::unexpected(std::move(staged.error()));
  bytes->clear();
  bytes->shrink_to_fit();
  auto drop_staged = [&] { ::unlink(staged->c_str()); };
  auto slot = client_artifact_slot(ClientArtifactKind::Cli, s.platform);
  if (!slot) {
    drop_staged();
    return failf("no local CLI staging slot for platform {}", s.platform);
  }
  auto cli = update::download_verified_artifact(*client, url, *pair->cli);
  if (!cli) {
    drop_staged();
    return std::unexpected(std::move(cli.error()).context("CLI binary download failed"));
  }
  if (auto put = stage_verified_release_artifact(*slot, *pair->cli, *cli); !put) {
    drop_staged();
    return std::unexpected(std::move(put.error()).context("CLI staging failed"));
  }
  // The rollback of a Linux swap is the kept executable beside the new one; nothing to prepare.
  if (s.pre_update_snapshot) s.pre_update_snapshot(version);
  std::string warnings;
  if (refresh) {
    auto w = refresh_artifacts_from(*client, url, *manifest, s.platform);
    if (!w.empty()) warnings = fmt::format(" (warnings: {})", fmt::join(w, "; "));
  }
  backfill_client_artifact_sidecars(*manifest);
  StagedUpdate update{.current_exe = s.exe, .staged_path = *staged, .sha256 = daemon.artifact.sha256,
                      .size = daemon.artifact.size, .version = version, .seq = 0};
  return Staged{std::move(update), version, std::move(warnings)};
}

void sweep_interrupted_stage(const fs::path& exe) {
  fs::path staged = staged_path_of(exe);
  struct stat st{};
  if (::lstat(staged.c_str(), &st) != 0) return;
  if (::unlink(staged.c_str()) == 0)
    kLog.info("removed a staged daemon left by an interrupted update", {log::kv("path", staged)});
}

Result<fs::path> write_staged_daemon(const fs::path& exe, std::string_view bytes) {
  const fs::path staged = staged_path_of(exe);
  const fs::path dir = exe.parent_path();
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return failf("write {} failed: {}", staged.string(), std::strerror(errno));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return failf("write {} failed: the folder {} is writable by other accounts", staged.string(), dir.string());
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT)
    return failf("write {} failed: {}", staged.string(), std::strerror(errno));
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return failf("write {} failed: {}", staged.string(), std::strerror(errno));
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(staged.c_str());
    return failf("write {} failed: {}", staged.string(), std::strerror(err));
  }
  return staged;
}

}  // namespace wendro::daemon::node_update
