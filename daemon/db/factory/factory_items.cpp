/*
 * Stores factory items and holdouts, and reads items back by id, project, account or agent. An
 * item is a JSON record plus a second text, `internal`, which travels beside it unparsed. The
 * loads that return `FactoryItemRow` pass through `items_where`, which locks a slot, prepares and
 * binds, and then `read_items`, which parses and checks the records. Saves write the whole JSON
 * and copy a few of its members into columns that the queries filter and sort on.
 */
#include "daemon/db/factory/factory_items.hpp"

#include <algorithm>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_checks.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/factory/item.hpp"
#include "util/text/case_map.hpp"

namespace wendro::db {

namespace {

// Reads all rows first, then parses them in row order.
Result<std::vector<FactoryItemRow>> read_items(Statement& st) {
  auto raw = read_all_rows(st, read_text_pair);
  if (!raw) return pass_error(raw);
  std::vector<FactoryItemRow> out;
  // One record that does not parse, or does not fit `FactoryItem`, fails the whole read, so
  // callers get either all the rows or an error.
  for (auto& [record, internal] : *raw) {
    auto v = parse_record(record, "invalid factory item JSON");
    if (!v) return pass_error(v);
    if (auto ok = check_record_value<FactoryItem>(*v, "invalid factory item JSON"); !ok) return pass_error(ok);
    out.emplace_back(std::move(*v), std::move(internal));
  }
  return out;
}

template <class Bind>
Result<std::vector<FactoryItemRow>> items_where(LockSlot& slot, Sql sql, Bind bind) {
  auto guard = lock_db(slot);
  if (!guard) return pass_error(guard);
  // The statement is declared after the guard and so destroyed before it, which keeps the slot
  // locked for as long as the statement exists.
  auto st = guard->conn().prepare(sql);
  if (!st) return pass_error(st);
  bind(*st);
  return read_items(*st);
}

}  // namespace

Result<std::optional<FactoryItemRow>> load_factory_item(Database& db, std::string_view id) {
  auto rows = items_where(db.writer(), "SELECT record, internal FROM factory_items WHERE id = ?1",
                          [&](Statement& s) { s.bind(1, id); });
  if (!rows) return pass_error(rows);
  // An unknown id is a success with an empty optional, not an error.
  if (rows->empty()) return std::optional<FactoryItemRow>();
  return std::optional<FactoryItemRow>(std::move(rows->front()));
}

Result<std::vector<FactoryItemRow>> load_project_factory_items(Database& db, std::string_view project_id) {
  return items_where(db.reader(),
                     "SELECT record, internal FROM factory_items WHERE project_id = ?1 ORDER BY created_at DESC",
                     [&](Statement& s) { s.bind(1, project_id); });
}

Result<std::vector<FactoryItemRow>> load_account_factory_items(Database& db, std::string_view account_id) {
  return items_where(db.reader(),
                     "SELECT record, internal FROM factory_items WHERE account_id = ?1 ORDER BY created_at DESC",
                     [&](Statement& s) { s.bind(1, account_id); });
}

Result<std::vector<FactoryItemRow>> load_all_factory_items(Database& db) {
  return items_where(db.reader(), "SELECT record, internal FROM factory_items WHERE 1 = 1 ORDER BY created_at DESC",
                     no_params);
}

Result<std::vector<std::pair<std::string, std::string>>> load_all_factory_item_texts(Database& db) {
  // The pairs come back as stored, so a malformed record does not fail this load as it would
  // `load_all_factory_items`.
  return query_rows(db.reader(), "SELECT record, internal FROM factory_items ORDER BY created_at DESC", {}, [](Statement&) {},
                    read_text_pair);
}

Result<std::vector<FactoryItemRow>> load_agent_factory_items(Database& db, std::string_view agent_id) {
  // The agent is matched inside the JSON of both texts, as the item's own agent or its reviewer.
  // `json_extract` raises an error on text that is not JSON, so `internal` has to hold JSON too.
  return items_where(db.writer(),
                     "SELECT record, internal FROM factory_items WHERE json_extract(record, '$.agent_id') = ?1"
                     " OR json_extract(internal, '$.review_agent_id') = ?1",
                     [&](Statement& s) { s.bind(1, agent_id); });
}

Result<void> save_factory_item(Database& db, const json::Value& item, std::string_view internal) {
  if (auto ok = check_record_value<FactoryItem>(item, "failed to serialize factory item"); !ok) return ok;
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  std::string id = canonical_uuid(text_member(item, "id")), project = canonical_uuid(text_member(item, "project_id")),
              card = canonical_uuid(text_member(item, "card_id")), account = canonical_uuid(text_member(item, "account_id"));
  auto created = parse_time(text_member(item, "created_at")), updated = parse_time(text_member(item, "updated_at"));
  // The account may be absent; the other ids and both times are required, since they fill key
  // columns.
  if (id.empty() || project.empty() || card.empty() || !created || !updated)
    return fail_with(Error("the item lacks its ids or times"), "failed to serialize factory item");
  // On a known id only `record`, `internal` and `updated_at` change. The project, card, account
  // and creation columns keep the values of the first insert, and the loads go on filtering and
  // sorting by those. The times are not compared: the last save wins.
  auto st = guard->conn().prepare(
      "INSERT INTO factory_items (id, project_id, card_id, account_id, record, internal, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET record = excluded.record,"
      " internal = excluded.internal, updated_at = excluded.updated_at");
  if (!st) return fail_with(st, "failed to save factory item");
  st->bind(1, id).bind(2, project).bind(3, card);
  // In SQL a NULL equals nothing, so an item without an account is left out by
  // `load_account_factory_items` and still found by its project.
  if (account.empty()) st->bind_null(4);
  else st->bind(4, account);
  st->bind(5, json::to_compact(item)).bind(6, internal).bind(7, format_time_offset(*created));
  st->bind(8, format_time_offset(*updated));
  if (auto r = st->run(); !r) return fail_with(r, "failed to save factory item");
  return {};
}

Result<std::vector<json::Value>> load_factory_holdouts(Database& db, std::string_view project_id) {
  auto holdouts = query_records(db.writer(), "SELECT record FROM factory_holdouts WHERE project_id = ?1",
                                "invalid holdout JSON", [&](Statement& s) { s.bind(1, project_id); });
  if (!holdouts) return holdouts;
  std::vector<json::Value> out = std::move(*holdouts);
  // By the names lower-cased with the full Unicode mapping, compared byte by byte; each name is
  // mapped once.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::unicode_lower(text_member(out[i], "name")), i);
  // Only the mapped name is compared, and the stable sort leaves equal names in row order: Beta,
  // alpha, Alpha at 0, 1, 2 sort to 1, 2, 0, which gives alpha, Alpha, Beta.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json::Value> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  out = std::move(sorted);
  return out;
}

Result<void> save_factory_holdout(Database& db, const json::Value& holdout) {
  std::string id = canonical_uuid(text_member(holdout, "id")), project = canonical_uuid(text_member(holdout, "project_id"));
  auto updated = parse_time(text_member(holdout, "updated_at"));
  if (id.empty() || project.empty() || !updated)
    return fail_with(Error("the holdout lacks its ids or update time"), "failed to serialize holdout");
  // A holdout id already used by another project is left untouched: the WHERE turns the update
  // into no change, which SQLite does not report as an error.
  return run_locked(
      db.writer(),
      "INSERT INTO factory_holdouts (id, project_id, record, updated_at) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT(id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at"
      " WHERE factory_holdouts.project_id = excluded.project_id",
      "failed to save holdout", [&](Statement& s) {
        s.bind(1, id).bind(2, project).bind(3, json::to_compact(holdout)).bind(4, format_time_offset(*updated));
      });
}

Result<void> delete_factory_holdout(Database& db, std::string_view project_id, std::string_view holdout_id) {
  // Both ids must match, so naming the wrong project deletes nothing, and SQLite reports no error
  // for that.
  return run_locked(db.writer(), "DELETE FROM factory_holdouts WHERE id = ?1 AND project_id = ?2",
                    "failed to delete holdout", [&](Statement& s) { s.bind(1, holdout_id).bind(2, project_id); });
}

}  // namespace wendro::db
