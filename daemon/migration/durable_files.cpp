/*
 * Writes, copies, checks and removes the files a layout migration relies on. New content goes into
 * a uniquely named temporary file beside its destination, is flushed with fsync and then renamed
 * into place, so a reader of the final path does not see half-written content. Copied artifacts
 * are described by a record with length and SHA-256, and the verify functions later compare the
 * stored files with those records. Removal treats a path that is already gone as success, so an
 * interrupted step can be repeated.
 */
#include "daemon/migration/durable_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/uuid.hpp"

namespace wendro::migration {
namespace {

std::string sha_of(std::string_view bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

// O_EXCL makes an existing path an error, so this never writes into another file. On failure the
// partial file stays behind, and the caller has to unlink it.
Result<void> write_new_file(const fs::path& temp, std::string_view bytes, mode_t mode) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failf("creating {}: {}", temp.string(), std::strerror(errno));
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    // write may take fewer bytes than offered: if 60 of 100 are accepted, the next round offers
    // the remaining 40 from offset 60. An interrupted call changes nothing and is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on each path, but an earlier write or fsync error is kept, since it
  // is the actual cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failf("writing {}: {}", temp.string(), std::strerror(err));
  return {};
}

}  // namespace

Result<std::string> read_all(const fs::path& p) {
  // Regular files only: a folder fails, and a pipe or device is never waited on.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failf("reading {}: {}", p.string(), std::strerror(errno));
  struct stat st{};
  // fstat looks at the opened descriptor and not at the path, so the file checked is the one that
  // is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failf("reading {}: not a regular file", p.string());
  }
  std::string out;
  char buf[65536];
  // Reads up to end of file without relying on the reported size; an empty file gives an empty
  // string, not an error.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return failf("reading {}: {}", p.string(), std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view artifact_role_display(ArtifactRole role) {
  switch (role) {
    case ArtifactRole::a0_daemon: return "A0Daemon";
    case ArtifactRole::a0_cli: return "A0Cli";
    case ArtifactRole::old_service: return "OldService";
    case ArtifactRole::a1_daemon: return "A1Daemon";
    case ArtifactRole::a1_cli: return "A1Cli";
    case ArtifactRole::new_service: return "NewService";
  }
  return "A0Daemon";
}

// Replaces the last extension, so state.json becomes state.wendro-migration-<uuid>.tmp in the same
// directory. Staying there keeps the later rename within one file system, where it is atomic.
fs::path migration_temp_path(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p.replace_extension(fmt::format("wendro-migration-{}.{}", Uuid::v4().to_string(), suffix));
  return p;
}

