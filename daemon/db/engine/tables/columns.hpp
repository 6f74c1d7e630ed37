#pragma once
// A table's columns declared once, beside the row struct they fill. The column list, the
// insert text, the update list of an upsert, binding a row and reading one all come from
// that one declaration, so they cannot drift apart:
//
//   constexpr auto kTaskTable = table<TaskRow>("tasks",
//       col<&TaskRow::id, UuidText>("id").leave_row_out(), col<&TaskRow::name>("name"), ...);
//   using TaskSql = TableSql<kTaskTable>;
//   sql_join<TaskSql::insert, " ON CONFLICT(id) DO UPDATE SET ", TaskSql::update_set>
//   sql_join<"SELECT ", TaskSql::columns, " FROM tasks">
//
// Reading is strict about storage types (a text where an integer belongs makes the row
// unreadable, as every reader of this layer is) and reports a value of the right type that
// does not convert into its field (a time that is no time, a name no enumeration value has):
// the field falls back as its codec says, or the row is left out, and a warning names the
// table, the row's key and the column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/db/engine/sql.hpp"

namespace wendro::db {

// Where damaged values are reported when their column names no warning of its own.
inline constexpr const char* kDamagedTarget = "wendro_daemon::db::damaged";

// Why a stored value did not go into its field.
struct ColumnFault {
  bool damaged;  // false: the storage type is wrong and the row is unreadable
  Error error;
};
using ColumnRead = std::expected<void, ColumnFault>;

inline std::unexpected<ColumnFault> unreadable(Error e) { return std::unexpected(ColumnFault{false, std::move(e)}); }
inline std::unexpected<ColumnFault> damaged(Error e) { return std::unexpected(ColumnFault{true, std::move(e)}); }

// A strict read's failure as an unreadable column.
template <class T>
ColumnRead read_into(Result<T> v, T& out) {
  if (!v) return unreadable(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// How a field's value travels to and from its column. A codec has
//   static void bind(Statement&, int parameter, const T& field);
//   static ColumnRead read(const Statement&, int column, T& field);
// and, on a damaged value, leaves the field at its fallback before it returns `damaged`.
template <class T>
struct PlainColumn;
template <>
struct PlainColumn<std::string> {
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::string& v) { return read_into(st.text(i), v); }
};
template <>
struct PlainColumn<std::optional<std::string>> {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::string>& v) {
    return read_into(st.opt_text(i), v);
  }
};
template <>
struct PlainColumn<std::int64_t> {
  static void bind(Statement& st, int i, std::int64_t v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::int64_t& v) { return read_into(st.integer(i), v); }
};
template <>
struct PlainColumn<std::optional<std::int64_t>> {
  static void bind(Statement& st, int i, const std::optional<std::int64_t>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::int64_t>& v) {
    return read_into(st.opt_integer(i), v);
  }
};
// 0 or 1; any other integer reads as true.
template <>
struct PlainColumn<bool> {
  static void bind(Statement& st, int i, bool v) { st.bind(i, v ? 1 : 0); }
  static ColumnRead read(const Statement& st, int i, bool& v) {
    auto n = st.integer(i);
    if (!n) return unreadable(std::move(n.error()));
    v = *n != 0;
    return {};
  }
};

// One column of a table whose rows are `Row`.
template <class Row>
struct Column {
  std::string_view name;
  void (*bind)(Statement&, int, const Row&) = nullptr;
  ColumnRead (*read)(const Statement&, int, Row&) = nullptr;
  bool leave_row_out = false;       // a damaged value costs the row, not only the field
  const char* warning = nullptr;    // the table's own warning for a damaged value here
  bool kept_on_update = false;      // written by the insert, left out of the upsert's update
};

// A column as declared: the member it fills, its codec and what a damaged value costs.
template <auto Member, class Codec>
struct ColumnSpec {
  std::string_view name;
  bool leave_row_out = false;
  const char* warning = nullptr;
  bool kept_on_update = false;
  // Written when the row is first inserted and kept as it is by an upsert (a creation time).
  constexpr ColumnSpec insert_only() const {
    ColumnSpec c = *this;
    c.kept_on_update = true;
    return c;
  }
  constexpr ColumnSpec row_left_out() const {
    ColumnSpec c = *this;
    c.leave_row_out = true;
    return c;
  }
  // The table's established warning for a damaged value of this column, on the table's own
  // log, in place of the common report.
  constexpr ColumnSpec warns_as(const char* text) const {
    ColumnSpec c = *this;
    c.warning = text;
    return c;
  }
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using type = T;
};

template <auto Member, class Codec = PlainColumn<typename MemberOf<decltype(Member)>::type>>
constexpr ColumnSpec<Member, Codec> col(std::string_view name) {
  return {name};
}

template <class Row, auto Member, class Codec>
void bind_member(Statement& st, int i, const Row& row) {
  Codec::bind(st, i, row.*Member);
}
template <class Row, auto Member, class Codec>
ColumnRead read_member(const Statement& st, int i, Row& row) {
  return Codec::read(st, i, row.*Member);
}

template <class Row, std::size_t N>
struct Table {
  std::string_view name;
  std::array<Column<Row>, N> columns;
};

// The table `name` with these columns, in their stored order; the first is the row's key.
// A column may fill a member of a base of Row.
template <class Row, auto... Members, class... Codecs>
constexpr Table<Row, sizeof...(Members)> table(std::string_view name, ColumnSpec<Members, Codecs>... specs) {
  return {name, {Column<Row>{specs.name, &bind_member<Row, Members, Codecs>, &read_member<Row, Members, Codecs>,
                             specs.leave_row_out, specs.warning, specs.kept_on_update}...}};
}

namespace table_text {

constexpr std::size_t digits(std::size_t n) { return n < 10 ? 1 : 1 + digits(n / 10); }

// Writes (or, with a null `out`, only measures) one of the texts below.
template <class T>
constexpr std::size_t write(const T& t, char* out, int form) {
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    if (out)
      for (char c : s) out[at++] = c;
    else
      at += s.size();
  };
  auto number = [&](std::size_t n) {
    char buf[20] = {};
    std::size_t len = digits(n);
    for (std::size_t k = len; k-- > 0; n /= 10) buf[k] = static_cast<char>('0' + n % 10);
    put(std::string_view(buf, len));
  };
  auto names = [&](std::size_t from) {
    for (std::size_t i = from; i < t.columns.size(); ++i) {
      if (i > from) put(", ");
      put(t.columns[i].name);
    }
  };
  switch (form) {
    case 0:  // the column list
      names(0);
      break;
    case 1:  // INSERT INTO t (a, b) VALUES (?1, ?2)
    case 3:  // INSERT OR REPLACE INTO t (a, b) VALUES (?1, ?2)
      put(form == 1 ? "INSERT INTO " : "INSERT OR REPLACE INTO ");
      put(t.name);
      put(" (");
      names(0);
      put(") VALUES (");
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (i) put(", ");
        put("?");
        number(i + 1);
      }
      put(")");
      break;
    case 2: {  // b = excluded.b, ... : every column but the key and those kept on update
      bool first = true;
      for (std::size_t i = 1; i < t.columns.size(); ++i) {
        if (t.columns[i].kept_on_update) continue;
        if (!first) put(", ");
        first = false;
        put(t.columns[i].name);
        put(" = excluded.");
        put(t.columns[i].name);
      }
      break;
    }
  }
  return at;
}

