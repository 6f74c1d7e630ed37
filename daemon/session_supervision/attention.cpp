#include "daemon/session_supervision/attention.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/db/general/terminal_conversations.hpp"
#include "daemon/session/info_update.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session_supervision/auto_continue.hpp"
#include "daemon/session_supervision/subagent_tracker.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& handlers_log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}
const Log& server_log() {
  static const Log l("wendro_daemon::server");
  return l;
}

// Runs the store call on the blocking pool without waiting for it; a failure only warns.
template <class F>
void store_later(const SupervisionServices& services, const char* what, F call) {
  if (!services.db || !services.blocking) return;
  asio::post(*services.blocking, [db = services.db, what, call = std::move(call)] {
    if (auto done = call(*db); !done) server_log().warn(what, {kv("error", done.error().to_string())});
  });
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

const Log& usage_log() {
  static const Log l("wendro_daemon::server::usage_handlers");
  return l;
}

}  // namespace

std::optional<std::string> terminal_session_label(const SessionInfo& info) {
  if (info.name) {
    auto name = text::trim_unicode_space(*info.name);
    if (!name.empty()) return std::string(name);
  }
  if (info.terminal_title) {
    auto title = text::trim_unicode_space(*info.terminal_title);
    if (!title.empty() && !Uuid::parse(title)) return std::string(title);
  }
  return std::nullopt;
}

NotificationRecord attention_notification(const client_message::SetSessionAttention& request,
                                          const std::optional<Uuid>& node_id, std::int64_t at_ms) {
  std::string body(text::trim_unicode_space(request.prompt.value_or("")));
  if (body.empty()) body = "Waiting for your answer";
  NotificationRecord n{.id = Uuid::v4().to_string(),
                       .created_at_ms = at_ms,
                       .kind = std::string(kAttentionKind),
                       .session_id = request.session_id.to_string(),
                       .title = request.reason == "permission" ? "Session needs permission" : "Session is asking",
                       .body = std::move(body)};
  if (node_id) n.node_id = node_id->to_string();
  return n;
}

Result<void> update_session_attention(SessionManager& sessions, const Uuid& id, bool waiting,
                                      const std::optional<std::string>& reason, const std::optional<std::string>& prompt) {
  return session::update_session_info(sessions, id, [&](session::SessionState& st) {
    auto& info = st.info;
    if (info.awaiting_input == waiting && info.attention_reason == reason && info.attention_prompt == prompt) return false;
    info.awaiting_input = waiting;
    info.attention_reason = reason;
    info.attention_prompt = prompt;
    return true;
  });
}

void clear_session_attention(const SupervisionServices& services, const Uuid& session_id) {
  if (!services.db || !services.blocking) return;
  // The request was answered already: a failure here is only worth a debug line.
  asio::post(*services.blocking, [db = services.db, id = session_id.to_string(), at = now_ms()] {
    try {
      if (auto done = db::resolve_attention_notifications(*db, id, at); !done)
        server_log().debug("failed to resolve attention notifications", {kv("error", done.error().to_string())});
    } catch (const std::exception& e) {
      server_log().debug("attention clear task panicked", {kv("error", std::string(e.what()))});
    }
  });
}

void record_terminal_conversation_task(const SupervisionServices& services, db::TerminalConversation row) {
  asio::post(*services.blocking, [db = services.db, row = std::move(row)] {
    try {
      if (auto done = db::save_terminal_conversation(*db, row); !done)
        usage_log().debug("usage: terminal conversation not recorded", {kv("error", done.error().to_string())});
    } catch (const std::exception& e) {
      usage_log().debug("usage: terminal conversation record stopped", {kv("error", std::string(e.what()))});
    }
  });
}

void record_terminal_conversation(const SupervisionServices& services, const Uuid& session_id,
                                  const std::string& conversation_id) {
  // Only a session that runs here names the terminal the conversation's usage belongs to.
  if (!services.db || !services.blocking) return;
  auto s = services.sessions->find_session(session_id);
  if (!s || !s->with_state([](const session::SessionState& st) { return st.local; })) return;
  record_terminal_conversation_task(services, {.conversation_id = conversation_id,
                                               .session_id = session_id.to_string(),
                                               .label = terminal_session_label(s->info()),
                                               .updated_at = Timestamp::now().seconds()});
}

void set_session_attention(const SupervisionServices& services, const client_message::SetSessionAttention& request) {
  const std::string id = request.session_id.to_string();
  if (request.conversation_id) record_terminal_conversation(services, request.session_id, *request.conversation_id);
  if (request.waiting) {
    // The notification names this node only when the node keeps a store.
    auto row = attention_notification(request, services.db ? services.node_id : std::nullopt, now_ms());
    store_later(services, "failed to record the attention notification",
                [row = std::move(row)](db::Database& db) { return db::save_notification(db, row); });
  } else {
    clear_session_attention(services, request.session_id);
  }
  if (auto updated = update_session_attention(*services.sessions, request.session_id, request.waiting, request.reason,
                                              request.prompt);
      !updated)
    handlers_log().debug("set_session_attention failed", {kv("session_id", id), kv("error", updated.error().to_string())});
}

Result<void> apply_session_subagent_report(SessionManager& sessions, const client_message::ReportSessionSubagent& request) {
  return session::update_session_info(sessions, request.session_id, [&](session::SessionState& st) {
    // Session lock, then the tracker table's mutex.
    return sessions.side_tables().subagent_texts.with([&](auto& trackers) {
      return apply_subagent_event(st.info.subagents, trackers[request.session_id], request.event);
    });
  });
}

void report_session_subagent(const SupervisionServices& services, const client_message::ReportSessionSubagent& request) {
  if (auto applied = apply_session_subagent_report(*services.sessions, request); !applied)
    server_log().debug("report_session_subagent failed",
                       {kv("session_id", request.session_id.to_string()), kv("error", applied.error().to_string())});
}

void agent_turn_failed(asio::any_io_executor ex, const SupervisionServices& services,
                       const client_message::AgentTurnFailed& request) {
  schedule_auto_continue(std::move(ex), services.sessions, request.session_id, request.error, request.message);
}

}  // namespace wendro::daemon::session_supervision
