/*
 * Fills, checks and reads staging slots. Staging checks the name and the bytes in memory, writes
 * F.partial, renames it to F, writes the sidecars and last clears other files out of the slot.
 * Reading starts from the sidecar: its entry is parsed, verified and matched against the file's
 * name, kind, platform and size, and verify_artifact_file then adds the hash. Backfilling joins
 * the two sides, giving a bare file its sidecars once its digest equals the signed one. The
 * functions hand nothing to each other in memory between calls; the slot on disk is what they
 * share.
 */
#include "daemon/node_update/release_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_update {
namespace {

const log::Log kLog("wendro_daemon::node_update::staging");

// Only `s` is lowered, so `suffix` must be given in lowercase, as the three companion constants
// are: "F.PARTIAL" ends in ".partial", but a suffix written ".Partial" would match nothing.
bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char a = s[i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string sys_error(std::string what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

// One write may take fewer bytes than offered, so the loop resumes at `done`: if 4 of 10 bytes
// went out, the next call offers the 6 from offset 4. A call interrupted by a signal (EINTR) is
// simply repeated.
Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

fs::path with_suffix(const fs::path& slot, std::string_view name, std::string_view suffix) {
  return slot / (std::string(name) + std::string(suffix));
}

// The size goes first because it costs nothing and spares the hash for a wrong length. The digests
// are compared as text, so both must use the same letter case.
Result<void> check_bytes(const update::RemoteArtifact& a, std::string_view bytes) {
  if (bytes.size() != a.size)
    return failf("{} is {} bytes, not its signed size of {} bytes", a.filename, bytes.size(), a.size);
  std::string got = crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (got != a.sha256) return failf("sha256 mismatch for {} (signed {}, got {})", a.filename, a.sha256, got);
  return {};
}

}  // namespace

// No sync: sidecars can be written again from the manifest.
Result<void> write_file_via_partial(const fs::path& path, std::string_view content) {
  fs::path partial = path;
  // Appended to the file name rather than joined as a new path element, so the partial file lies
  // in the same folder and the rename stays within it.
  partial += kPartialSuffix;
  // O_TRUNC drops what an interrupted write left behind; O_NOFOLLOW makes the open fail when the
  // partial name is a symbolic link instead of writing through it.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(sys_error(fmt::format("write {}", partial.string()), errno));
  auto wrote = write_all(fd, content);
  ::close(fd);
  if (!wrote) {
    ::unlink(partial.c_str());
    return std::unexpected(std::move(wrote.error()).context(fmt::format("write {}", partial.string())));
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int err = errno;
    ::unlink(partial.c_str());
    return fail(sys_error(fmt::format("rename {} to {}", partial.string(), path.string()), err));
  }
  return {};
}

bool is_staging_side_file(std::string_view name) {
  return ends_with_ignoring_case(name, kSidecarSuffix) || ends_with_ignoring_case(name, kBuildDateSuffix) ||
         ends_with_ignoring_case(name, kPartialSuffix);
}

// The name is later joined to the slot, so a separator could lead out of the folder. A companion
// ending would collide with another file's sidecar: an artifact called "tool.builddate" would take
// the place of the build date of "tool".
Result<void> check_artifact_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos)
    return failf("{} is not a plain file name", name);
  if (is_staging_side_file(name)) return failf("{} ends like a staging sidecar", name);
  return {};
}

