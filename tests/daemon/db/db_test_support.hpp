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

#include <spdlog/sinks/base_sink.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/log.hpp"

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

// Records formatted messages of the database loggers.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  bool contains(const std::string& text) {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(fmt::format("{} {}", spdlog::level::to_string_view(msg.level),
                                 std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Attaches a capture sink to the given targets for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::vector<const char*> targets) : sink_(std::make_shared<CaptureSink>()) {
    for (const char* t : targets) {
      auto l = logger(t);
      l->set_level(spdlog::level::debug);
      l->sinks().push_back(sink_);
      loggers_.push_back(l);
    }
  }
  ~LogCapture() {
    for (auto& l : loggers_) {
      auto& s = l->sinks();
      s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
  }
  CaptureSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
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
