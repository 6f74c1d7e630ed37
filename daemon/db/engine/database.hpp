#pragma once
// The daemon's SQLite store: one writer connection and one read-only connection to
// data.sqlite3, each behind its timed lock, with the schema brought to SCHEMA_VERSION.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/db/engine/migrations.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "util/error.hpp"

namespace wendro {
struct AgentTranscriptEntry;
}

namespace wendro::db {

// The oldest SQLite library the store accepts.
inline constexpr int kMinSqliteVersion = 3038000;

class Database {
 public:
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  LockSlot& writer() { return *writer_; }
  // The read-only connection, or the writer when the store has none.
  LockSlot& reader() { return reader_ ? *reader_ : *writer_; }
  bool has_reader() const { return reader_ != nullptr; }
  const std::string& path() const { return path_; }

  // Per-agent state the agents module derives from transcripts and keeps between calls.
  // `apply` follows one stored line and says whether the state could follow it.
  struct TranscriptCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<void>> by_agent;
    std::function<bool(std::shared_ptr<void>&, const AgentTranscriptEntry&)> apply;
  };
  TranscriptCache& transcript_cache() { return transcript_cache_; }

  // Ids of removed sessions whose stored output is still to be removed in the background;
  // `scanned`: the store was searched once for such rows left by an earlier run.
  struct OutputRemovals {
    std::mutex mutex;
    bool scanned = false;
    std::vector<std::string> session_ids;
  };
  OutputRemovals& output_removals() { return output_removals_; }

 private:
  friend Result<std::shared_ptr<Database>> open_database(const std::filesystem::path&, std::span<const MigrationStep>);
  Database() = default;
  std::string path_;
  std::unique_ptr<LockSlot> writer_;
  std::unique_ptr<LockSlot> reader_;
  TranscriptCache transcript_cache_;
  OutputRemovals output_removals_;
};

using DatabaseHandle = std::shared_ptr<Database>;

// Opens (creating when missing, owner-only) and migrates the store at `path`.
Result<DatabaseHandle> open_database(const std::filesystem::path& path,
                                     std::span<const MigrationStep> steps = schema_steps());

// A consistent copy "{file}.{label}-{YYYYmmdd-HHMMSS}.bak" beside the database; its path.
Result<std::string> backup_database(Database& db, std::string_view label);

// Copies the write-ahead log into the database and truncates it.
Result<void> checkpoint_wal(Database& db);

}  // namespace wendro::db
