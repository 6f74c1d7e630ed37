/*
 * Saves and looks up the row that links a conversation to its session, one row per
 * conversation_id. Saving the same conversation again moves it to the new session and time, while
 * loading one that has no row gives an empty optional instead of an error.
 */
#include "daemon/db/general/terminal_conversations.hpp"

#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

Result<void> save_terminal_conversation(Database& db, const TerminalConversation& row) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // In the update part a bare label is the stored value and excluded.label the new one, so the
  // argument order of COALESCE lets a new label win over the old.
  auto st = guard->conn().prepare(
      "INSERT INTO usage_terminal_conversations (conversation_id, session_id, label, updated_at) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT(conversation_id) DO UPDATE SET session_id = excluded.session_id,"
      " label = COALESCE(excluded.label, label), updated_at = excluded.updated_at");
  if (!st) return pass_error(st);
  st->bind(1, row.conversation_id).bind(2, row.session_id).bind(3, row.label).bind(4, row.updated_at);
  return st->run();
}

Result<std::optional<TerminalConversation>> load_terminal_conversation(Database& db, std::string_view conversation_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT conversation_id, session_id, label, updated_at FROM usage_terminal_conversations WHERE conversation_id = ?1");
  if (!st) return pass_error(st);
  st->bind(1, std::string(conversation_id));
  auto more = st->step();
  if (!more) return pass_error(more);
  if (!*more) return std::optional<TerminalConversation>{};
  // Each column read can fail by itself, so all four results are checked before their values are
  // moved into the struct.
  auto id = st->text(0), session = st->text(1);
  auto label = st->opt_text(2);
  auto at = st->integer(3);
  if (!id) return pass_error(id);
  if (!session) return pass_error(session);
  if (!label) return pass_error(label);
  if (!at) return pass_error(at);
  return std::optional<TerminalConversation>(
      TerminalConversation{.conversation_id = std::move(*id), .session_id = std::move(*session), .label = std::move(*label), .updated_at = *at});
}

}  // namespace wendro::db
