/*
 * Wraps SQLite handles so that destructors release them and failed calls come back as error
 * results, except in the quiet rollback. A Connection turns text into a Statement, which the
 * caller binds, steps and reads by column; a bind failure waits in the Statement until the next
 * step. Kept statements belong to their connection and are marked in one process-wide set while a
 * Statement holds them, so a Statement must be gone before its Connection is. Transaction groups
 * calls on one connection and undoes them through it unless they were committed.
 */
#include "daemon/db/engine/sql.hpp"

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace wendro::db {

// Every statement text a connection prepares stays prepared for the connection's life, so a hot
// insert or update does not parse and plan its text again on every call. The cache is keyed by
// the text itself (assembled texts as well as fixed ones), and a cached statement is handed to
// one Statement at a time: a nested use of the same text while the first is held gets a
// statement of its own.
namespace {

// The cache's key: a copy of the text behind its hash and length, so that a lookup compares
// hashes first.
struct KeyHead {
  std::size_t hash;
  std::size_t size;
};

// Puts head, text and a closing NUL in one block and returns the address of the text, so the head
// lies just before it. The result must be released through free_key, which steps back to the start
// of the block.
const char* make_key(std::string_view text) {
  auto* block = new char[sizeof(KeyHead) + text.size() + 1];
  KeyHead head{std::hash<std::string_view>{}(text), text.size()};
  std::memcpy(block, &head, sizeof head);
  std::memcpy(block + sizeof head, text.data(), text.size());
  block[sizeof head + text.size()] = '\0';
  return block + sizeof head;
}

const KeyHead& key_head(const char* key) { return *reinterpret_cast<const KeyHead*>(key - sizeof(KeyHead)); }

void free_key(const char* key) { delete[] (key - sizeof(KeyHead)); }

// The cached statements now held by a Statement, across every connection.
struct HeldStatements {
  // Connections used on different threads share this one set, so each access takes the mutex.
  std::mutex mutex;
  std::unordered_set<sqlite3_stmt*> held;
};
HeldStatements& held_statements() {
  static HeldStatements h;
  return h;
}

// Marks the statement held; false when it already is.
bool take_statement(sqlite3_stmt* stmt) {
  auto& h = held_statements();
  std::lock_guard lock(h.mutex);
  return h.held.insert(stmt).second;
}

void give_back_statement(sqlite3_stmt* stmt) {
  auto& h = held_statements();
  std::lock_guard lock(h.mutex);
  h.held.erase(stmt);
}

}  // namespace

// Reads the connection's latest error, so call it before another SQLite call on the same handle
// replaces the message.
Error sqlite_error(sqlite3* db) { return Error(db ? sqlite3_errmsg(db) : "out of memory"); }
Error sqlite_error_code(int code) { return Error(sqlite3_errstr(code)); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Gives up the current statement first, finalising it or returning it to the cache as owned_
    // says; the members are then overwritten.
    this->~Statement();
    stmt_ = std::exchange(o.stmt_, nullptr);
    owned_ = o.owned_;
    bind_error_ = std::exchange(o.bind_error_, SQLITE_OK);
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // Reset and cleared before it is given back, so the next holder finds no half-read rows and no
    // old parameter values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    give_back_statement(stmt_);
  }
}

namespace {
// Keeps the first failure of a chain of binds. With two parameters, binding index 3 stores
// SQLITE_RANGE, and a later successful bind does not erase it.
void keep_first(int& slot, int rc) {
  if (slot == SQLITE_OK && rc != SQLITE_OK) slot = rc;
}
}  // namespace

