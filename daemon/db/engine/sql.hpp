#pragma once
// Thin RAII layer over SQLite: connections, prepared statements, typed column reads.
//
// Statement texts are `Sql` values, which can only be built from string literals at compile
// time, so no outside input can become SQL text. Values always travel as bound parameters.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace wendro::db {

// A statement text fixed at compile time.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit on purpose
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A piece of statement text fixed at compile time, such as the column list a row reader
// reads, shared by the statements that select those columns.
template <std::size_t N>
struct SqlFragment {
  char text[N] = {};
  consteval SqlFragment(const char (&s)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  static constexpr std::size_t size = N - 1;
  constexpr std::string_view view() const { return {text, size}; }
};

template <SqlFragment... Parts>
struct JoinedSql {
  struct Text {
    char text[(Parts.size + ... + 0) + 1] = {};
  };
  static constexpr Text joined = [] {
    Text out;
    std::size_t at = 0;
    ((std::copy_n(Parts.text, Parts.size, out.text + at), at += Parts.size), ...);
    return out;
  }();
};

// A statement text joined from fragments at compile time:
// sql_join<"SELECT ", kColumns, " FROM t WHERE id = ?1">.
template <SqlFragment... Parts>
inline constexpr Sql sql_join = Sql(JoinedSql<Parts...>::joined.text);

// The error of a failed SQLite call: the library's message ("no such table: x").
Error sqlite_error(sqlite3* db);
Error sqlite_error_code(int code);

// The error of a failed result, passed on as it is or under an outer context.
template <class T>
std::unexpected<Error> pass_error(const std::expected<T, Error>& r) {
  return std::unexpected(r.error());
}
template <class T>
std::unexpected<Error> fail_with(const std::expected<T, Error>& r, std::string_view context) {
  return std::unexpected(Error(r.error()).context(std::string(context)));
}
inline std::unexpected<Error> fail_with(Error e, std::string_view context) {
  return std::unexpected(std::move(e.context(std::string(context))));
}

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)), owned_(o.owned_), bind_error_(std::exchange(o.bind_error_, SQLITE_OK)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding; parameters are numbered from 1.
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Statement& bind(int i, double v);
  Statement& bind_blob(int i, std::string_view bytes);
  Statement& bind_null(int i);
  template <class T>
  Statement& bind(int i, const std::optional<T>& v) {
    if (v) return bind(i, *v);
    return bind_null(i);
  }

  // Steps once: true with a row, false when done. A bind failure shows up here.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  void reset();

  // Strict column reads: no conversion between storage classes.
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  Result<std::string> text(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  Result<std::int64_t> integer(int i) const;
  Result<std::optional<std::int64_t>> opt_integer(int i) const;
  Result<std::string> blob(int i) const;  // BLOB or TEXT bytes

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Error column_error(int i, const char* wanted) const;
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = true;  // cached statements are reset, not finalised
  int bind_error_ = SQLITE_OK;
};

// One SQLite connection. Every statement text it prepares stays prepared for the connection's
// life (at most kCacheSize texts), so a hot write does not parse and plan its text again; a
// kept statement is handed to one Statement at a time.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  // Opens a connection; flags are SQLITE_OPEN_* values.
  static Result<Connection> open(const std::string& path, int flags);

  // The text's kept statement, reset when the Statement goes; a text whose statement is held
  // elsewhere (a nested use of the same query) gets one of its own for this call.
  Result<Statement> prepare(Sql sql) { return prepare_text(sql.text()); }
  // The same as prepare.
  Result<Statement> prepare_cached(Sql sql);
  // Runs several statements separated by semicolons, stopping at the first failure.
  Result<void> exec(Sql sql) { return exec_text(std::string(sql.text())); }

  // Texts assembled at run time only from fixed fragments, numbered placeholders and
  // identifiers the schema itself holds, quoted. Never pass outside input here: values
  // travel as bound parameters.
  Result<void> exec_assembled(const std::string& text) { return exec_text(text); }
  Result<Statement> prepare_assembled(const std::string& text) { return prepare_text(text); }

  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  // "ROLLBACK" when a transaction is open; errors are ignored (nothing more can be done).
  void rollback_quietly();
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  sqlite3* raw() const { return db_; }

  // Beyond this many texts a connection prepares the others for their call only.
  static constexpr std::size_t kCacheSize = 512;

 private:
  Result<Statement> prepare_text(std::string_view text);
  Result<void> exec_text(const std::string& text);
  sqlite3* db_ = nullptr;
  std::vector<std::pair<const char*, sqlite3_stmt*>> cache_;  // keys: see sql.cpp
};

// Begins "BEGIN DEFERRED" and rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) c_.rollback_quietly();
  }
  Result<void> begin();
  Result<void> commit();
  void rollback() {
    if (open_) c_.rollback_quietly();
    open_ = false;
  }

 private:
  Connection& c_;
  bool open_ = false;
};

// Identifier quoting for assembled schema statements: "name" with inner quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace wendro::db
