#pragma once
// db/usage_terminal_conversations: which session an agent's own conversation runs in, so that
// its usage can be attributed to the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

struct TerminalConversation {
  std::string conversation_id;
  std::string session_id;
  std::optional<std::string> label;
  std::int64_t updated_at = 0;  // Unix seconds
  bool operator==(const TerminalConversation&) const = default;
};

// Inserts or updates the conversation's row; an absent label keeps the stored one.
Result<void> save_terminal_conversation(Database& db, const TerminalConversation& row);
Result<std::optional<TerminalConversation>> load_terminal_conversation(Database& db, std::string_view conversation_id);

}  // namespace wendro::db
