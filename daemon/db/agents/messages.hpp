#pragma once
// db/agent_messages: messages waiting for their recipient agent, and idle watches.

#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"

namespace wendro::db {

Result<void> store_agent_message(Database& db, const WaitingAgentMessage& message);
// Oldest first, equal times by id.
Result<std::vector<WaitingAgentMessage>> load_agent_inbox(Database& db, std::string_view agent_id);
Result<bool> delete_agent_message(Database& db, std::string_view message_id);
Result<std::vector<std::string>> agents_with_waiting_messages(Database& db);

// The new watch's id.
Result<std::string> add_agent_idle_watch(Database& db, std::string_view agent_id, std::string_view watcher_id);
// The agent's watchers, oldest watch first, and the watches are gone; all or nothing.
Result<std::vector<std::string>> take_agent_idle_watchers(Database& db, std::string_view agent_id);

}  // namespace wendro::db