// The file is hashed block by block, so memory use stays at one buffer whatever the file's size. A
// read of 0 bytes marks the end.
Result<std::string> sha256_file_hex(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(fmt::format("open {}", path.string()), errno));
  crypto::Sha256 digest;
  std::vector<std::uint8_t> buffer(1048576);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(sys_error(fmt::format("read {}", path.string()), err));
    }
    if (n == 0) break;
    digest.update(crypto::ByteView(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  auto d = digest.finish();
  return crypto::hex_encode(crypto::ByteView(d.data(), d.size()));
}

// The build date is settled first and the sidecar written last, so a failure with the date leaves
// the new sidecar unwritten. An entry without a date removes an older date file, which would
// otherwise describe a former build; ENOENT then only means that there was none.
Result<void> write_release_sidecars(const fs::path& slot, const update::VerifiedArtifact& artifact) {
  const auto& a = artifact.artifact;
  fs::path date = with_suffix(slot, a.filename, kBuildDateSuffix);
  if (!a.build_date.empty()) {
    if (auto w = write_file_via_partial(date, a.build_date); !w) return w;
  } else if (::unlink(date.c_str()) != 0 && errno != ENOENT) {
    return fail(sys_error(fmt::format("remove stale {}", date.string()), errno));
  }
  return write_file_via_partial(with_suffix(slot, a.filename, kSidecarSuffix), update::write_artifact_json(a, true));
}

// Best effort: a file that cannot be removed is logged, left in place and not counted, and the
// caller gets no error. Names are compared exactly, letter case included.
std::size_t remove_stale_staged_artifacts(const fs::path& slot, std::string_view keep) {
  std::error_code ec;
  fs::directory_iterator it(slot, ec);
  if (ec) {
    kLog.warn("cannot list the staging slot to remove stale artifacts", {log::kv("dir", slot), log::kv("error", ec.message())});
    return 0;
  }
  const std::string k(keep);
  // With `keep` "wendrod" these are "wendrod", "wendrod.release.json", "wendrod.builddate" and
  // "wendrod.partial"; a "wendrod.exe" beside them goes.
  const std::string kept[] = {k, k + std::string(kSidecarSuffix), k + std::string(kBuildDateSuffix), k + std::string(kPartialSuffix)};
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_regular_file(sec) || sec) continue;
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    if (std::find(std::begin(kept), std::end(kept), name) != std::end(kept)) continue;
    if (::unlink(it->path().c_str()) != 0) {
      kLog.warn("cannot remove a stale staged artifact", {log::kv("file", it->path()), log::kv("error", std::strerror(errno))});
      continue;
    }
    ++removed;
  }
  return removed;
}

