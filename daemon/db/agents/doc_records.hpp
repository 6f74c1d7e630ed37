#pragma once
// An agent document record and its row of `agent_docs`: the scope split into its project
// column, the targets kept as JSON text.

#include "daemon/db/engine/tables/row_readers.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "util/error.hpp"

namespace wendro::db {

// Errors: the targets or an id that do not read.
Result<AgentDocRecord> agent_doc_record(const AgentDocRow& row);
AgentDocRow agent_doc_row(const AgentDocRecord& doc);

}  // namespace wendro::db
