#pragma once
// Tables that keep a record's JSON beside a few key columns: the factory board rows and the
// company messages and memory notes. The records belong to their modules; here they are
// JSON values whose key members the tables copy.

#include <string>
#include <vector>

#include "daemon/db/engine/sql.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

// The first column of every row parsed as JSON ("invalid factory board JSON").
Result<std::vector<json::Value>> load_json_records(Connection& c, Sql sql);
// Every factory card record, in the order SQLite returns them.
Result<std::vector<json::Value>> query_factory_cards(Connection& c);
// Every row's `record` of a company query; parameters bound as ?1, ?2, ...
Result<std::vector<json::Value>> query_company_records(Connection& c, Sql sql, const std::vector<std::string>& params);

// Replicated rows: replaced only when the incoming updated_at is equal or newer.
Result<void> upsert_factory_project_row(Connection& c, const json::Value& project);
Result<void> upsert_factory_board_row(Connection& c, const json::Value& board);
Result<void> upsert_factory_card_row(Connection& c, const json::Value& card);

// A note keyed by its id, company and employee; then the employee keeps its 40 newest.
Result<void> store_company_memory_note(Connection& c, const json::Value& note);
// A company message record ({company_id, message, hops}); kept once, 500 newest per company.
Result<void> store_company_message(Connection& c, const json::Value& record);

}  // namespace wendro::db