// The order matters. Nothing on disk is touched before the name and the bytes have passed, F
// changes only through the rename, and the cleanup comes last, so earlier artifacts under other
// names go only once the new one and its sidecars are in place. When writing the sidecars fails, F
// is already there and the call still returns the error; backfill_release_sidecar can supply them
// later.
Result<fs::path> stage_verified_release_artifact(const fs::path& slot, const update::VerifiedArtifact& artifact,
                                                 std::string_view bytes) {
  const auto& a = artifact.artifact;
  if (auto ok = check_artifact_file_name(a.filename); !ok) return std::unexpected(ok.error());
  if (auto ok = check_bytes(a, bytes); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  fs::create_directories(slot, ec);
  if (ec) return failf("create {}: {}", slot.string(), ec.message());
  fs::path file = slot / a.filename;
  fs::path partial = with_suffix(slot, a.filename, kPartialSuffix);
  // The mode lets a newly created file be executed (less the umask), and the rename carries it
  // over to F.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return fail(sys_error(fmt::format("create {}", partial.string()), errno));
  Result<void> step = write_all(fd, bytes);
  if (!step) step.error().context(fmt::format("write {}", partial.string()));
  // The bytes must be on disk before the rename; otherwise a crash could leave F under its final
  // name with content missing.
  if (step && ::fsync(fd) != 0) step = fail(sys_error(fmt::format("sync {}", partial.string()), errno));
  // The descriptor is closed whatever happened before, but its error counts only when no earlier
  // one is already held.
  if (::close(fd) != 0 && step) step = fail(sys_error(fmt::format("write {}", partial.string()), errno));
  if (step && std::rename(partial.c_str(), file.c_str()) != 0)
    step = fail(sys_error(fmt::format("rename {} to {}", partial.string(), file.string()), errno));
  if (!step) {
    ::unlink(partial.c_str());
    return std::unexpected(std::move(step.error()));
  }
  if (auto s = write_release_sidecars(slot, artifact); !s) return std::unexpected(std::move(s.error()));
  std::size_t cleaned = remove_stale_staged_artifacts(slot, a.filename);
  kLog.info("staged verified release artifact", {log::kv("file", file), log::kv("version", a.version), log::kv("size", a.size),
                                                 log::kv("key_id", artifact.key_id), log::kv("cleaned", cleaned)});
  return file;
}

// The checks run from the sidecar outwards: its text, its signed entry, whom the entry is for, and
// only then the file itself, which is looked at for its size alone.
Result<update::VerifiedArtifact> read_release_entry(const fs::path& file, update::ArtifactKind kind,
                                                    std::string_view platform) {
  const std::string name = file.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return failf("{} has no usable file name", file.string());
  fs::path sidecar = file;
  sidecar += kSidecarSuffix;
  int fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(fmt::format("open {}", sidecar.string()), errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(sys_error(fmt::format("read {}", sidecar.string()), err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each block: exactly 65536 bytes pass, 65537 are refused, and the text never
    // grows more than one 8192-byte buffer beyond the limit.
    if (text.size() > kMaxSidecarSize) {
      ::close(fd);
      return failf("{} is larger than {} bytes", sidecar.string(), kMaxSidecarSize);
    }
  }
  ::close(fd);
  auto entry = update::read_artifact_json(text);
  if (!entry) return std::unexpected(std::move(entry.error()).context(fmt::format("{} is not a release entry", sidecar.string())));
  auto verified = update::verify_artifact(*entry);
  if (!verified) return std::unexpected(std::move(verified.error()).context(fmt::format("{} does not verify", sidecar.string())));
  const auto& a = verified->artifact;
  // An entry copied from beside another artifact would verify just as well, so it must also name
  // this kind, platform and file.
  if (a.kind != kind || a.platform != platform || a.filename != name)
    return failf("{} describes {}/{} {}, not {}/{} {}", sidecar.string(), update::artifact_kind_text(a.kind), a.platform,
                 a.filename, update::artifact_kind_text(kind), platform, name);
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return fail(sys_error(fmt::format("stat {}", file.string()), errno));
  if (static_cast<std::uint64_t>(st.st_size) != a.size)
    return failf("{} is {} bytes, not its signed size of {} bytes", a.filename, st.st_size, a.size);
  return verified;
}

// The entry is read first, so a missing or foreign sidecar or a wrong size ends the call before
// the whole file is hashed.
Result<update::VerifiedArtifact> verify_artifact_file(const fs::path& file, update::ArtifactKind kind,
                                                      std::string_view platform) {
  auto verified = read_release_entry(file, kind, platform);
  if (!verified) return verified;
  auto digest = sha256_file_hex(file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  const auto& a = verified->artifact;
  if (*digest != a.sha256) return failf("sha256 mismatch for {} (signed {}, got {})", file.string(), a.sha256, *digest);
  return verified;
}

// False covers every case with nothing to write: no file, not a regular file, a sidecar that is
// already usable, or content that differs from the signed artifact. Errors are left for
// unacceptable names and disk failures.
Result<bool> backfill_release_sidecar(const fs::path& slot, const update::VerifiedArtifact& artifact) {
  const auto& a = artifact.artifact;
  if (auto ok = check_artifact_file_name(a.filename); !ok) return std::unexpected(ok.error());
  fs::path file = slot / a.filename;
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the slot fails the regular-file test below
  // and gets no sidecars.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(sys_error(fmt::format("stat {}", file.string()), errno));
  }
  if (!S_ISREG(st.st_mode)) return false;
  auto existing = read_release_entry(file, a.kind, a.platform);
  if (existing) return false;
  kLog.debug("staged artifact has no usable release sidecar; checking it against the signed manifest",
             {log::kv("file", file), log::kv("reason", existing.error().to_string())});
  if (static_cast<std::uint64_t>(st.st_size) == a.size) {
    auto digest = sha256_file_hex(file);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == a.sha256) {
      if (auto w = write_release_sidecars(slot, artifact); !w) return std::unexpected(std::move(w.error()));
      kLog.info("backfilled release sidecar for a staged artifact",
                {log::kv("file", file), log::kv("version", a.version), log::kv("key_id", artifact.key_id)});
      return true;
    }
  }
  kLog.debug("staged file differs from the signed artifact; leaving it without a release sidecar",
             {log::kv("file", file), log::kv("version", a.version)});
  return false;
}

std::optional<fs::path> folder_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> own_exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The first variable that is set wins, even when it is empty; the next one is then not consulted.
fs::path daemons_dir() {
  if (auto d = folder_from_env("WENDRO_DAEMONS_DIR")) return *d;
  if (auto d = folder_from_env("ZAPHD_DAEMONS_DIR")) return *d;
  if (auto d = own_exe_dir()) return *d / "daemons";
  return "daemons";
}

std::optional<fs::path> daemon_slot_dir(std::string_view platform) {
  // The text is joined to a path only after it equals one of these names, so something like "../x"
  // gives none instead of a folder elsewhere.
  for (std::string_view p : {"windows-x64", "linux-x64", "linux-arm64"})
    if (p == platform) return daemons_dir() / p;
  return std::nullopt;
}

}  // namespace wendro::daemon::node_update
