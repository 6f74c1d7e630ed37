#pragma once
// Reading result rows: a row into a struct, one destination per column in column order, each
// read with the strict type its destination names (the first column that does not fit is the
// error); and queries that read every row, or the first, with a row reader.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

// Where a column goes; nullptr-free. A bool reads an integer column (non-zero is true); an
// optional 32-bit integer refuses a stored value outside the signed 32-bit range.
using ColumnOut = std::variant<std::string*, std::optional<std::string>*, std::int64_t*,
                               std::optional<std::int64_t>*, std::optional<std::int32_t>*, bool*>;

// Reads columns 0.. of the current row into `outs`, in order.
Result<void> read_columns(const Statement& st, std::initializer_list<ColumnOut> outs);

// Reads columns 0.. of the current row into the named members of a new Row, in order.
template <class Row, class... M>
Result<Row> read_row_members(const Statement& st, M Row::*... members) {
  Row row;
  if (auto r = read_columns(st, {&(row.*members)...}); !r) return std::unexpected(std::move(r.error()));
  return row;
}

// Column 0 as text: the row reader of queries that select one text column.
inline Result<std::string> first_text(const Statement& st) { return st.text(0); }

// Rows of two text columns.
using TextPair = std::pair<std::string, std::string>;
inline Result<TextPair> read_text_pair(const Statement& st) {
  return read_row_members<TextPair>(st, &TextPair::first, &TextPair::second);
}

// What the failures of a query are put under; a missing context passes them on as they are.
struct QueryContexts {
  const char* prepare = nullptr;
  const char* first_step = nullptr;  // the step to the first row, or to the end of no rows
  const char* rows = nullptr;        // the later steps and the reading of every row
  static QueryContexts all(const char* context) { return {context, context, context}; }
};

// What a row reader reads: `read` returns a Result of it.
template <class Read>
using RowOf = typename std::invoke_result_t<Read&, const Statement&>::value_type;

// Steps the statement to its end, reading each row with `read`; the first step or row that
// fails is the error, under its context.
template <class Read>
Result<std::vector<RowOf<Read>>> read_all_rows(Statement& st, Read read, const QueryContexts& contexts = {}) {
  std::vector<RowOf<Read>> out;
  for (bool first = true;; first = false) {
    auto more = st.step();
    if (!more) return fail_under(more, first ? contexts.first_step : contexts.rows);
    if (!*more) break;
    auto row = read(st);
    if (!row) return fail_under(row, contexts.rows);
    out.push_back(std::move(*row));
  }
  return out;
}

// Every row of a query on the slot's connection, held for the query alone; `bind` binds the
// parameters.
template <class Bind, class Read>
Result<std::vector<RowOf<Read>>> query_rows(LockSlot& slot, Sql sql, const QueryContexts& contexts, Bind bind,
                                            Read read, std::source_location caller = std::source_location::current()) {
  auto guard = lock_db(slot, caller);
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(sql);
  if (!st) return fail_under(st, contexts.prepare);
  bind(*st);
  return read_all_rows(*st, read, contexts);
}

// The first row of a query keyed by ?1 on a held connection, none without one; every failure
// under `context` when one is given.
template <class Read>
Result<std::optional<RowOf<Read>>> select_first_row(Connection& c, Sql sql, std::string_view key, const char* context,
                                                    Read read) {
  auto st = c.prepare(sql);
  if (!st) return fail_under(st, context);
  auto more = st->bind(1, key).step();
  if (!more) return fail_under(more, context);
  if (!*more) return std::optional<RowOf<Read>>();
  auto row = read(*st);
  if (!row) return fail_under(row, context);
  return std::optional<RowOf<Read>>(std::move(*row));
}

// The same on the slot's connection, held for the query alone.
template <class Read>
Result<std::optional<RowOf<Read>>> query_first_row(LockSlot& slot, Sql sql, std::string_view key, const char* context,
                                                   Read read,
                                                   std::source_location caller = std::source_location::current()) {
  auto guard = lock_db(slot, caller);
  if (!guard) return pass_error(guard);
  return select_first_row(guard->conn(), sql, key, context, read);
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
  return select_rows_with<Row>(c, sql, no_params, members...);
}

}  // namespace wendro::db
