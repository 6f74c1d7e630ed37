#include "daemon/db/engine/database.hpp"


#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <system_error>


#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::db {

namespace {

Result<void> ctx(Result<void> r, const char* message) { return with_context(std::move(r), "{}", message); }

// A new database file is created owner-only before SQLite opens it; the write-ahead log
// and shared-memory files take the database file's permissions.
void create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// Whether the store at `file` is still to be made: no file, or an empty one beside no write-ahead
// log that holds anything (a log with frames is left to SQLite, which replays it).
bool store_is_new(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size != 0) return false;
  if (ec && std::filesystem::exists(file, ec)) return false;
  const auto wal = std::filesystem::file_size(file + "-wal", ec);
  return ec || wal == 0;
}

// A new store made whole under a temporary name, then moved into place. Its first pages, its
// vacuum mode, the switch to the write-ahead log and the schema are written with no journal and
// no flush, and the file is flushed once before the rename: an ordinary first open writes the
// vacuum mode and the switch through the rollback journal, flushing journal and file twice each,
// which held a fresh start up most on a busy disk. A start that ends before the rename leaves
// only the temporary file, which the next start makes again.
Result<void> create_fresh_store(const std::string& file, std::span<const MigrationStep> steps) {
  const std::string made = file + ".new";
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(made + suffix, ec);
  create_private_file(made);
  {
    auto c = Connection::open(made, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!c) return std::unexpected(Error(c.error()).context("failed to create the new SQLite database"));
    if (auto r = ctx(c->exec("PRAGMA journal_mode = OFF;"), "failed to set up the new database"); !r) return r;
    if (auto r = ctx(c->exec("PRAGMA synchronous = OFF;"), "failed to set up the new database"); !r) return r;
    if (auto r = ctx(c->exec("PRAGMA foreign_keys = ON;"), "failed to enable foreign keys"); !r) return r;
    if (auto r = ctx(c->exec("PRAGMA auto_vacuum = INCREMENTAL;"), "failed to set incremental vacuum"); !r) return r;
    if (auto r = ctx(c->exec("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"),
                     "failed to create metadata table");
        !r)
      return r;
    auto log = logger(kDbTarget);
    log.info(fmt::format("fresh database, running initial migration (v{})", SCHEMA_VERSION));
    if (auto r = run_migrations(*c, 0, steps); !r) return r;
    log.info(fmt::format("migration v{} completed", SCHEMA_VERSION));
    // Last: the log's own file goes when the connection closes, its pages written into the store.
    if (auto r = ctx(c->exec("PRAGMA journal_mode = WAL;"), "failed to set WAL journal mode"); !r) return r;
  }
  int fd = ::open(made.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failf("failed to open the new database to flush it: {}", std::error_code(errno, std::generic_category()).message());
  const int flushed = ::fsync(fd);
  const int flush_error = errno;
  ::close(fd);
  if (flushed != 0) return failf("failed to flush the new database: {}", std::error_code(flush_error, std::generic_category()).message());
  std::filesystem::rename(made, file, ec);
  if (ec) return failf("failed to move the new database into place: {}", ec.message());
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(made + suffix, ec);
  const auto dir = std::filesystem::path(file).parent_path();
  return ctx(platform::sync_folder(dir.empty() ? std::filesystem::path(".") : dir), "failed to flush the database folder");
}

Result<void> configure_writer(Connection& c, std::span<const MigrationStep> steps) {
  if (auto r = ctx(c.exec("PRAGMA foreign_keys = ON;"), "failed to enable foreign keys"); !r) return r;
  // Before the switch to WAL: a new store's first two writes (its vacuum mode, the switch) go
  // through the rollback journal, and the default mode flushes that journal twice more.
  if (auto r = ctx(c.exec("PRAGMA synchronous = NORMAL;"), "failed to set synchronous mode"); !r) return r;
  if (auto r = use_incremental_vacuum_if_new(c); !r) return r;
  if (auto r = ctx(c.exec("PRAGMA journal_mode = WAL;"), "failed to set WAL journal mode"); !r) return r;
  if (int rc = sqlite3_busy_timeout(c.raw(), 5000); rc != SQLITE_OK)
    return std::unexpected(sqlite_error(c.raw()).context("failed to set busy timeout"));
  if (auto r = ctx(c.exec("PRAGMA cache_size = -32768;"), "failed to set cache size"); !r) return r;
  // A log that was reset is cut back to this size rather than kept at its largest.
  if (auto r = ctx(c.exec("PRAGMA journal_size_limit = 67108864;"), "failed to set the WAL size limit"); !r) return r;
  if (auto r = ctx(c.exec("CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"),
                   "failed to create metadata table");
      !r)
    return r;
  auto stored = read_schema_version(c);
  if (!stored) return std::unexpected(Error(stored.error()).context("failed to read schema version"));

  auto log = logger(kDbTarget);
  if (!*stored) {
    log.info(fmt::format("fresh database, running initial migration (v{})", SCHEMA_VERSION));
    if (auto r = run_migrations(c, 0, steps); !r) return r;
    log.info(fmt::format("migration v{} completed", SCHEMA_VERSION));
    return {};
  }
  auto version = parse_schema_version(**stored);
  if (!version) return std::unexpected(version.error());
  if (*version < SCHEMA_VERSION) {
    log.info("database schema migration needed", {daemon::kv("from_version", *version), daemon::kv("to_version", SCHEMA_VERSION)});
    if (auto r = run_migrations(c, *version, steps); !r) return r;
    log.info(fmt::format("migration to v{} completed", SCHEMA_VERSION));
  } else if (*version == SCHEMA_VERSION) {
    log.debug("database schema is up to date", {daemon::kv("schema_version", SCHEMA_VERSION)});
  } else {
    log.warn("database schema is newer than this build; opening it without migrating", {daemon::kv("schema_version", *version), daemon::kv("supported_version", SCHEMA_VERSION)});
  }
  return {};
}

// The handle's deleter: the checkpoint thread stops (it takes the writer's lock), the store's
// connections close (the writer's commit hook points at the checkpointer), then the
// checkpointer's own connection closes.
struct CloseStore {
  mutable std::shared_ptr<WalCheckpointer> checkpointer;
  void operator()(Database* db) const {
    if (checkpointer) checkpointer->stop();
    delete db;
    checkpointer.reset();
  }
};

}  // namespace

