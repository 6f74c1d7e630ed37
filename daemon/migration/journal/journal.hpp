#pragma once
// The layout migration's durable state: one folder of record files, each a new generation
// holding the whole current migration record with the SHA-256 of the generation before it, so
// the head is the newest valid generation whose hash chain reaches back to generation 1 without
// a gap. Files are never rewritten: a generation becomes visible only by the rename of a
// complete, synced file. A lock file lets one process at a time write: it is created
// exclusively and held with flock(LOCK_EX) for the lock's lifetime, so another process cannot
// take it while its holder lives; a lock left by a process that died (kill(pid, 0) gives
// ESRCH) is reclaimed. All calls block.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::migration {

namespace fs = std::filesystem;

inline constexpr std::string_view kJournalLockName = ".migration-journal.lock";

struct JournalEnvelope {
  std::uint32_t schema_version = 1;
  std::uint64_t generation = 0;
  std::optional<std::string> previous_record_sha256;
  std::string payload_sha256;
  json::Value payload;  // the migration record's JSON form
};

struct JournalRecord {
  std::uint64_t generation = 0;
  JournalEnvelope envelope;
  fs::path path;
  std::string record_sha256;  // of the file's exact bytes
};

// Releases a held lock's file when it still carries `token`, then closes the handle.
void drop_journal_lock(int fd, const fs::path& path, const std::string& token);

// A held lock; released when dropped (only while the file still carries its token).
class JournalLock {
 public:
  JournalLock(JournalLock&& other) noexcept;
  JournalLock& operator=(JournalLock&&) = delete;
  JournalLock(const JournalLock&) = delete;
  ~JournalLock();
  const fs::path& path() const { return path_; }
  const std::string& token() const { return token_; }

 private:
  friend Result<JournalLock> acquire_journal_lock(const fs::path& journal_dir);
  friend Result<void> verify_journal_lock(const JournalLock& lock, const fs::path& journal_dir);
  JournalLock(int fd, fs::path path, std::string token) : fd_(fd), path_(std::move(path)), token_(std::move(token)) {}
  int fd_ = -1;
  fs::path path_;
  std::string token_;
};

struct ListedRecord {
  std::uint64_t generation = 0;
  fs::path path;
};
// Regular files named "record-<20 digits>-<uuid>.json", lowest generation first (then by
// path). A folder that cannot be read, a missing one included, is an error.
Result<std::vector<ListedRecord>> list_journal_records(const fs::path& journal_dir);

// None for a missing folder or one without record files; faults of the chain are errors.
Result<std::optional<JournalRecord>> read_journal_head(const fs::path& journal_dir);

// The canonical text's SHA-256 of a payload.
std::string journal_payload_sha256(const json::Value& payload);

Result<JournalRecord> append_journal_record(const fs::path& journal_dir, const JournalLock& lock, json::Value payload);

Result<JournalLock> acquire_journal_lock(const fs::path& journal_dir);
Result<void> verify_journal_lock(const JournalLock& lock, const fs::path& journal_dir);

// Whether `pid` names a running process (a process of another account counts as running).
Result<bool> process_is_alive(pid_t pid);

}  // namespace wendro::migration
