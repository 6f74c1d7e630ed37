#pragma once
// Reading a result row into a struct: one destination per column, in column order, each
// read with the strict type its destination names. The first column that does not fit is
// the error.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/db/sql.hpp"

namespace wendro::db {

// Where a column goes; nullptr-free. A bool reads an integer column (non-zero is true).
using ColumnOut = std::variant<std::string*, std::optional<std::string>*, std::int64_t*,
                               std::optional<std::int64_t>*, bool*>;

// Reads columns 0.. of the current row into `outs`, in order.
Result<void> read_columns(const Statement& st, std::initializer_list<ColumnOut> outs);

// Steps the statement to its end, reading each row with `read`; the first step or row that
// fails is the error.
template <class Read>
auto read_all_rows(Statement& st, Read read) -> Result<std::vector<typename decltype(read(st))::value_type>> {
  std::vector<typename decltype(read(st))::value_type> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto row = read(st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

// Reads columns 0.. of the current row into the named members of a new Row, in order.
template <class Row, class... M>
Result<Row> read_row_members(const Statement& st, M Row::*... members) {
  Row row;
  if (auto r = read_columns(st, {&(row.*members)...}); !r) return std::unexpected(std::move(r.error()));
  return row;
}

// Every row of a query on a held connection, read with read_row_members; `bind` binds the
// parameters first. The first failing prepare, step or column is the error, as it is.
template <class Row, class Bind, class... M>
Result<std::vector<Row>> select_rows_with(Connection& c, Sql sql, Bind bind, M Row::*... members) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return read_all_rows(*st, [&](const Statement& s) { return read_row_members<Row>(s, members...); });
}
template <class Row, class... M>
Result<std::vector<Row>> select_rows(Connection& c, Sql sql, M Row::*... members) {
  return select_rows_with<Row>(c, sql, [](Statement&) {}, members...);
}

}  // namespace wendro::db
