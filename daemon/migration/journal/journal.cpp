/*
 * Keeps a hash-chained journal as one file per generation, guarded by a lock file. A writer calls
 * acquire_journal_lock, then append_journal_record, which verifies the lock, reads the head, links
 * the new envelope to the head's file hash and commits it by rename. read_journal_head needs no
 * lock: it drops damaged files, then walks the chain from the newest valid record back to
 * generation 1. The lock's state is shared between the open handle, the file at the lock's name
 * and the token written in it, and these must agree before anything is appended.
 */
#include "daemon/migration/journal/journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ranges>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/uuid.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::migration {
namespace {

// Works on a copy, so the caller's value keeps its own form. Payload digests are recomputed
// through this function on reading, so a change in its output would make existing records fail
// their check.
std::string canonical(const json::Value& v) {
  json::Value copy = v;
  json::normalise(copy);
  return json::to_canonical(copy);
}

std::string sha_of(std::string_view bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

// A fresh value for each call keeps temporary, record and claimed-lock names from clashing between
// processes.
std::string identifier() { return Uuid::v4().to_string(); }

std::string sys(int err) { return std::strerror(err); }

// The first generation has no predecessor and stores null there, which decode_envelope reads back
// as none.
json::Value envelope_value(const JournalEnvelope& e) {
  json::Object o;
  o.push_back({"schema_version", json::Value(static_cast<std::uint64_t>(e.schema_version))});
  o.push_back({"generation", json::Value(e.generation)});
  o.push_back({"previous_record_sha256",
               e.previous_record_sha256 ? json::Value(*e.previous_record_sha256) : json::Value(nullptr)});
  o.push_back({"payload_sha256", json::Value(e.payload_sha256)});
  o.push_back({"payload", e.payload});
  return json::Value(std::move(o));
}

// Checks shape only; comparing the generation with the file name and the digest with the payload
// is left to read_journal_head. The schema version is not copied, because the caller has already
// turned away everything but 1, the field's default.
std::optional<JournalEnvelope> decode_envelope(const json::Value& doc) {
  if (doc.kind() != json::Kind::object) return std::nullopt;
  const auto* generation = doc.find("generation");
  const auto* payload_sha = doc.find("payload_sha256");
  const auto* payload = doc.find("payload");
  const auto* previous = doc.find("previous_record_sha256");
  if (!generation || generation->kind() != json::Kind::unsigned_int) return std::nullopt;
  if (!payload_sha || payload_sha->kind() != json::Kind::string) return std::nullopt;
  if (!payload || payload->kind() != json::Kind::object) return std::nullopt;
  JournalEnvelope e;
  e.generation = generation->as_unsigned();
  e.payload_sha256 = payload_sha->as_string();
  e.payload = *payload;
  // A missing or null link means no predecessor. Another type rejects the envelope, so a malformed
  // link is never taken for the start of the chain.
  if (previous && previous->kind() == json::Kind::string) e.previous_record_sha256 = previous->as_string();
  else if (previous && previous->kind() != json::Kind::null) return std::nullopt;
  return e;
}

// "<20 digits>-<uuid>" between "record-" and ".json".
std::optional<std::uint64_t> generation_of(std::string_view name) {
  // "record-" is 7 characters and ".json" is 5, so the minimum of 12 keeps the subtraction below
  // from wrapping.
  if (name.size() < 12 || !name.starts_with("record-") || !name.ends_with(".json")) return std::nullopt;
  std::string_view mid = name.substr(7, name.size() - 12);
  // The first dash must be at index 20, which fixes the width of the number; the dashes inside the
  // UUID come later.
  if (mid.find('-') != 20) return std::nullopt;
  std::string_view digits = mid.substr(0, 20);
  // std::from_chars does not accept a plus sign, so it is taken off first.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t g = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), g);
  // Twenty digits can exceed 18446744073709551615, the largest 64-bit value, which from_chars
  // reports as an error. Comparing the end pointer rejects a field with a letter in it, such as
  // "0000000000000000001x".
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!Uuid::parse(mid.substr(21))) return std::nullopt;
  return g;
}

// Starts from offset 0 each time, because the same lock handle is read again at every verification
// and once more on release.
Result<std::string> read_whole(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return failf("failed to seek journal lock: {}", sys(errno));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("failed to read journal lock: {}", sys(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A write may take fewer bytes than asked. If 60 of 100 are taken, the next round starts at byte
// 60 with 40 left.
Result<void> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The token tells one acquisition from another, even within one process; the pid serves to find
// out whether the holder still lives.
struct LockMetadata {
  std::uint64_t acquired_unix_ms = 0;
  std::uint32_t pid = 0;
  std::string token;
};

Result<void> write_lock_metadata(int fd, const LockMetadata& m) {
  json::Object o;
  o.push_back({"acquired_unix_ms", json::Value(m.acquired_unix_ms)});
  o.push_back({"pid", json::Value(static_cast<std::uint64_t>(m.pid))});
  o.push_back({"token", json::Value(m.token)});
  const std::string text = canonical(json::Value(std::move(o)));
  // Both calls are needed: truncating removes a longer earlier text whose tail would spoil the
  // JSON, but it does not move the file offset.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return failf("failed to write journal lock metadata: {}", sys(errno));
  if (auto w = write_all(fd, text); !w) return std::unexpected(std::move(w.error()).context("failed to write journal lock metadata"));
  if (::fsync(fd) != 0) return failf("failed to sync journal lock: {}", sys(errno));
  return {};
}

Result<LockMetadata> read_lock_metadata(int fd) {
  auto text = read_whole(fd);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = json::parse(*text);
  if (!doc || doc->kind() != json::Kind::object) return fail("failed to parse journal lock metadata");
  const auto* at = doc->find("acquired_unix_ms");
  const auto* pid = doc->find("pid");
  const auto* token = doc->find("token");
  // The range check comes before the narrowing cast; 4294967296 would otherwise turn into pid 0.
  // Any absent or mistyped field is an error, so no caller acts on a half-known holder.
  if (!at || at->kind() != json::Kind::unsigned_int || !pid || pid->kind() != json::Kind::unsigned_int || !token ||
      token->kind() != json::Kind::string || pid->as_unsigned() > UINT32_MAX)
    return fail("failed to parse journal lock metadata");
  return LockMetadata{at->as_unsigned(), static_cast<std::uint32_t>(pid->as_unsigned()), token->as_string()};
}

// Used on a lock file after it has been renamed to a private name, to see which file was really
// taken.
Result<LockMetadata> read_metadata_at(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failf("failed to open journal lock {}: {}", p.string(), sys(errno));
  auto m = read_lock_metadata(fd);
  ::close(fd);
  return m;
}

// Created exclusively, never through a link, and held with flock for the lock's lifetime.
Result<int> create_journal_lock_file(const fs::path& p, int* err) {
  // O_EXCL lets just one of several competing processes create the file. The error number goes out
  // separately because the caller must tell EEXIST, an existing lock, from other failures.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = errno;
    return fail(sys(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    ::close(fd);
    return fail(sys(*err));
  }
  return fd;
}

Result<LockMetadata> new_metadata() {
  const auto now = Clock::real().now_system().time_since_epoch();
  // Checked before the cast to an unsigned type, where a negative time would become a huge one.
  if (now.count() < 0) return fail("system clock is before the Unix epoch");
  return LockMetadata{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
                      static_cast<std::uint32_t>(::getpid()), identifier()};
}

// Moves the file to a private name before reading it, so the file that is checked is the one that
// is removed. Checking under the public name first would leave time for another process to replace
// it.
Result<void> release_journal_lock(const fs::path& lock_path, const std::string& token) {
  if (!lock_path.has_parent_path()) return fail("journal lock has no parent");
  const fs::path released = lock_path.parent_path() / (".released-lock-" + identifier() + ".tmp");
  if (::rename(lock_path.c_str(), released.c_str()) != 0)
    return failf("journal lock {} changed before it could be released", lock_path.string());
  auto m = read_metadata_at(released);
  if (!m) return std::unexpected(std::move(m.error()).context(fmt::format("released lock {} is unreadable", released.string())));
  // The file belongs to another holder, so it is put back under its name instead of being deleted.
  if (m->token != token) {
    ::rename(released.c_str(), lock_path.c_str());
    return fail("journal lock ownership changed before release");
  }
  if (::unlink(released.c_str()) != 0) return failf("failed to remove released journal lock {}", released.string());
  return {};
}

// The order is write, sync, rename, sync the folder. A reader sees either no record or a complete
// one, because the final name appears only after the content is on disk.
Result<void> write_journal_file_atomically(const fs::path& temp, const fs::path& final_path, std::string_view bytes) {
  if (!final_path.has_parent_path()) return fail("journal record has no parent");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failf("failed to create temporary journal file {}: {}", temp.string(), sys(errno));
  // Removes the temporary file on every failure after its creation; callers close the handle
  // first.
  auto failed = [&](std::string message) -> Result<void> {
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (!write_all(fd, bytes)) {
    ::close(fd);
    return failed(fmt::format("failed to write temporary journal file {}", temp.string()));
  }
  // Without this sync a power loss could leave the final name pointing to content that was never
  // stored.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return failed(fmt::format("failed to sync temporary journal file {}", temp.string()));
  }
  ::close(fd);
  if (::rename(temp.c_str(), final_path.c_str()) != 0)
    return failed(fmt::format("failed to atomically rename {} to {}", temp.string(), final_path.string()));
  // The rename itself survives a power loss only once the folder is synced.
  if (int dir = ::open(final_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string journal_payload_sha256(const json::Value& payload) { return sha_of(canonical(payload)); }

Result<std::vector<ListedRecord>> list_journal_records(const fs::path& dir) {
  std::vector<ListedRecord> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return failf("failed to read journal directory {}", dir.string());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failf("failed to inspect journal directory {}", dir.string());
    // The status is of the entry itself, not of a link's target, so a symbolic link with a
    // record's name is skipped.
    auto status = it->symlink_status(ec);
    if (ec) return failf("failed to inspect journal entry {}", it->path().string());
    if (!fs::is_regular_file(status)) continue;
    if (auto g = generation_of(it->path().filename().string())) out.push_back({*g, it->path()});
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop before its
  // own check runs. The error is therefore looked at again here, or a partial list would pass as
  // complete.
  if (ec) return failf("failed to inspect journal directory {}", dir.string());
  std::sort(out.begin(), out.end(), [](const ListedRecord& a, const ListedRecord& b) {
    return a.generation != b.generation ? a.generation < b.generation : a.path < b.path;
  });
  return out;
}

// Works in two passes. The first collects the records that stand on their own, newest first; the
// second demands an unbroken chain from the newest of them. A damaged generation 3 thus falls back
// to 2, but a damaged 2 under a valid 3 is an error, since the hash stored in 3 finds no match.
Result<std::optional<JournalRecord>> read_journal_head(const fs::path& dir) {
  std::error_code missing;
  if (!fs::exists(dir, missing)) return std::optional<JournalRecord>();
  auto listed = list_journal_records(dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (listed->empty()) return std::optional<JournalRecord>();
  std::vector<JournalRecord> valid;
  // The newest generation first: a damaged newest file falls back to the one before.
  for (const auto& c : *listed | std::views::reverse) {
    int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // The file went away between listing and opening. Other errors stop the read, because
      // skipping a record that may be intact could present an older state as the head.
      if (errno == ENOENT) continue;
      return failf("failed to read journal record {}", c.path.string());
    }
    std::string bytes;
    char buf[8192];
    bool read_failed = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Only noted here, so that the handle is closed before the error is returned.
      if (n < 0) read_failed = true;
      if (n <= 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (read_failed) return failf("failed to read journal record {}", c.path.string());
    auto doc = json::parse(bytes);
    if (!doc || doc->kind() != json::Kind::object) continue;
    const auto* schema = doc->find("schema_version");
    if (!schema || schema->kind() != json::Kind::unsigned_int) continue;
    // An error and not a skip: falling back to an older generation would ignore state written in a
    // newer format.
    if (schema->as_unsigned() != 1)
      return failf("journal record {} uses unsupported schema version {}", c.path.string(), schema->as_unsigned());
    auto envelope = decode_envelope(*doc);
    // The number in the file name must agree with the one inside, so a renamed file cannot take
    // another generation's place.
    if (!envelope || envelope->generation != c.generation) continue;
    if (journal_payload_sha256(envelope->payload) != envelope->payload_sha256) continue;
    // The hash covers the file's bytes as read, not the parsed value, because that is what the
    // next generation stores as its link.
    valid.push_back(JournalRecord{c.generation, std::move(*envelope), c.path, sha_of(bytes)});
  }
  // Kept apart from an empty folder, for which append_journal_record would start a new chain at
  // generation 1.
  if (valid.empty()) return failf("journal {} contains records but none are valid", dir.string());
  // The newest generation first, so equal generations stand side by side.
  for (std::size_t i = 1; i < valid.size(); ++i)
    if (valid[i].generation == valid[i - 1].generation)
      return failf("journal contains multiple valid records for generation {}", valid[i].generation);
  // The map and the set below hold pointers into valid, which must not grow or be reordered from
  // here on.
  std::map<std::string, const JournalRecord*> by_hash;
  for (const auto& r : valid) by_hash.emplace(r.record_sha256, &r);
  std::set<const JournalRecord*> seen;
  for (const JournalRecord* at = &valid.front();;) {
    if (!seen.insert(at).second) return fail("journal hash chain contains a cycle");
    if (!at->envelope.previous_record_sha256) {
      // Only generation 1 may lack a predecessor. Reaching it is the one successful way out of the
      // loop.
      if (at->generation == 1) break;
      return failf("journal hash chain ends unexpectedly at generation {}", at->generation);
    }
    auto found = by_hash.find(*at->envelope.previous_record_sha256);
    if (found == by_hash.end()) return failf("journal hash chain is broken before generation {}", at->generation);
    const JournalRecord* prev = found->second;
    // Each step must go down by exactly one, so 5 may link to 4 but not to 3. The test for the
    // maximum keeps the addition from wrapping to 0.
    if (prev->generation == UINT64_MAX || prev->generation + 1 != at->generation)
      return failf("journal generation {} does not follow generation {}", at->generation, prev->generation);
    at = prev;
  }
  return std::optional<JournalRecord>(std::move(valid.front()));
}

// The lock is verified before the folder is touched, and the head is read under it, so two writers
// cannot pick the same generation. With the head at 4, the new record gets generation 5, the hash
// of file 4 as its link, and a name starting "record-00000000000000000005-". A journal with a
// broken chain takes no new records.
Result<JournalRecord> append_journal_record(const fs::path& dir, const JournalLock& lock, json::Value payload) {
  if (auto held = verify_journal_lock(lock, dir); !held) return std::unexpected(std::move(held.error()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failf("failed to create journal directory {}", dir.string());
  auto head = read_journal_head(dir);
  if (!head) return std::unexpected(std::move(head.error()));
  if (*head && (*head)->generation == UINT64_MAX) return fail("journal generation overflow");
  JournalEnvelope e;
  e.generation = *head ? (*head)->generation + 1 : 1;
  if (*head) e.previous_record_sha256 = (*head)->record_sha256;
  // Must come before the payload is moved into the envelope on the next line.
  e.payload_sha256 = journal_payload_sha256(payload);
  e.payload = std::move(payload);
  const std::string bytes = canonical(envelope_value(e));
  const std::string id = identifier();
  // The name does not start with "record-", so list_journal_records ignores a temporary file left
  // by a crash. It is in the same folder as the final file, as rename does not work across file
  // systems.
  const fs::path temp = dir / (".journal-" + id + ".tmp");
  const fs::path final_path = dir / fmt::format("record-{:020}-{}.json", e.generation, id);
  if (auto w = write_journal_file_atomically(temp, final_path, bytes); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("failed to commit journal generation {}", e.generation)));
  return JournalRecord{e.generation, std::move(e), final_path, sha_of(bytes)};
}

// Signal 0 delivers nothing and only tests whether the process exists. EPERM also proves that it
// does; an unexpected error is passed on and not read as dead.
Result<bool> process_is_alive(pid_t pid) {
  if (::kill(pid, 0) == 0) return true;
  if (errno == EPERM) return true;
  if (errno == ESRCH) return false;
  return failf("could not determine whether journal lock PID is live: {}", sys(errno));
}

// Creates the lock file if it can; otherwise it reclaims the existing one only when its flock is
// free, its metadata is readable and its process is gone. It never waits: a lock in use is
// reported as an error at once.
Result<JournalLock> acquire_journal_lock(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failf("failed to create journal directory {}", dir.string());
  const fs::path lock_path = dir / kJournalLockName;
  auto mine = new_metadata();
  if (!mine) return std::unexpected(std::move(mine.error()));
  int err = 0;
  if (auto fd = create_journal_lock_file(lock_path, &err)) {
    if (auto w = write_lock_metadata(*fd, *mine); !w) {
      ::close(*fd);
      return std::unexpected(std::move(w.error()));
    }
    return JournalLock(*fd, lock_path, mine->token);
  }
  if (err != EEXIST) return failf("failed to create journal lock {}", lock_path.string());
  // The file exists: a live holder keeps its flock, which is what "in use" means here.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    return failf("journal lock {} is held by live process or has an ambiguous holder", lock_path.string());
  }
  auto theirs = read_lock_metadata(fd);
  ::close(fd);
  if (!theirs) return failf("journal lock {} has ambiguous metadata", lock_path.string());
  // kill gives 0 and negative numbers a meaning for process groups, so the stored number goes
  // through a checked conversion first.
  const auto their_pid = platform::pid_from_number(theirs->pid);
  if (!their_pid) return fail("journal lock PID is invalid");
  auto alive = process_is_alive(*their_pid);
  if (!alive) return std::unexpected(std::move(alive.error()));
  if (*alive) return failf("journal lock {} is held by live process {}", lock_path.string(), theirs->pid);
  // The rename is the claim: once one process has moved the file away, another's attempt finds no
  // such file and fails.
  const fs::path stale = dir / (".stale-lock-" + identifier() + ".tmp");
  if (::rename(lock_path.c_str(), stale.c_str()) != 0)
    return failf("journal lock {} changed while reclaiming stale process {}", lock_path.string(), theirs->pid);
  auto claimed = read_metadata_at(stale);
  if (!claimed) return std::unexpected(std::move(claimed.error()).context(fmt::format("claimed stale lock {} is unreadable", stale.string())));
  // Between reading the metadata and the rename, another process may have reclaimed the lock and
  // put its own there. A different token or pid shows this, and the file goes back to its name.
  if (claimed->token != theirs->token || claimed->pid != theirs->pid) {
    ::rename(stale.c_str(), lock_path.c_str());
    return fail("journal lock ownership changed during stale recovery");
  }
  // The name is free after the rename, so a third process may get in first; exclusive creation
  // makes this one lose cleanly.
  auto fresh = create_journal_lock_file(lock_path, &err);
  if (!fresh) {
    ::unlink(stale.c_str());
    return failf("another process acquired journal lock {} during stale recovery", lock_path.string());
  }
  if (auto w = write_lock_metadata(*fresh, *mine); !w) {
    ::close(*fresh);
    (void)release_journal_lock(lock_path, mine->token);
    ::unlink(stale.c_str());
    return std::unexpected(std::move(w.error()));
  }
  ::unlink(stale.c_str());
  return JournalLock(*fresh, lock_path, mine->token);
}

// Checks that the handle is for this folder, that the content still names this token and process,
// and that the path still leads to the held file. The pid comparison also refuses a lock inherited
// by a forked child.
Result<void> verify_journal_lock(const JournalLock& lock, const fs::path& dir) {
  if (lock.fd_ < 0 || fs::path(lock.path_).lexically_normal() != (dir / kJournalLockName).lexically_normal())
    return failf("journal lock does not belong to {}", dir.string());
  auto m = read_lock_metadata(lock.fd_);
  if (!m || m->token != lock.token_ || m->pid != static_cast<std::uint32_t>(::getpid()))
    return fail("journal lock ownership changed");
  // The file at the lock's name must still be the one held (not renamed away and replaced).
  struct stat held{}, named{};
  // Inode and device together identify a file. lstat looks at the name itself, so a link put there
  // does not pass as the held file.
  if (::fstat(lock.fd_, &held) != 0 || ::lstat(lock.path_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return fail("journal lock ownership changed");
  return {};
}

JournalLock::JournalLock(JournalLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), token_(std::move(o.token_)) {
  // Marks the source as empty, so its destructor neither releases the file nor closes a handle
  // that now belongs to the new object.
  o.fd_ = -1;
}

void drop_journal_lock(int fd, const fs::path& path, const std::string& token) {
  // Reads through the held handle, not the path. Whatever the outcome, the handle is closed at the
  // end, which also gives up the flock.
  auto m = read_lock_metadata(fd);
  // Released while the flock is still held, so nobody reclaims it in between; every error
  // leaves a file that the next acquirer reclaims as stale.
  if (m && m->token == token) (void)release_journal_lock(path, token);
  ::close(fd);
}

JournalLock::~JournalLock() {
  if (fd_ >= 0) drop_journal_lock(fd_, path_, token_);
}

}  // namespace wendro::migration
