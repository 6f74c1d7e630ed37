#include "client/commands/update/self_update_cli.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/http/platform.hpp"
#include "util/log/log.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"
#include "util/version.hpp"

namespace wendro::client {

std::string update_decision_message(UpdateDecision decision, std::string_view release, std::string_view current) {
  switch (decision) {
    case UpdateDecision::Update: return fmt::format("update from v{} to v{}", current, release);
    case UpdateDecision::AlreadyCurrent: return fmt::format("already on v{}, nothing to do", current);
    case UpdateDecision::Downgrade: break;
  }
  return fmt::format("refusing to downgrade from v{} to v{}", current, release);
}

namespace {

const log::Log kLog("wendro::self_update");

std::optional<std::filesystem::path> running_exe() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

Result<void> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

CliUpdateEnvironment this_cli() {
  CliUpdateEnvironment env;
  env.running_version = std::string(kVersion);
  if (!http::platform_name().empty()) env.platform = std::string(http::platform_name());
  env.exe = running_exe();
  return env;
}

std::string self_update_dry_run_report(std::string_view manifest_url, const update::VerifiedManifest& manifest,
                                 const update::VerifiedArtifact& cli, std::string_view running, std::string_view decision) {
  const auto& a = cli.artifact;
  const std::size_t count = manifest.artifacts.size();
  return fmt::format(
      "Manifest:   {} (release v{}, {} artifact{}, all verified)\nCLI:        {} ({}, {} bytes{})\nVersion:    v{}\n"
      "Signature:  verified, release key {}\nRunning:    v{}\nDecision:   {}\nDry run: nothing was downloaded or changed.\n",
      manifest_url, manifest.version, count, count == 1 ? "" : "s", a.filename, a.platform, a.size,
      a.build_date.empty() ? std::string() : ", built " + a.build_date, a.version, cli.key_id, running, decision);
}

Result<void> stage_and_replace_cli(const std::filesystem::path& exe, std::string_view bytes) {
  std::filesystem::path staged = exe;
  staged += ".new";
  // A leftover of an interrupted update is never written through.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT)
    return failf("writing staged binary to {}: {}", staged.string(), std::strerror(errno));
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return failf("writing staged binary to {}: {}", staged.string(), std::strerror(errno));
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
  if (!written) {
    ::unlink(staged.c_str());
    return std::unexpected(std::move(written.error()).context(fmt::format("writing staged binary to {}", staged.string())));
  }
  // A rename over a running executable is atomic; the running process keeps its old file.
  if (::rename(staged.c_str(), exe.c_str()) != 0) {
    const int err = errno;
    ::unlink(staged.c_str());
    return failf("self_replace: replacing {}: {}", exe.string(), std::strerror(err));
  }
  int dir = ::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> self_update_cli(const std::string& manifest_url, const std::optional<std::string>& token, bool dry_run,
                             const Console& console, const CliUpdateEnvironment& env) {
  if (!env.platform) return fail("self-update: this CLI is built for an unsupported platform");
  console.print(fmt::format("Fetching update manifest from {}...\n", manifest_url));
  auto client = update::update_http_client(token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!client) return std::unexpected(std::move(client.error()));
  auto manifest = update::fetch_remote_manifest(*client, manifest_url);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const update::VerifiedArtifact* cli = nullptr;
  for (const auto& a : manifest->artifacts)
    if (a.artifact.kind == update::ArtifactKind::cli && a.artifact.platform == *env.platform) {
      cli = &a;
      break;
    }
  if (!cli)
    return failf("the signed manifest (release v{}) has no CLI artifact for platform {}", manifest->version, *env.platform);
  const auto& a = cli->artifact;
  auto order = update::compare_release_versions(a.version, env.running_version);
  if (!order) return std::unexpected(std::move(order.error()));
  const UpdateDecision choice = *order > 0    ? UpdateDecision::Update
                                : *order == 0 ? UpdateDecision::AlreadyCurrent
                                              : UpdateDecision::Downgrade;
  const std::string downgrade = update_decision_message(UpdateDecision::Downgrade, a.version, env.running_version);
  if (dry_run) {
    const std::string decision = update_decision_message(choice, a.version, env.running_version);
    console.print(self_update_dry_run_report(manifest_url, *manifest, *cli, env.running_version, decision));
    return {};
  }
  if (*order == 0) {
    console.print(fmt::format("Already on v{} (matches the signed CLI in the remote manifest).\n", env.running_version));
    return {};
  }
  if (*order < 0) return fail(downgrade);
  console.print(fmt::format("Remote offers v{} ({} bytes, signed by release key {}); current is v{}.\n", a.version, a.size,
                            cli->key_id, env.running_version));
  auto bytes = update::download_verified_artifact(*client, manifest_url, *cli);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("downloading {} from remote manifest", a.filename)));
  console.print("Download matches its signed SHA-256 and size. Restarting...\n");
  if (!env.exe) return fail("could not locate running CLI binary");
  if (auto replaced = stage_and_replace_cli(*env.exe, *bytes); !replaced) return replaced;
  kLog.info("client replaced by a verified release", {log::kv("path", *env.exe), log::kv("version", a.version)});
  console.print(fmt::format("Updated {} to v{}.\n", env.exe->string(), a.version));
  return {};
}

}  // namespace wendro::client
