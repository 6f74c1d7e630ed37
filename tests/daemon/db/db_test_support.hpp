#pragma once
// Shared fixtures of the database tests: a temporary folder, raw SQL on a store file, and a
// log sink that records what the database layer logs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <algorithm>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/log.hpp"
#include "util/log/capture.hpp"

namespace wendro::db::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-db-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Copies a migrated empty store (built once per test program) to `file` and opens it.
inline Result<DatabaseHandle> open_fresh_store(const std::filesystem::path& file) {
  static const std::filesystem::path tmpl = [] {
    static TempDir dir;
    auto path = dir.file("template.sqlite3");
    auto db = open_database(path);
    if (db) (void)checkpoint_wal(**db);
    return path;
  }();
  std::filesystem::copy_file(tmpl, file, std::filesystem::copy_options::overwrite_existing);
  return open_database(file);
}

// Raw access to a store file outside the layer under test.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    ASSERT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
  }
  // Rows as texts joined by "|" (NULL written as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? std::string("<none>") : r.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// A store built by this build's first `version` steps and recorded at that version.
inline void build_to(const std::filesystem::path& file, std::uint32_t version) {
  {
    RawDb raw(file);
    raw.exec("CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  }
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = ON;"));
  auto r = run_migrations(*conn, 0, schema_steps().subspan(0, version));
  ASSERT_TRUE(r) << r.error().to_string();
  auto st = conn->prepare("UPDATE metadata SET value = ?1 WHERE key = 'schema_version'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, std::to_string(version)).run());
}

// Runs one schema step on the store file, as the runner would.
inline Result<void> run_step(const std::filesystem::path& file, MigrationStep step) {
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r) return r;
  return step(*conn);
}

// Records the lines of the database's log targets, each as "level message key=value...".
class CaptureSink {
 public:
  explicit CaptureSink(std::vector<std::string> targets) : targets_(std::move(targets)), capture_(log::Level::debug) {}
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const auto all = capture_.lines();
    for (std::size_t i = cleared_; i < all.size(); ++i)
      if (std::find(targets_.begin(), targets_.end(), all[i].target) != targets_.end())
        out.push_back(fmt::format("{} {}", spdlog::level::to_string_view(all[i].level), all[i].line));
    return out;
  }
  void clear() { cleared_ = capture_.lines().size(); }
  bool contains(const std::string& text) {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<std::string> targets_;
  log::Capture capture_;
  std::size_t cleared_ = 0;
};

// Records what the given targets log for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::vector<const char*> targets) : sink_(std::vector<std::string>(targets.begin(), targets.end())) {}
  CaptureSink& sink() { return sink_; }

 private:
  CaptureSink sink_;
};

// A fixture with a fresh store in its own temporary folder. Fixtures that need more setup
// override SetUp and call this one first.
struct StoreTest : ::testing::Test {
  TempDir dir;
  DatabaseHandle db;
  void SetUp() override {
    auto opened = open_fresh_store(dir.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = *opened;
  }
  RawDb raw() { return RawDb(dir.file("data.sqlite3")); }
};

}  // namespace wendro::db::testing
