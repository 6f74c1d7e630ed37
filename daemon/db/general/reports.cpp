/*
 * Stores reports in the reports table and answers queries about them. A ReportFilter becomes a
 * WHERE fragment with its parameters through report_filter_clause, and bind_params attaches those
 * in order. Pruning and marking as read both select the ids first, change the rows one by one in
 * the same transaction, and hand the ids back. Reads go through the writer connection and its
 * lock, just as writes do.
 */
#include "daemon/db/general/reports.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/report_table.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

namespace {

// The columns read_report_row reads, in its order.
constexpr auto kColumns = ReportSql::columns;

// Placeholders count from 1, so params[0] becomes ?1. The visit picks the bind overload for the
// type each parameter holds.
void bind_params(Statement& st, const std::vector<SqlParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    int n = static_cast<int>(i + 1);
    std::visit([&](const auto& v) { st.bind(n, v); }, params[i]);
  }
}

// Runs `sql` once per id with the id as ?1.
Result<void> for_each_id(Connection& c, Sql sql, const std::vector<std::string>& ids) {
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  for (const auto& id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st->reset();
    if (auto r = st->bind(1, id).run(); !r) return r;
  }
  return {};
}

// Returns the canonical spellings and leaves out ids for which canonical_uuid gives an empty
// string. The callers have changed those rows as well, so the list can be shorter than the number
// of rows changed.
std::vector<std::string> uuids_only(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (std::string c = canonical_uuid(id); !c.empty()) out.push_back(std::move(c));
  return out;
}

}  // namespace

Result<std::optional<ReportRow>> load_report(Database& db, std::string_view id) {
  return query_first_row(db.writer(), sql_join<"SELECT ", kColumns, " FROM reports WHERE id = ?1">, id,
                         "failed to load report", read_report_row);
}

Result<void> save_report(Database& db, const ReportRow& r) {
  if (!r.attachments.is_array()) return fail("invalid type: expected a sequence");
  // A replace: nothing refers to a report's row.
  return run_locked(db.writer(), sql_join<ReportSql::replace>, "failed to save report",
                    [&](Statement& s) { bind_row(s, kReportTable, r); });
}

Result<std::vector<ReportRow>> load_reports(Database& db, const ReportFilter& filter,
                                            const std::optional<std::int64_t>& before_ms, std::uint32_t limit) {
  FilterClause clause = report_filter_clause(filter, before_ms);
  // The limit goes in last so that its placeholder number equals the parameter count: after two
  // filter parameters it is ?3.
  clause.params.emplace_back(static_cast<std::int64_t>(limit));
  // The clause holds only fixed fragments and numbered placeholders. Newest first, also among
  // reports posted within the same millisecond (the later row first).
  std::string sql = fmt::format("SELECT {} FROM reports WHERE {} ORDER BY created_at_ms DESC, rowid DESC LIMIT ?{}",
                                kColumns.view(), clause.where, clause.params.size());
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_assembled(sql);
  if (!st) return fail_with(st, "failed to list reports");
  bind_params(*st, clause.params);
  return read_all_rows(*st, read_report_row, QueryContexts::all("failed to list reports"));
}

Result<bool> delete_report(Database& db, std::string_view id) {
  // An id without a row is no error: zero rows changed gives false.
  auto n = run_locked_counting(db.writer(), "DELETE FROM reports WHERE id = ?1", "failed to delete report",
                               [&](Statement& s) { s.bind(1, id); });
  if (!n) return pass_error(n);
  return *n > 0;
}

Result<std::vector<std::string>> prune_reports(Database& db, std::int64_t cutoff_ms, std::uint32_t keep_per_task) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  // Reports of a task can go by age or by count, reports without a task only by age. Pinned ones
  // are neither selected nor counted among the newest. With keep_per_task 2, a cutoff of 15 and
  // unpinned reports of one task at 10, 20, 30, 40 and 50, the newest two (50 and 40) stay; 10
  // goes on both grounds, 20 and 30 by count although they are newer than the cutoff.
  auto st = c.prepare(
      "SELECT id FROM reports r WHERE pinned = 0 AND (created_at_ms < ?1 OR (task_id IS NOT NULL AND id NOT IN"
      " (SELECT id FROM reports WHERE task_id = r.task_id AND pinned = 0 ORDER BY created_at_ms DESC LIMIT ?2)))");
  if (!st) return pass_error(st);
  st->bind(1, cutoff_ms).bind(2, static_cast<std::int64_t>(keep_per_task));
  auto ids = read_all_rows(*st, first_text);
  if (!ids) return pass_error(ids);
  if (auto r = for_each_id(c, "DELETE FROM reports WHERE id = ?1", *ids); !r) return pass_error(r);
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit report prune");
  return uuids_only(*ids);
}

Result<std::vector<std::string>> load_report_tags(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // json_each yields one row per element of a report's tags, and DISTINCT folds the tags that
  // several reports share.
  auto st = guard->conn().prepare(
      "SELECT DISTINCT json_each.value FROM reports, json_each(reports.tags) ORDER BY json_each.value");
  if (!st) return pass_error(st);
  auto tags = read_all_rows(*st, first_text);
  if (!tags) return fail_with(tags, "failed to list report tags");
  return tags;
}

Result<std::vector<std::string>> set_reports_read(Database& db, const ReportFilter& filter) {
  FilterClause clause = report_filter_clause(filter, std::nullopt);
  // Reports already read stay out of the selection, so the returned ids name only those this call
  // changed. The clause's text must be a condition that can take a further AND.
  std::string sql = "SELECT id FROM reports WHERE " + clause.where + " AND read = 0";
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  auto st = c.prepare_assembled(sql);
  if (!st) return pass_error(st);
  bind_params(*st, clause.params);
  auto ids = read_all_rows(*st, first_text);
  if (!ids) return pass_error(ids);
  if (auto r = for_each_id(c, "UPDATE reports SET read = 1 WHERE id = ?1", *ids); !r) return pass_error(r);
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to mark reports read");
  return uuids_only(*ids);
}

Result<std::uint32_t> count_unread_reports(Database& db, const ReportFilter& scope) {
  // A fresh filter takes over the account fields alone, so other conditions in the scope cannot
  // narrow the count.
  ReportFilter unread;
  unread.account = scope.account;
  unread.unrecorded_account = scope.unrecorded_account;
  unread.unread_only = true;
  FilterClause clause = report_filter_clause(unread, std::nullopt);
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_assembled("SELECT COUNT(*) FROM reports WHERE " + clause.where);
  if (!st) return pass_error(st);
  bind_params(*st, clause.params);
  // COUNT(*) without grouping gives exactly one row even when nothing matches, so only a failed
  // step needs handling.
  auto row = st->step();
  if (!row) return pass_error(row);
  auto n = st->integer(0);
  if (!n) return pass_error(n);
  return static_cast<std::uint32_t>(*n);
}

}  // namespace wendro::db
