#include "daemon/db/general/notifications.hpp"
#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

Result<void> save_notification(Database& db, const NotificationRecord& n) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto insert = c.prepare(
      "INSERT OR REPLACE INTO notifications (id, created_at_ms, kind, session_id, node_id, title, body, project_id,"
      " level, resolved_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return pass_error(insert);
  insert->bind(1, n.id).bind(2, n.created_at_ms).bind(3, n.kind).bind(4, n.session_id).bind(5, n.node_id);
  insert->bind(6, n.title).bind(7, n.body).bind(8, n.project_id).bind(9, n.level).bind(10, n.resolved_at_ms);
  if (auto r = insert->run(); !r) return r;
  auto by_age = c.prepare("DELETE FROM notifications WHERE created_at_ms < ?1");
  if (!by_age) return pass_error(by_age);
  if (auto r = by_age->bind(1, n.created_at_ms - kNotificationMaxAgeMs).run(); !r) return r;
  auto by_count = c.prepare(
      "DELETE FROM notifications WHERE id NOT IN (SELECT id FROM notifications ORDER BY created_at_ms DESC LIMIT ?1)");
  if (!by_count) return pass_error(by_count);
  return by_count->bind(1, kNotificationMaxCount).run();
}

Result<std::vector<NotificationRecord>> load_notifications_since(Database& db, std::int64_t cursor_ms) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT id, created_at_ms, kind, session_id, node_id, title, body, project_id, level, resolved_at_ms"
      " FROM notifications WHERE created_at_ms > ?1 ORDER BY created_at_ms ASC LIMIT ?2");
  if (!st) return pass_error(st);
  st->bind(1, cursor_ms).bind(2, kNotificationMaxCount);
  std::vector<NotificationRecord> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    NotificationRecord n;
    auto id = st->text(0), kind = st->text(2), title = st->text(5), body = st->text(6);
    auto created = st->integer(1);
    auto session = st->opt_text(3), node = st->opt_text(4), project = st->opt_text(7), level = st->opt_text(8);
    auto resolved = st->opt_integer(9);
    for (auto* r : {&id, &kind, &title, &body}) if (!*r) return pass_error(*r);
    if (!created) return pass_error(created);
    for (auto* r : {&session, &node, &project, &level}) if (!*r) return pass_error(*r);
    if (!resolved) return pass_error(resolved);
    n.id = std::move(*id);
    n.created_at_ms = *created;
    n.kind = std::move(*kind);
    n.session_id = std::move(*session);
    n.node_id = std::move(*node);
    n.title = std::move(*title);
    n.body = std::move(*body);
    n.project_id = std::move(*project);
    n.level = std::move(*level);
    n.resolved_at_ms = *resolved;
    out.push_back(std::move(n));
  }
  return out;
}

Result<void> resolve_attention_notifications(Database& db, std::string_view session_id, std::int64_t resolved_ms) {
  return run_locked(db.writer(),
                    "UPDATE notifications SET resolved_at_ms = ?2 WHERE kind = 'attention' AND session_id = ?1"
                    " AND resolved_at_ms IS NULL",
                    nullptr, [&](Statement& s) { s.bind(1, session_id).bind(2, resolved_ms); });
}

}  // namespace wendro::db
