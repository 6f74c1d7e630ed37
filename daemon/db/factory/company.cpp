/*
 * Reads and writes three tables through the writer's slot: one state text per account, and memory
 * notes and messages kept as JSON records. State goes through the one-statement helpers and stays
 * text, while records come back as parsed values through `company_records`. Nothing is cached
 * here, so each load asks the database again.
 */
#include "daemon/db/factory/company.hpp"

#include "daemon/db/engine/tables/json_records.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

namespace {

Result<std::vector<json::Value>> company_records(Database& db, Sql sql, const std::vector<std::string>& params) {
  // The guard stays alive until the query has returned its vector, so no other user of the
  // writer's slot runs in between.
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return query_company_records(guard->conn(), sql, params);
}

}  // namespace

Result<std::optional<std::string>> load_company_state(Database& db, std::string_view account_id) {
  return query_first_row(db.writer(), "SELECT state FROM company_state WHERE account_id = ?1", account_id, nullptr,
                         first_text);
}

Result<void> save_company_state(Database& db, std::string_view account_id, std::string_view state) {
  // A second save for an account replaces its row without comparing times: saving A and then B
  // leaves one row holding B, even if B is the older document.
  return run_locked(db.writer(),
                    "INSERT INTO company_state (account_id, state, updated_at) VALUES (?1, ?2, datetime('now'))"
                    " ON CONFLICT(account_id) DO UPDATE SET state = excluded.state, updated_at = excluded.updated_at",
                    nullptr, [&](Statement& s) { s.bind(1, account_id).bind(2, state); });
}

Result<std::vector<std::string>> load_all_company_states(Database& db) {
  return query_rows(db.writer(), "SELECT state FROM company_state", {}, [](Statement&) {}, first_text);
}

Result<std::vector<json::Value>> load_company_memory(Database& db, std::string_view company_id) {
  return company_records(db, "SELECT record FROM company_memory WHERE company_id = ?1 ORDER BY created_at, id",
                         {std::string(company_id)});
}

Result<std::vector<json::Value>> load_company_messages(Database& db, std::string_view company_id) {
  return company_records(db, "SELECT record FROM company_messages WHERE company_id = ?1 ORDER BY created_at, id",
                         {std::string(company_id)});
}

Result<std::vector<json::Value>> load_all_company_memory(Database& db) {
  // No ORDER BY here, unlike the load for one company, so callers cannot rely on any order of the
  // rows.
  return company_records(db, "SELECT record FROM company_memory", {});
}

Result<std::vector<json::Value>> load_all_company_messages(Database& db) {
  return company_records(db, "SELECT record FROM company_messages", {});
}

Result<void> save_company_memory_note(Database& db, const json::Value& note) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return store_company_memory_note(guard->conn(), note);
}

Result<void> save_company_message(Database& db, const json::Value& record) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return store_company_message(guard->conn(), record);
}

}  // namespace wendro::db