Result<DatabaseHandle> open_database(const std::filesystem::path& path, std::span<const MigrationStep> steps) {
  auto log = logger(kDbTarget);
  log.info("opening database", {daemon::kv("path", path.string())});
  if (sqlite3_libversion_number() < kMinSqliteVersion)
    return failf("SQLite {} is too old; version 3.38 or later is required", sqlite3_libversion());

  std::error_code ec;
  std::string file = std::filesystem::absolute(path, ec).string();
  if (ec) file = path.string();
  // The build's own steps: what other steps make is left to the ordinary open, step by step.
  const bool own_steps = steps.data() == schema_steps().data() && steps.size() == schema_steps().size();
  if (own_steps && store_is_new(file))
    if (auto made = create_fresh_store(file, steps); !made) return std::unexpected(made.error());
  create_private_file(file);

  auto writer = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_NOMUTEX);
  if (!writer) return std::unexpected(Error(writer.error()).context("failed to open SQLite database"));

  std::unique_ptr<Database> db(new Database());
  db->path_ = file;
  db->writer_ = std::make_unique<LockSlot>(std::move(*writer));
  {
    auto guard = lock_db(db->writer());
    if (!guard) return std::unexpected(guard.error());
    if (auto r = configure_writer(guard->conn(), steps); !r) return std::unexpected(r.error());
    // Before the reader opens: the rewrite needs the file to itself. A failure leaves the
    // file as it was, which still works.
    if (auto r = switch_to_incremental_vacuum(guard->conn(), file); !r)
      log.warn("database not rewritten for incremental vacuum", {daemon::kv("error", r.error().to_string())});
  }

  auto reader = Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!reader) return std::unexpected(Error(reader.error()).context("failed to open the read-only database connection"));
  if (sqlite3_busy_timeout(reader->raw(), 5000) != SQLITE_OK)
    return std::unexpected(sqlite_error(reader->raw()).context("failed to set the reader busy timeout"));
  if (auto r = reader->exec("PRAGMA query_only = ON; PRAGMA cache_size = -16384;"); !r)
    return std::unexpected(Error(r.error()).context("failed to configure the read-only database connection"));
  db->reader_ = std::make_unique<LockSlot>(std::move(*reader));

  // Without the checkpoint thread the writer keeps SQLite's own automatic checkpoints.
  std::shared_ptr<WalCheckpointer> checkpointer;
  if (auto started = WalCheckpointer::start(file)) {
    checkpointer = std::move(*started);
    if (auto r = checkpointer->attach(db->writer()); !r) return std::unexpected(r.error());
  } else {
    log.warn("WAL checkpoints stay with the writer", {daemon::kv("error", started.error().to_string())});
  }
  log.info("database initialized successfully");
  return DatabaseHandle(db.release(), CloseStore{std::move(checkpointer)});
}

Result<std::string> backup_database(Database& db, std::string_view label) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  std::string file;
  {
    auto st = c.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
    if (!st) return std::unexpected(Error(st.error()).context("failed to find the database file"));
    auto row = st->step();
    if (!row || !*row) {
      Error e = row ? Error("Query returned no rows") : row.error();
      return std::unexpected(e.context("failed to find the database file"));
    }
    auto text = st->text(0);
    if (!text) return std::unexpected(Error(text.error()).context("failed to find the database file"));
    file = std::move(*text);
  }
  if (file.empty()) return fail("an in-memory database has no file to back up");
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string target = fmt::format("{}.{}-{}.bak", file, label, stamp);
  // The copy holds everything the store holds: create it owner-only first (an empty file is
  // an accepted target; an existing non-empty one is refused below).
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool created = fd >= 0;
  if (created) ::close(fd);
  auto st = c.prepare("VACUUM INTO ?1");
  Result<void> r = st ? st->bind(1, target).run() : Result<void>(std::unexpected(st.error()));
  if (!r) {
    if (created) ::unlink(target.c_str());
    return std::unexpected(Error(r.error()).context(fmt::format("failed to back up the database to {}", target)));
  }
  return target;
}

Result<void> checkpoint_wal(Database& db) {
  // The bulk of the copy and its flush to disk first, without the writer's lock.
  catch_up_store_log(db.path());
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  std::lock_guard copying(checkpoint_mutex());
  WriterCheckpointPause pause;
  return ctx(guard->conn().exec("PRAGMA wal_checkpoint(TRUNCATE);"), "failed to checkpoint WAL");
}

}  // namespace wendro::db
