#include "daemon/db/general/report_deliveries.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"

#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

namespace {

// The columns read_report_delivery_row reads, in its order.
constexpr SqlFragment kDeliveryColumns =
    "report_id, agent_id, report_node_id, state, title, text, due_at, attempts, created_at";

std::string_view state_text(ReportDeliveryState s) { return rec::enum_name(s); }

template <class Bind>
Result<std::vector<ReportDeliveryRow>> select_deliveries(Database& db, Sql sql, Bind bind) {
  return query_rows(db.writer(), sql, {}, bind, read_report_delivery_row);
}

}  // namespace

Result<void> store_pending_delivery(Database& db, const ReportDeliveryRow& d) {
  auto n = run_locked_counting(
      db.writer(),
      "INSERT INTO report_deliveries (report_id, agent_id, report_node_id, state, title, text, due_at, attempts,"
      " created_at) VALUES (?1, ?2, ?3, 'pending', ?4, ?5, ?6, 0, ?7) ON CONFLICT(report_id, agent_id) DO UPDATE SET"
      " title = excluded.title, text = excluded.text, due_at = excluded.due_at"
      " WHERE report_deliveries.state = 'pending'",
      nullptr, [&](Statement& s) {
        s.bind(1, d.report_id).bind(2, d.agent_id).bind(3, d.report_node_id).bind(4, d.title).bind(5, d.text);
        s.bind(6, d.due_at.unix_ms()).bind(7, d.created_at.unix_ms());
      });
  if (!n) return fail_with(n, "failed to store a report delivery");
  return {};
}

Result<void> reschedule_delivery(Database& db, std::string_view report_id, std::string_view agent_id,
                                 std::int64_t due_ms) {
  auto n = run_locked_counting(db.writer(),
                               "UPDATE report_deliveries SET attempts = attempts + 1, due_at = ?1 WHERE report_id = ?2"
                               " AND agent_id = ?3 AND state = 'pending'",
                               nullptr, [&](Statement& s) { s.bind(1, due_ms).bind(2, report_id).bind(3, agent_id); });
  if (!n) return pass_error(n);
  return {};
}

Result<std::pair<ReportDeliveryState, bool>> queue_report_delivery(Database& db, const ReportDeliveryRow& d,
                                                             std::uint64_t cap) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  {
    auto st = c.prepare("SELECT state FROM report_deliveries WHERE report_id = ?1 AND agent_id = ?2");
    if (!st) return pass_error(st);
    auto row = st->bind(1, d.report_id).bind(2, d.agent_id).step();
    if (!row) return pass_error(row);
    if (*row) {
      auto text = st->text(0);
      if (!text) return pass_error(text);
      auto state = rec::enum_from_name<ReportDeliveryState>(*text);
      if (!state) return fail("invalid report delivery state " + *text);
      if (*state != ReportDeliveryState::Pending) return std::pair{*state, false};
    }
  }
  std::int64_t queued = 0;
  {
    auto st = c.prepare("SELECT COUNT(*) FROM report_deliveries WHERE agent_id = ?1 AND state = 'queued'");
    if (!st) return pass_error(st);
    auto row = st->bind(1, d.agent_id).step();
    if (!row) return pass_error(row);
    auto n = st->integer(0);
    if (!n) return pass_error(n);
    queued = *n;
  }
  ReportDeliveryState state = static_cast<std::uint64_t>(queued) >= cap ? ReportDeliveryState::Skipped : ReportDeliveryState::Queued;
  auto st = c.prepare(
      "INSERT INTO report_deliveries (report_id, agent_id, report_node_id, state, title, text, due_at, attempts,"
      " created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?7) ON CONFLICT(report_id, agent_id) DO UPDATE SET"
      " state = excluded.state, title = excluded.title, text = excluded.text");
  if (!st) return pass_error(st);
  st->bind(1, d.report_id).bind(2, d.agent_id).bind(3, d.report_node_id).bind(4, state_text(state));
  st->bind(5, d.title).bind(6, d.text).bind(7, utc_now_ms());
  if (auto r = st->run(); !r) return pass_error(r);
  if (auto r = tx.commit(); !r) return pass_error(r);
  return std::pair{state, true};
}

