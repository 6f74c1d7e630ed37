/*
 * Finds, checks and lists the client builds staged on disk, one slot folder per kind and platform.
 * A fixed table maps each pair to its folder; selection picks one file in it by version or build
 * key; opening checks that file against its release sidecar and hands on the very descriptor that
 * was hashed. Listing and serving share this path, so they agree on which file is current. Nothing
 * is cached: each call looks at the folders again, and listing hashes every selected build whose
 * sidecar reads well, so it belongs on a blocking thread.
 */
#include "daemon/node_update/client_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "daemon/node_update/release_staging.hpp"
#include "protocol/update/client_artifact_listing.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_update {
namespace {

const log::Log kLog("wendro_daemon::node_update::client_artifacts");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(std::string s) {
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Hashes the whole file through `fd` and checks it against the signed entry.
Result<std::uint64_t> hash_through(int fd, const update::RemoteArtifact& entry) {
  crypto::Sha256 digest;
  // A 1 MiB buffer on the heap, reused for each read, so memory use does not grow with the build.
  std::vector<std::uint8_t> buffer(1048576);
  std::uint64_t count = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("read {}: {}", entry.filename, std::strerror(errno));
    if (n == 0) break;
    digest.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    count += static_cast<std::uint64_t>(n);
  }
  // Tested before the digest, so a truncated copy is reported by its size rather than as a hash
  // mismatch.
  if (count != entry.size) return failf("{} is {} bytes, not its signed size of {} bytes", entry.filename, count, entry.size);
  auto d = digest.finish();
  std::string got = crypto::hex_encode(crypto::ByteView(d.data(), d.size()));
  if (got != entry.sha256) return failf("sha256 mismatch for {} (signed {}, got {})", entry.filename, entry.sha256, got);
  return count;
}

// Reads the sidecar first, so a file without a valid entry is never hashed. The descriptor that
// goes through the hash is the one returned; opening the path a second time could reach a
// different file.
Result<VerifiedClientArtifact> open_checked(const fs::path& file, ClientArtifactKind kind, std::string_view platform) {
  auto verified = read_release_entry(file, release_kind(kind), platform);
  if (!verified) return std::unexpected(std::move(verified.error()));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failf("open {}: {}", file.string(), std::strerror(errno));
  auto count = hash_through(fd, verified->artifact);
  // Hashing leaves the position at the end of the file. Without the rewind the first read of a
  // download would meet an early end.
  if (count && ::lseek(fd, 0, SEEK_SET) != 0) count = failf("read {}: {}", verified->artifact.filename, std::strerror(errno));
  // No VerifiedClientArtifact owns the descriptor yet, so it has to be closed by hand on this
  // path.
  if (!count) {
    ::close(fd);
    return std::unexpected(std::move(count.error()));
  }
  return VerifiedClientArtifact(std::move(*verified), fd, *count);
}

}  // namespace

