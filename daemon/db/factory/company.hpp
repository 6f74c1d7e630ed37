#pragma once
// db/company: each company's state document, its employees' memory notes (40 per employee)
// and its messages (500 per company).

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

Result<std::optional<std::string>> load_company_state(Database& db, std::string_view account_id);
Result<void> save_company_state(Database& db, std::string_view account_id, std::string_view state);
// Every company's state document as stored (text, read by its caller), in no particular order.
Result<std::vector<std::string>> load_all_company_states(Database& db);
// Oldest first, equal times by id.
Result<std::vector<json::Value>> load_company_memory(Database& db, std::string_view company_id);
Result<std::vector<json::Value>> load_company_messages(Database& db, std::string_view company_id);
Result<std::vector<json::Value>> load_all_company_memory(Database& db);
Result<std::vector<json::Value>> load_all_company_messages(Database& db);
Result<void> save_company_memory_note(Database& db, const json::Value& note);
Result<void> save_company_message(Database& db, const json::Value& record);

}  // namespace wendro::db