Result<bool> set_delivery_state(Database& db, std::string_view report_id, std::string_view agent_id,
                                const std::vector<ReportDeliveryState>& from, ReportDeliveryState to) {
  if (from.empty()) return false;
  // The allowed states are bound like every other value; only their placeholders are listed.
  std::string placeholders;
  for (std::size_t i = 0; i < from.size(); ++i) placeholders += fmt::format("{}?{}", i ? ", " : "", i + 4);
  std::string sql = "UPDATE report_deliveries SET state = ?1 WHERE report_id = ?2 AND agent_id = ?3 AND state IN (" +
                    placeholders + ")";
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_assembled(sql);
  if (!st) return pass_error(st);
  st->bind(1, state_text(to)).bind(2, report_id).bind(3, agent_id);
  for (std::size_t i = 0; i < from.size(); ++i) st->bind(static_cast<int>(i + 4), state_text(from[i]));
  if (auto r = st->run(); !r) return pass_error(r);
  return guard->conn().changes() > 0;
}

Result<std::int64_t> set_delivery_states(Database& db, std::string_view agent_id, const std::vector<std::string>& report_ids,
                                         ReportDeliveryState from, ReportDeliveryState to) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  std::int64_t changed = 0;
  for (const auto& report_id : report_ids) {
    auto st = c.prepare("UPDATE report_deliveries SET state = ?1 WHERE report_id = ?2 AND agent_id = ?3 AND state = ?4");
    if (!st) return pass_error(st);
    st->bind(1, state_text(to)).bind(2, report_id).bind(3, agent_id).bind(4, state_text(from));
    if (auto r = st->run(); !r) return pass_error(r);
    changed += c.changes();
  }
  if (auto r = tx.commit(); !r) return pass_error(r);
  return changed;
}

Result<std::int64_t> drop_agent_deliveries(Database& db, std::string_view agent_id) {
  return run_locked_counting(db.writer(),
                             "UPDATE report_deliveries SET state = 'dropped' WHERE agent_id = ?1"
                             " AND state IN ('queued', 'pending')",
                             nullptr, [&](Statement& s) { s.bind(1, agent_id); });
}

Result<std::int64_t> prune_report_deliveries(Database& db, std::int64_t before_ms) {
  return run_locked_counting(db.writer(), "DELETE FROM report_deliveries WHERE created_at < ?1", nullptr,
                             [&](Statement& s) { s.bind(1, before_ms); });
}

Result<std::vector<ReportDeliveryRow>> deliveries_for_report(Database& db, std::string_view report_id) {
  return select_deliveries(db,
                           sql_join<"SELECT ", kDeliveryColumns,
                                    " FROM report_deliveries WHERE report_id = ?1 ORDER BY created_at, report_id">,
                           [&](Statement& s) { s.bind(1, report_id); });
}

Result<std::vector<ReportDeliveryRow>> queued_deliveries_for_agent(Database& db, std::string_view agent_id) {
  return select_deliveries(
      db,
      sql_join<"SELECT ", kDeliveryColumns,
               " FROM report_deliveries WHERE agent_id = ?1 AND state = 'queued' ORDER BY created_at, report_id">,
      [&](Statement& s) { s.bind(1, agent_id); });
}

Result<std::vector<ReportDeliveryRow>> due_pending_deliveries(Database& db, std::int64_t now_ms) {
  return select_deliveries(
      db,
      sql_join<"SELECT ", kDeliveryColumns,
               " FROM report_deliveries WHERE state = 'pending' AND due_at <= ?1 ORDER BY created_at, report_id">,
      [&](Statement& s) { s.bind(1, now_ms); });
}

Result<std::vector<std::string>> agents_with_queued_deliveries(Database& db) {
  return query_rows(db.writer(), "SELECT DISTINCT agent_id FROM report_deliveries WHERE state = 'queued'", {},
                    no_params, read_queued_agent_row);
}

Result<std::map<std::string, std::vector<std::string>>> report_recipients(Database& db,
                                                                          const std::vector<std::string>& report_ids) {
  std::map<std::string, std::vector<std::string>> out;
  if (report_ids.empty()) return out;
  std::string placeholders;
  for (std::size_t i = 0; i < report_ids.size(); ++i) placeholders += fmt::format("{}?{}", i ? ", " : "", i + 1);
  std::string sql =
      "SELECT report_id, agent_id FROM report_deliveries WHERE state IN ('sent', 'queued', 'delivered')"
      " AND report_id IN (" + placeholders + ") ORDER BY created_at";
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_assembled(sql);
  if (!st) return pass_error(st);
  for (std::size_t i = 0; i < report_ids.size(); ++i) st->bind(static_cast<int>(i + 1), report_ids[i]);
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto report = st->text(0), agent = st->text(1);
    if (!report) return pass_error(report);
    if (!agent) return pass_error(agent);
    auto r = parse_delivery_uuid(*report, "report id");
    if (!r) return pass_error(r);
    auto a = parse_delivery_uuid(*agent, "agent id");
    if (!a) return pass_error(a);
    out[*r].push_back(std::move(*a));
  }
  return out;
}

}  // namespace wendro::db