VerifiedClientArtifact::~VerifiedClientArtifact() {
  // A negative `fd_` means there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

const std::vector<ClientSlot>& client_slot_table() {
  using K = ClientArtifactKind;
  // The row order is also the order of the client list. The folder cannot be derived from kind and
  // platform alone: the Android row has no platform level.
  static const std::vector<ClientSlot> table = {
      {"windows-x64", K::Cli, "cli/windows-x64"},
      {"linux-x64", K::Cli, "cli/linux-x64"},
      {"linux-arm64", K::Cli, "cli/linux-arm64"},
      {"macos-x64", K::Cli, "cli/macos-x64"},
      {"macos-arm64", K::Cli, "cli/macos-arm64"},
      {"windows-x64", K::AppInstaller, "app/windows-x64"},
      {"linux-x64", K::AppInstaller, "app/linux-x64"},
      {"linux-x64-deb", K::AppInstaller, "app/linux-x64-deb"},
      {"linux-x64-rpm", K::AppInstaller, "app/linux-x64-rpm"},
      {"linux-x64-tar", K::AppInstaller, "app/linux-x64-tar"},
      {"macos-x64", K::AppInstaller, "app/macos-x64"},
      {"macos-arm64", K::AppInstaller, "app/macos-arm64"},
      {"android-arm64", K::AndroidApk, "android"},
  };
  return table;
}

// The two variables are tried in order, then a folder beside the executable, and last a path
// relative to the working directory.
fs::path clients_dir() {
  if (auto d = folder_from_env("WENDRO_CLIENTS_DIR")) return *d;
  if (auto d = folder_from_env("ZAPHD_CLIENTS_DIR")) return *d;
  if (auto d = own_exe_dir()) return *d / "clients";
  return "clients";
}

// The platform text is only compared with the table and never becomes part of a path; a text
// without a row gives none.
std::optional<std::string_view> client_slot_rel_dir(ClientArtifactKind kind, std::string_view platform) {
  for (const auto& s : client_slot_table())
    if (s.kind == kind && s.platform == platform) return s.rel_dir;
  return std::nullopt;
}

std::optional<fs::path> client_artifact_slot(ClientArtifactKind kind, std::string_view platform) {
  auto rel = client_slot_rel_dir(kind, platform);
  if (!rel) return std::nullopt;
  return clients_dir() / *rel;
}

update::ArtifactKind release_kind(ClientArtifactKind kind) {
  switch (kind) {
    case ClientArtifactKind::Cli: return update::ArtifactKind::cli;
    case ClientArtifactKind::AppInstaller: return update::ArtifactKind::app_installer;
    case ClientArtifactKind::AndroidApk: return update::ArtifactKind::android_apk;
  }
  return update::ArtifactKind::cli;
}

// The inverse of `release_kind`, except that a daemon is no client build and gives none; the
// sidecar backfill uses this to pass over daemon entries.
std::optional<ClientArtifactKind> client_kind(update::ArtifactKind kind) {
  switch (kind) {
    case update::ArtifactKind::cli: return ClientArtifactKind::Cli;
    case update::ArtifactKind::app_installer: return ClientArtifactKind::AppInstaller;
    case update::ArtifactKind::android_apk: return ClientArtifactKind::AndroidApk;
    case update::ArtifactKind::daemon: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view client_kind_name(ClientArtifactKind kind) { return update::artifact_kind_text(release_kind(kind)); }

// Searches by the names `client_kind_name` gives, so the two directions cannot drift apart.
std::optional<ClientArtifactKind> client_kind_from_name(std::string_view name) {
  for (auto k : {ClientArtifactKind::Cli, ClientArtifactKind::AppInstaller, ClientArtifactKind::AndroidApk})
    if (client_kind_name(k) == name) return k;
  return std::nullopt;
}

bool name_carries_version(std::string_view name, std::string_view version) {
  if (version.empty() || !text::is_valid_utf8(name)) return false;
  for (std::size_t at = name.find(version); at != std::string_view::npos; at = name.find(version, at + 1)) {
    if (at > 0 && (is_digit(name[at - 1]) || name[at - 1] == '.')) continue;
    std::size_t end = at + version.size();
    if (end < name.size() && is_digit(name[end])) continue;
    if (end < name.size() && name[end] == '.' && end + 1 < name.size() && is_digit(name[end + 1])) continue;
    return true;
  }
  return false;
}

std::string artifact_build_key(const fs::path& artifact) {
  fs::path date = artifact;
  // Appended to the full file name, so the extension stays: the date file sits beside the build it
  // describes.
  date += kBuildDateSuffix;
  std::ifstream in(date, std::ios::binary);
  if (in) {
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (auto t = trimmed(std::move(text)); !t.empty()) return t;
  }
  struct stat st{};
  // An empty key compares lowest, so a file that cannot be examined loses to one that has a date.
  if (::stat(artifact.c_str(), &st) != 0) return {};
  std::tm tm{};
  ::gmtime_r(&st.st_mtime, &tm);
  char buf[32];
  // Fixed-width UTC text, so comparing two such keys as strings orders them by time.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file carrying the wanted version wins; otherwise the one with the greatest build key does.
// Only the choice is made here, and nothing is verified.
std::optional<fs::path> select_staged_artifact(const fs::path& slot, std::string_view version) {
  std::error_code ec;
  fs::directory_iterator it(slot, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_regular_file(sec) || sec) continue;  // follows links
    std::string name = it->path().filename().string();
    // Leaves out the files that accompany a build, so none of them is mistaken for one. A name
    // that is not valid UTF-8 skips this test and stays a candidate.
    if (text::is_valid_utf8(name) && is_staging_side_file(name)) continue;
    candidates.push_back(it->path());
  }
  if (candidates.empty()) return std::nullopt;
  // Directory order is arbitrary; sorting by name makes the choice repeatable.
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  // Walks backwards, so among several names with the version the last in sort order is taken.
  for (auto c = candidates.rbegin(); c != candidates.rend(); ++c)
    if (name_carries_version(c->filename().string(), version)) return *c;
  std::size_t best = 0;
  std::string best_key = artifact_build_key(candidates[0]);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    std::string key = artifact_build_key(candidates[i]);
    // With equal keys the later name replaces the earlier one, in line with the backward walk
    // above.
    if (key >= best_key) {
      best = i;
      best_key = std::move(key);
    }
  }
  return candidates[best];
}

std::optional<VerifiedClientArtifact> open_verified_client_artifact(const fs::path& slot, ClientArtifactKind kind,
                                                                    std::string_view platform, std::string_view version) {
  auto file = select_staged_artifact(slot, version);
  if (!file) return std::nullopt;
  // Only the selected file is tried; if it does not verify, the slot counts as empty and no older
  // build takes its place.
  auto opened = open_checked(*file, kind, platform);
  if (!opened) {
    kLog.debug("not serving a client artifact without a verified release sidecar",
               {log::kv("file", *file), log::kv("error", opened.error().to_string())});
    return std::nullopt;
  }
  return std::move(*opened);
}

std::vector<ClientArtifactInfo> list_client_artifacts(std::string_view version) {
  std::vector<ClientArtifactInfo> out;
  for (const auto& slot : client_slot_table()) {
    fs::path dir = clients_dir() / slot.rel_dir;
    auto file = select_staged_artifact(dir, version);
    if (!file) continue;
    // The opened artifact goes out of scope each round, so at most one build is held open while
    // listing.
    auto opened = open_checked(*file, slot.kind, slot.platform);
    if (!opened) {
      kLog.debug("not listing a client artifact without a verified release sidecar",
                 {log::kv("file", *file), log::kv("error", opened.error().to_string())});
      continue;
    }
    // The sidecar was checked for the slot's kind, so this is one of the client builds.
    if (auto info = client_artifact_info(opened->entry())) out.push_back(std::move(*info));
  }
  return out;
}

// A cheap count from file metadata: the sidecar must be a regular file and the build must not be
// empty. Neither is verified, so the number can exceed the length of `list_client_artifacts`.
std::uint64_t count_staged_client_artifacts(std::string_view version) {
  std::uint64_t n = 0;
  for (const auto& slot : client_slot_table()) {
    auto file = select_staged_artifact(clients_dir() / slot.rel_dir, version);
    if (!file) continue;
    fs::path sidecar = *file;
    sidecar += kSidecarSuffix;
    struct stat st{};
    if (::stat(sidecar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::stat(file->c_str(), &st) != 0 || st.st_size == 0) continue;
    ++n;
  }
  return n;
}

std::uint64_t backfill_client_artifact_sidecars(const update::VerifiedManifest& manifest) {
  std::uint64_t written = 0;
  for (const auto& a : manifest.artifacts) {
    auto kind = client_kind(a.artifact.kind);
    if (!kind) continue;
    auto slot = client_artifact_slot(*kind, a.artifact.platform);
    if (!slot) continue;
    auto done = backfill_release_sidecar(*slot, a);
    // One slot that fails is logged and passed over, so the remaining artifacts still get their
    // sidecars.
    if (!done) {
      kLog.warn("cannot backfill a release sidecar", {log::kv("dir", *slot), log::kv("file", a.artifact.filename),
                                                      log::kv("error", done.error().to_string())});
      continue;
    }
    if (*done) ++written;
  }
  if (written > 0) kLog.info("backfilled release sidecars for staged client artifacts", {log::kv("written", written)});
  return written;
}

}  // namespace wendro::daemon::node_update