// Existing content is never changed: writing the same bytes again succeeds without touching the
// file, and different bytes are refused.
Result<void> write_durable_file(const fs::path& path, std::string_view bytes) {
  if (auto existing = read_all(path)) {
    if (*existing == bytes) return {};
    return failf("refusing to replace unrelated durable file {}", path.string());
  }
  std::error_code ec;
  // The error code is not checked here; a directory that could not be created makes opening the
  // temporary file fail.
  fs::create_directories(path.parent_path(), ec);
  const fs::path temp = migration_temp_path(path, "tmp");
  auto written = write_new_file(temp, bytes, 0600);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0)
    written = failf("renaming {} to {}: {}", temp.string(), path.string(), std::strerror(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

// With replace false, the rename still overwrites an existing regular file, so a caller that must
// not lose one checks first, as copy_artifact does.
Result<void> copy_file_durably(const fs::path& source, const fs::path& destination, bool replace) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  const fs::path temp = migration_temp_path(destination, "tmp");
  auto bytes = read_all(source);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  struct stat st{};
  // The mask drops the file type bits and keeps the permissions, so 0100755 becomes 0755 and an
  // executable stays one, subject to the umask.
  const mode_t mode = ::stat(source.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  auto done = write_new_file(temp, *bytes, mode);
  // Removal waits until the temporary file is complete, so a failed read or write leaves the old
  // destination in place. It is needed when a directory is there, which rename cannot replace with
  // a file.
  if (done && replace) done = remove_path_if_exists(destination);
  if (done && ::rename(temp.c_str(), destination.c_str()) != 0)
    done = failf("renaming {} to {}: {}", temp.string(), destination.string(), std::strerror(errno));
  if (!done) ::unlink(temp.c_str());
  return done;
}

// Length and hash come from the stored copy; the source is kept only as text.
Result<ArtifactRecord> build_artifact_record(ArtifactRole role, std::string source, const fs::path& stored, bool executable) {
  auto bytes = read_all(stored);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::error_code ec;
  const auto length = fs::file_size(stored, ec);
  if (ec) return failf("reading {}: {}", stored.string(), ec.message());
  return ArtifactRecord{role, std::move(source), stored, sha_of(*bytes), length, executable};
}

Result<ArtifactRecord> copy_artifact(ArtifactRole role, const fs::path& source, const fs::path& stored, bool replace) {
  auto bytes = read_all(source);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string wanted = sha_of(*bytes);
  std::error_code ec;
  if (fs::exists(stored, ec)) {
    auto there = read_all(stored);
    if (!there) return std::unexpected(std::move(there.error()));
    if (!replace) {
      // An identical copy from an earlier run is reused, which lets an interrupted staging run
      // again.
      if (sha_of(*there) == wanted) return build_artifact_record(role, source.string(), stored, true);
      return failf("refusing to overwrite unrelated artifact {}", stored.string());
    }
  }
  if (auto copied = copy_file_durably(source, stored, replace); !copied) return std::unexpected(std::move(copied.error()));
  auto record = build_artifact_record(role, source.string(), stored, true);
  // The source is read once for the hash and again for the copy, so a file that changes in between
  // shows up here as a mismatch.
  if (record && record->sha256 != wanted) return failf("artifact checksum changed while copying {}", source.string());
  return record;
}

Result<void> verify_artifact(const ArtifactRecord& r) {
  std::error_code ec;
  const auto length = fs::file_size(r.stored_path, ec);
  if (ec) return failf("reading artifact {}: {}", r.stored_path.string(), ec.message());
  // A wrong length settles the matter without reading and hashing the file.
  if (length == r.length) {
    auto bytes = read_all(r.stored_path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (sha_of(*bytes) == r.sha256) return {};
  }
  return failf("artifact verification failed for {}", r.stored_path.string());
}

namespace {

Result<void> verify_set(const std::vector<ArtifactRecord>& artifacts, ArtifactRole daemon, ArtifactRole cli,
                        ArtifactRole service, std::string_view kind, std::string_view service_missing) {
  // The first record with a role counts; later duplicates are not verified.
  auto first = [&](ArtifactRole role) -> const ArtifactRecord* {
    for (const auto& a : artifacts)
      if (a.role == role) return &a;
    return nullptr;
  };
  for (ArtifactRole role : {daemon, cli}) {
    const auto* a = first(role);
    if (!a) return failf("{} artifact {} is missing", kind, artifact_role_display(role));
    if (auto ok = verify_artifact(*a); !ok) return ok;
  }
  const auto* s = first(service);
  if (!s) return fail(std::string(service_missing));
  return verify_artifact(*s);
}

}  // namespace

Result<void> verify_rollback_artifacts(const std::vector<ArtifactRecord>& artifacts) {
  return verify_set(artifacts, ArtifactRole::a0_daemon, ArtifactRole::a0_cli, ArtifactRole::old_service, "rollback",
                    "rollback service definition is missing");
}

Result<void> verify_staged_artifacts(const std::vector<ArtifactRecord>& artifacts) {
  return verify_set(artifacts, ArtifactRole::a1_daemon, ArtifactRole::a1_cli, ArtifactRole::new_service, "staged",
                    "staged service definition is missing");
}

// symlink_status keeps links from being followed, so a symlink is removed itself and its target
// stays. A directory is removed with all its contents.
Result<void> remove_path_if_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory || st.type() == fs::file_type::not_found) return {};
  if (ec) return failf("inspecting {}: {}", path.string(), ec.message());
  if (st.type() == fs::file_type::directory) fs::remove_all(path, ec);
  else fs::remove(path, ec);
  if (ec) return failf("removing {}: {}", path.string(), ec.message());
  return {};
}

// Uses plain unlink, so unlike remove_path_if_exists it never removes a directory tree.
Result<void> remove_durable_marker(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return failf("removing durable marker {}: {}", path.string(), std::strerror(errno));
}

}  // namespace wendro::migration
