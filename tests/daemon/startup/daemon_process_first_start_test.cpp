// What a start creates: the node identity and the database kept across restarts, the generated
// token, the audit log.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <vector>

#include "util/timestamp.hpp"

#include "tests/daemon/startup/daemon_process.hpp"

namespace wendro::daemon::process_test {
namespace {

// Cuts 64 characters out of the reply after a fixed 13, without parsing it, so it depends on the
// exact layout of the body. No reply, a status other than 200 or a body under 77 bytes gives an
// empty string, which is why the test checks the length before it compares.
std::string identify_hex(unsigned short port) {
  auto r = request(port, http::verb::get, "/identify");
  if (!r || r->status != 200 || r->body.size() < 13 + 64) return {};
  return r->body.substr(13, 64);
}

// Runs SQL on the store file (the daemon is stopped); the rows of a query as "a|b" texts.
std::vector<std::string> store_rows(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  std::vector<std::string> out;
  // A file that does not open or SQL that does not prepare gives no rows and no error, so a caller
  // that must know its statement worked has to query for the effect.
  if (sqlite3_open(db.c_str(), &c) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // An INSERT runs here too: its first step does the work and returns no row, so the loop body
    // is not entered.
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) row += "|";
          const auto* text = sqlite3_column_text(st, i);
          row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(std::move(row));
      }
    // Comes before the close, which refuses while a statement is open; after a failed prepare st
    // is null and this does nothing.
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

// An RFC 3339 time `days` before now.
std::string days_ago(int days) {
  return (Timestamp(Timestamp::now().seconds() - std::int64_t{days} * 86400, 0)).to_rfc3339();
}

// Opens read-only because the test calls it while the daemon has the file open. The text is copied
// before the finalize, which frees SQLite's buffer; a missing file, table or key gives an empty
// string.
std::string stored_schema_version(const fs::path& db) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT value FROM metadata WHERE key = 'schema_version'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

TEST_F(DaemonProcess, IdentityAndDatabaseSurviveRestart) {
  pid_t first = start(1);
  // expect_in_order reads the log once and does not wait, so the last of its texts is awaited
  // first.
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  expect_in_order(1, {"instance lock acquired", "generated a new node identity; back it up with config.toml",
                      "starting Wendro daemon", "auth token fingerprint (SHA-256): ",
                      "release signatures: trusted keys", "opening session database", "listening: "});
  auto log = slurp(stderr_of(1));
  // A daemon in the build tree finds the client its build made: nothing is said of a missing one.
  EXPECT_EQ(log.find("co-located"), std::string::npos) << log;
  // The fingerprint is a hash: no run of the token's characters appears in the log.
  EXPECT_EQ(log.find(kToken.substr(0, 8)), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken.substr(0, 4) + "..."), std::string::npos) << log;
  // These digits belong to kToken; another fixture token needs another value here.
  EXPECT_NE(log.find("auth token fingerprint (SHA-256): a8ae6e6e"), std::string::npos) << log;

  auto key = data_dir() / "identity.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = slurp(key);
  ASSERT_EQ(text.size(), 45u) << text;  // base64 of 32 bytes and a line feed
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(stored_schema_version(data_dir() / "data.sqlite3"), "103");

  // Linux lists each thread as a folder under task, with its name and a line feed in comm. A name
  // that no thread has counts as 0 in the map, so a missing pool fails the checks below.
  std::map<std::string, int> threads;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(first) / "task")) {
    auto name = slurp(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    ++threads[name];
  }
  EXPECT_EQ(threads["wendro-ctrl"], 2);
  EXPECT_EQ(threads["wendro-io"], 4);

  auto hex = identify_hex(port_);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_NE(log.find(hex), std::string::npos) << "the identity in the log is the one /identify answers";
  ::kill(first, SIGINT);
  // Waiting for the exit also means the log is complete when the shutdown lines are looked for.
  EXPECT_EQ(wait_exit(first), 0);
  expect_in_order(1, {"drain complete, shutting down", "daemon stopped"});

  // Cleared read marks older than 30 days go at the next start; younger ones and live marks stay.
  const auto store = data_dir() / "data.sqlite3";
  // The cleared marks lie on both sides of the limit, at 31 and 29 days; the live one, at 365,
  // shows that age alone removes nothing.
  store_rows(store, "INSERT INTO read_marks (key, fingerprint, updated_at) VALUES ('old-clear', NULL, '" + days_ago(31) +
                        "'), ('new-clear', NULL, '" + days_ago(29) + "'), ('old-live', 'f', '" + days_ago(365) + "')");
  // Shows that the insert took effect; otherwise a missing "old-clear" later would prove nothing.
  ASSERT_EQ(store_rows(store, "SELECT count(*) FROM read_marks"), std::vector<std::string>{"3"});

  pid_t second = start(2);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));
  expect_in_order(2, {"node identity loaded", "starting Wendro daemon", "opening session database", "listening: "});
  // Queried as soon as the daemon listens, so the old marks must be gone by then.
  EXPECT_EQ(store_rows(store, "SELECT key FROM read_marks ORDER BY key"), (std::vector<std::string>{"new-clear", "old-live"}));
  EXPECT_EQ(slurp(stderr_of(2)).find("generated a new node identity"), std::string::npos);
  EXPECT_EQ(identify_hex(port_), hex);
  EXPECT_EQ(slurp(key), text);
  ::kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second), 0);
}

// The first start completes a configuration that lacks its secrets, owner-only, and never
// logs the token it generated.
TEST_F(DaemonProcess, FirstStartGeneratesTheToken) {
  // Replaces the fixture's file, leaving out the token line. The temporary stream closes at the
  // end of the statement, so the text is on disk before the daemon starts.
  std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\n";
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  auto text = slurp(config_);
  auto at = text.find("\ntoken = \"");
  ASSERT_NE(at, std::string::npos) << text;
  // The searched text is 10 characters long, so the token begins at at + 10; the closing quote
  // expected at at + 74 shows that it has exactly 64 digits.
  std::string token = text.substr(at + 10, 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(text.substr(at + 74, 1), "\"");
  struct stat st {};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto log = slurp(stderr_of(1));
  EXPECT_EQ(log.find(token.substr(0, 8)), std::string::npos) << log;
  EXPECT_NE(log.find("auth token fingerprint (SHA-256): "), std::string::npos) << log;
  ::kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(DaemonProcess, AuditLogOpensOnlyWhereItCan) {
  struct Case {
    const char* name;
    fs::path path;
    bool file_expected;
  };
  fs::create_directories(root_ / "a-folder");
  const Case cases[] = {
      {"missing parent folders are created", root_ / "audit" / "deeper" / "audit.log", true},
      {"a folder cannot be the log, and the start goes on", root_ / "a-folder", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken
                           << "\"\naudit_log_path = \"" << c.path.string() << "\"\n";
    // Each case has a log of its own, so the wait below cannot be met by the previous daemon's
    // "listening: ".
    pid_t pid = start(++n);
    ASSERT_TRUE(wait_for_log(n, "listening: ")) << slurp(stderr_of(n));
    EXPECT_EQ(fs::is_regular_file(c.path), c.file_expected);
    ::kill(pid, SIGTERM);
    // The next case starts on the same port and data folder, so this daemon has to be gone first.
    EXPECT_EQ(wait_exit(pid), 0);
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