template <const auto& T, int Form>
consteval auto fragment() {
  constexpr std::size_t n = write(T, nullptr, Form);
  char text[n + 1] = {};
  write(T, text, Form);
  return SqlFragment<n + 1>(text);
}

}  // namespace table_text

// The statement texts of a declared table, for sql_join.
template <const auto& T>
struct TableSql {
  static constexpr auto columns = table_text::fragment<T, 0>();
  static constexpr auto insert = table_text::fragment<T, 1>();
  static constexpr auto update_set = table_text::fragment<T, 2>();
  // For rows that nothing refers to: a replace deletes the old row first.
  static constexpr auto replace = table_text::fragment<T, 3>();
};

// Binds every column of the row, as ?1 .. ?N in the table's order.
template <class Row, std::size_t N>
void bind_row(Statement& st, const Table<Row, N>& t, const Row& row) {
  for (std::size_t i = 0; i < N; ++i) t.columns[i].bind(st, static_cast<int>(i + 1), row);
}

// A stored value that did not convert into its field.
struct DamagedValue {
  std::string_view column;
  Error error;
  bool row_left_out;
  const char* warning;
};

// What reading a row found; `left_out` when a damaged value costs the row.
struct RowDamage {
  std::vector<DamagedValue> values;
  bool left_out = false;
};

// Warns of each damaged value with the table, the row's key (column 0 as stored) and the
// column; a column's own warning goes to `table_log`, the others to the damaged-value log.
void report_damage(const daemon::Log& table_log, std::string_view table, const Statement& st,
                   const RowDamage& damage);

// The same report of one value that a table found damaged while interpreting a row it read as
// stored (column by column, with the key as stored).
void report_damaged_value(std::string_view table, std::string_view key, std::string_view column, const Error& error,
                          bool row_left_out);

// Reads columns 0 .. N-1 of the current row (the table's column list, in order) into `row`.
// A column of the wrong storage type is the error; damaged values are collected, up to the
// first that leaves the row out (the rest of a row that is not kept does not matter).
template <class Row, std::size_t N>
Result<void> read_row(const Statement& st, const Table<Row, N>& t, Row& row, RowDamage& damage) {
  for (std::size_t i = 0; i < N; ++i) {
    const Column<Row>& c = t.columns[i];
    auto r = c.read(st, static_cast<int>(i), row);
    if (r) continue;
    if (!r.error().damaged) return std::unexpected(std::move(r.error().error));
    damage.values.push_back(DamagedValue{c.name, std::move(r.error().error), c.leave_row_out, c.warning});
    if (c.leave_row_out) {
      damage.left_out = true;
      break;
    }
  }
  return {};
}

// The row under the statement, its damage reported: none when a damaged value left it out.
template <class Row, std::size_t N>
Result<std::optional<Row>> read_reported_row(const Statement& st, const Table<Row, N>& t,
                                             const daemon::Log& table_log) {
  Row row;
  RowDamage damage;
  if (auto r = read_row(st, t, row, damage); !r) return std::unexpected(std::move(r.error()));
  if (!damage.values.empty()) report_damage(table_log, t.name, st, damage);
  if (damage.left_out) return std::optional<Row>();
  return std::optional<Row>(std::move(row));
}

// The row under the statement for readers that act on errors: a damaged value is the error,
// under the table's and the column's names.
template <class Row, std::size_t N>
Result<Row> read_strict_row(const Statement& st, const Table<Row, N>& t) {
  Row row;
  RowDamage damage;
  if (auto r = read_row(st, t, row, damage); !r) return std::unexpected(std::move(r.error()));
  if (!damage.values.empty()) {
    const DamagedValue& v = damage.values.front();
    return std::unexpected(Error(v.error).context(fmt::format("damaged {} of {}", v.column, t.name)));
  }
  return row;
}

}  // namespace wendro::db