Statement& Statement::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
  // before the statement is stepped.
  keep_first(bind_error_, sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int i, std::int64_t v) {
  keep_first(bind_error_, sqlite3_bind_int64(stmt_, i, v));
  return *this;
}
Statement& Statement::bind(int i, double v) {
  keep_first(bind_error_, sqlite3_bind_double(stmt_, i, v));
  return *this;
}
Statement& Statement::bind_blob(int i, std::string_view bytes) {
  keep_first(bind_error_, sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind_null(int i) {
  keep_first(bind_error_, sqlite3_bind_null(stmt_, i));
  return *this;
}

Result<bool> Statement::step() {
  // Nothing is executed after a failed bind; otherwise the statement would run with that parameter
  // still NULL or holding an older value.
  if (bind_error_ != SQLITE_OK) return std::unexpected(sqlite_error_code(bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(sqlite3_db_handle(stmt_)));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

// Unlike sqlite3_reset alone, this drops the bound values and the stored bind error too, so every
// parameter must be bound again before the next step.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

Error Statement::column_error(int i, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return Error::format("invalid column type {} at index: {}, name: {} (expected {})",
                       type_name(column_type(i)), i, name ? name : "?", wanted);
}

Result<std::string> Statement::text(int i) const {
  if (column_type(i) != SQLITE_TEXT) return std::unexpected(column_error(i, "Text"));
  // The type was checked first because sqlite3_column_text converts other types. The length is
  // asked for after the text, and keeps any NUL inside it.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Result<std::optional<std::string>> Statement::opt_text(int i) const {
  if (is_null(i)) return std::optional<std::string>();
  auto t = text(i);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Statement::integer(int i) const {
  if (column_type(i) != SQLITE_INTEGER) return std::unexpected(column_error(i, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

Result<std::optional<std::int64_t>> Statement::opt_integer(int i) const {
  if (is_null(i)) return std::optional<std::int64_t>();
  auto v = integer(i);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::string> Statement::blob(int i) const {
  int t = column_type(i);
  if (t != SQLITE_BLOB && t != SQLITE_TEXT) return std::unexpected(column_error(i, "Blob"));
  const void* p = t == SQLITE_BLOB ? sqlite3_column_blob(stmt_, i) : sqlite3_column_text(stmt_, i);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty string here.
  return std::string(static_cast<const char*>(p ? p : ""), p ? n : 0);
}

Connection::~Connection() {
  // Statements are finalised before the close, since sqlite3_close_v2 keeps a connection alive
  // while any of them remains.
  for (auto& [key, stmt] : cache_) {
    sqlite3_finalize(stmt);
    free_key(key);
  }
  if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  // SQLite reads the path as a C string and would stop at the NUL, opening a different file.
  if (path.find('\0') != std::string::npos) return fail("path holds a NUL character");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle. Its message is copied before the close, which the
    // handle needs even then.
    Error e = db ? sqlite_error(db) : sqlite_error_code(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Statement> Connection::prepare_text(std::string_view text) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  bool known = false;
  for (auto& [key, stmt] : cache_) {
    const KeyHead& head = key_head(key);
    // The hash only rules texts out cheaply; equal hashes still need the full comparison, because
    // different texts can share one.
    if (head.hash != hash || std::string_view(key, head.size) != text) continue;
    if (take_statement(stmt)) return Statement(stmt, false);
    known = true;  // held by an outer use: this call gets a statement of its own
    break;
  }
  // Nothing is evicted: once 512 texts are kept, a new one gets an owned statement that is
  // finalised after use. A text already known is not added twice.
  const bool cache = !known && cache_.size() < kCacheSize;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_));
  // Blank text or a lone comment prepares without an error but yields no statement.
  if (!stmt) return fail("empty statement");
  if (!cache) return Statement(stmt, true);
  cache_.emplace_back(make_key(text), stmt);
  take_statement(stmt);
  return Statement(stmt, false);
}

// The same cache: every prepared text is kept.
Result<Statement> Connection::prepare_cached(Sql sql) { return prepare_text(sql.text()); }

Result<void> Connection::exec_text(const std::string& text) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied into the error before being freed.
    Error e(msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

void Connection::rollback_quietly() {
  // Some SQLite errors roll the transaction back by themselves; the check then avoids a pointless
  // ROLLBACK.
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::begin() {
  auto r = c_.exec("BEGIN DEFERRED");
  // Set only on success: if BEGIN fails because an outer transaction is open, destroying this
  // object leaves that one alone.
  if (r) open_ = true;
  return r;
}

Result<void> Transaction::commit() {
  auto r = c_.exec("COMMIT");
  if (!r) {
    // A COMMIT that fails, for instance as busy, can leave the transaction open, so it is ended
    // here and the caller must redo the whole work.
    c_.rollback_quietly();
  }
  open_ = false;
  return r;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b", so a quote inside it cannot end the identifier early.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace wendro::db
