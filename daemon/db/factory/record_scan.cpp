#include "daemon/db/factory/record_scan.hpp"

#include "daemon/db/engine/statements.hpp"

namespace wendro::db {
namespace {

std::string_view column_view(const Statement& st, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), i))) : std::string_view();
}

template <class Visit>
Result<void> scan(Database& db, Sql sql, const char* what, Visit visit) {
  auto guard = lock_db(db.reader());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(sql);
  if (!st) return fail_with(st, what);
  while (true) {
    auto row = st->step();
    if (!row) return fail_with(row, what);
    if (!*row) return {};
    if (auto r = visit(*st); !r) return r;
  }
}

}  // namespace

Result<void> visit_factory_card_texts(Database& db, const RecordTextVisitor& visit) {
  return scan(db, "SELECT id, record FROM factory_cards", "failed to load factory cards",
              [&](const Statement& st) { return visit(column_view(st, 0), column_view(st, 1)); });
}

Result<void> visit_factory_project_texts(Database& db, const RecordTextVisitor& visit) {
  return scan(db, "SELECT id, record FROM factory_projects", "failed to load factory projects",
              [&](const Statement& st) { return visit(column_view(st, 0), column_view(st, 1)); });
}

Result<void> visit_factory_item_texts(Database& db, const RunTextVisitor& visit) {
  return scan(db, "SELECT id, record, internal FROM factory_items", "failed to load factory items",
              [&](const Statement& st) { return visit(column_view(st, 0), column_view(st, 1), column_view(st, 2)); });
}

}  // namespace wendro::db
