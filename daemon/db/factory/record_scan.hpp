#pragma once
// db/record_scan: the stored texts of every factory card, project and run, handed to a visitor
// in place rather than copied out, for readers that keep parsed copies of their own and parse
// only the rows that changed (the board of thousands of cards, the factory tick). The views are
// valid during the call only; read-only connection.

#include <functional>
#include <string_view>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

using RecordTextVisitor = std::function<Result<void>(std::string_view id, std::string_view record)>;
using RunTextVisitor = std::function<Result<void>(std::string_view id, std::string_view record, std::string_view internal)>;

// A visitor's failure ends the scan and is the answer.
Result<void> visit_factory_card_texts(Database& db, const RecordTextVisitor& visit);
Result<void> visit_factory_project_texts(Database& db, const RecordTextVisitor& visit);
// In the table's own order: sorting in the query would copy every row.
Result<void> visit_factory_item_texts(Database& db, const RunTextVisitor& visit);

}  // namespace wendro::db
