#pragma once
// The reports an agent in a terminal session sends about itself through the command-line
// client in the session, none of them answered: `set_session_attention` (waiting for the user
// or not: the session's attention state, and an "attention" notification raised or resolved),
// `report_session_subagent` (its subagent list) and `agent_turn_failed` (an automatic continue,
// when the failure is one that passes). All act on this node's sessions only. A waiting agent
// that names its own conversation has it recorded against the session, for usage attribution.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/db/general/terminal_conversations.hpp"
#include "daemon/session_supervision/supervision_services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/notification/notification_record.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr std::string_view kAttentionKind = "attention";

// The notification of a waiting agent ("Session needs permission" for the reason "permission",
// else "Session is asking"; the trimmed prompt, else "Waiting for your answer").
NotificationRecord attention_notification(const client_message::SetSessionAttention& request,
                                          const std::optional<Uuid>& node_id, std::int64_t now_ms);

// What names a session in the usage of its agent's conversation: its name, else its terminal
// title unless that is a session id; both trimmed, none when empty.
std::optional<std::string> terminal_session_label(const SessionInfo& info);

// Remembers which terminal session runs an agent's conversation, for its usage rows. Fire and
// forget: a missing store or a session of another node writes nothing, failures log DEBUG.
void record_terminal_conversation(const SupervisionServices& services, const Uuid& session_id,
                                  const std::string& conversation_id);
// The write itself, on the blocking pool.
void record_terminal_conversation_task(const SupervisionServices& services, db::TerminalConversation row);

// Stores the waiting flag, reason and prompt as sent and announces a change. Error: "session
// <id> not found".
Result<void> update_session_attention(SessionManager& sessions, const Uuid& id, bool waiting,
                                      const std::optional<std::string>& reason, const std::optional<std::string>& prompt);

// Marks the session's open "attention" notifications resolved at the current time, on the
// blocking pool without waiting; rows resolved before keep their time. Failures log DEBUG.
void clear_session_attention(const SupervisionServices& services, const Uuid& session_id);
void set_session_attention(const SupervisionServices& services, const client_message::SetSessionAttention& request);
// Error: "session <id> not found".
Result<void> apply_session_subagent_report(SessionManager& sessions, const client_message::ReportSessionSubagent& request);
void report_session_subagent(const SupervisionServices& services, const client_message::ReportSessionSubagent& request);
void agent_turn_failed(boost::asio::any_io_executor ex, const SupervisionServices& services,
                       const client_message::AgentTurnFailed& request);

}  // namespace wendro::daemon::session_supervision
