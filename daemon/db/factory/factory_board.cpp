/*
 * Stores factory projects, boards, cards, defaults and card journal entries as JSON text beside
 * key columns, and deletes the journals of cards long removed. Saves take the writer's slot and
 * hand the record to an upsert; loads use the reader's or the writer's slot, as each function
 * chooses. The card loads and the card save also check the record against `FactoryCard`. Journal
 * entries are only ever inserted, until `prune_factory_card_history` finds their card expired.
 */
#include "daemon/db/factory/factory_board.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/json_records.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_checks.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::db {

namespace {

Result<std::vector<json::Value>> load_all(LockSlot& slot, Sql sql) {
  auto guard = lock_db(slot);
  if (!guard) return pass_error(guard);
  return load_json_records(guard->conn(), sql);
}

template <class Upsert>
Result<void> save_with(Database& db, const json::Value& record, Upsert upsert) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return upsert(guard->conn(), record);
}

}  // namespace

Result<std::optional<json::Value>> load_factory_project(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM factory_projects WHERE id = ?1", id, "invalid factory project JSON");
}
Result<std::optional<json::Value>> load_factory_board(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM factory_boards WHERE id = ?1", id, "invalid factory board JSON");
}
Result<std::optional<json::Value>> load_factory_card(Database& db, std::string_view id) {
  auto card = query_record(db.writer(), "SELECT record FROM factory_cards WHERE id = ?1", id, "invalid factory card JSON");
  // A failed query and an id with no row both skip the check and go back as they are.
  if (card && *card) {
    if (auto ok = check_record_value<FactoryCard>(**card, "invalid factory card JSON"); !ok) return pass_error(ok);
  }
  return card;
}

Result<std::vector<json::Value>> load_factory_projects(Database& db) {
  return load_all(db.reader(), "SELECT record FROM factory_projects");
}
Result<std::vector<json::Value>> load_factory_boards(Database& db) {
  return load_all(db.writer(), "SELECT record FROM factory_boards");
}
Result<std::vector<json::Value>> load_factory_cards(Database& db) {
  auto guard = lock_db(db.reader());
  if (!guard) return pass_error(guard);
  auto cards = query_factory_cards(guard->conn());
  if (!cards) return cards;
  // One card that fails the check fails the whole load; no partial list is returned.
  for (const auto& card : *cards)
    if (auto ok = check_record_value<FactoryCard>(card, "invalid factory board JSON"); !ok) return pass_error(ok);
  return cards;
}
namespace {
Result<std::vector<std::string>> texts(Database& db, Sql sql) {
  return query_rows(db.reader(), sql, {}, [](Statement&) {}, first_text);
}
}  // namespace

Result<std::vector<std::string>> load_factory_board_texts(Database& db) { return texts(db, "SELECT record FROM factory_boards"); }

Result<std::vector<json::Value>> load_factory_defaults(Database& db) {
  return load_all(db.writer(), "SELECT record FROM factory_defaults");
}
Result<std::vector<json::Value>> load_all_factory_card_entries(Database& db) {
  return load_all(db.writer(), "SELECT record FROM factory_card_entries");
}

Result<void> save_factory_project(Database& db, const json::Value& project) {
  return save_with(db, project, upsert_factory_project_row);
}
Result<void> save_factory_board(Database& db, const json::Value& board) {
  return save_with(db, board, upsert_factory_board_row);
}
Result<void> save_factory_card(Database& db, const json::Value& card) {
  // Checked before the lock is taken, so a card of the wrong shape neither waits for the writer
  // nor reaches the table.
  if (auto ok = check_record_value<FactoryCard>(card, "failed to serialize factory card"); !ok) return ok;
  return save_with(db, card, upsert_factory_card_row);
}

Result<void> save_factory_defaults(Database& db, const json::Value& defaults) {
  // An older copy leaves the row alone: with 10:00:02 stored, a save stamped 10:00:01 changes
  // nothing, while an equal stamp replaces the record. SQLite compares the stored forms, so
  // `time_form` has to keep writing one that sorts by time.
  static constexpr RecordUpsert kDefaults{
      .sql = "INSERT INTO factory_defaults (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
             " record = excluded.record, updated_at = excluded.updated_at"
             " WHERE excluded.updated_at >= factory_defaults.updated_at",
      .uuid_id = true,
      .time_form = format_time_nanos,
      .serialize_error = "failed to serialize factory defaults",
      .save_error = "failed to save factory defaults"};
  return upsert_record(db, kDefaults, defaults);
}

Result<void> append_factory_card_entry(Database& db, const json::Value& entry) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  std::string id = canonical_uuid(text_member(entry, "id")), card = canonical_uuid(text_member(entry, "card_id"));
  auto at = parse_time(text_member(entry, "at"));
  if (id.empty() || card.empty() || !at)
    return fail_with(Error("the entry lacks its id, card or time"), "failed to serialize factory card entry");
  // A repeated id is skipped without an error, so a retried append succeeds and leaves the first
  // record in place.
  auto st = guard->conn().prepare(
      "INSERT OR IGNORE INTO factory_card_entries (id, card_id, record, at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail_with(st, "failed to save factory card entry");
  st->bind(1, id).bind(2, card).bind(3, json::to_compact(entry)).bind(4, format_time_nanos(*at));
  if (auto r = st->run(); !r) return fail_with(r, "failed to save factory card entry");
  return {};
}

Result<std::vector<json::Value>> load_factory_card_entries(Database& db, std::string_view card_id) {
  // `card_id` is compared as given, while the append stores the canonical form, so callers pass
  // the canonical one.
  return query_records(db.writer(), "SELECT record FROM factory_card_entries WHERE card_id = ?1 ORDER BY at, id",
                       "invalid factory card entry JSON", [&](Statement& s) { s.bind(1, card_id); });
}

bool card_history_expired(const json::Value& card, Timestamp now) {
  const json::Value* removed = find_member(card, "removed");
  // A missing or non-boolean `removed`, like an unreadable `updated_at` below, counts as not
  // expired, which keeps the journal.
  if (!removed || !removed->is_bool() || !removed->as_bool()) return false;
  auto updated = parse_time(text_member(card, "updated_at"));
  if (!updated) return false;
  constexpr std::int64_t kNinetyDays = 7776000;
  // 90 days of 86400 seconds: a removed card updated at second 1000000 expires at 8776000, that
  // instant included. The count runs from `updated_at`, so a later update of a removed card starts
  // it again.
  Timestamp limit(updated->seconds() + kNinetyDays, updated->nanos());
  return now >= limit;
}

Result<std::uint64_t> prune_factory_card_history(Database& db, Timestamp now) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto cards = query_factory_cards(c);
  if (!cards) return pass_error(cards);
  auto del = c.prepare("DELETE FROM factory_card_entries WHERE card_id = ?1");
  if (!del) return fail_with(del, "failed to prune factory card history");
  std::uint64_t total = 0;
  for (const auto& card : *cards) {
    if (!card_history_expired(card, now)) continue;
    // SQLite refuses new bindings on a statement that has run and was not reset, so the reset
    // comes before each bind.
    del->reset();
    if (auto r = del->bind(1, canonical_uuid(text_member(card, "id"))).run(); !r)
      return fail_with(r, "failed to prune factory card history");
    // `changes()` tells of the latest delete alone, so it is added up after each run: journals of
    // 3 and 2 entries give 5. The card rows stay, so a later prune visits them again.
    total += static_cast<std::uint64_t>(c.changes());
  }
  return total;
}

}  // namespace wendro::db
