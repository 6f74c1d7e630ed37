#include "daemon/session_control/export_session.hpp"

#include <algorithm>
#include <memory>

#include "daemon/db/sessions/sessions.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_control {

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// "2024-05-01 09:30:00 UTC", with the fraction when it is not zero.
std::string created_display(const Timestamp& t) {
  std::string text = t.to_rfc3339();  // "YYYY-MM-DDTHH:MM:SS[.f]Z"
  if (auto at = text.find('T'); at != std::string::npos) text[at] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

std::string created_date(const Timestamp& t) {
  const std::string text = t.to_rfc3339();
  return text.substr(0, text.find('T'));
}

// What the export reads of the session, copied out under its locks.
struct ExportSources {
  SessionInfo info;
  std::vector<std::string> output_history;
  std::shared_ptr<db::SharedPendingOutput> pending;
};

ExportSources sources_of(const session::Session& session) {
  ExportSources out = session.with_state([](const session::SessionState& s) {
    return ExportSources{.info = s.info, .output_history = s.output_history, .pending = nullptr};
  });
  std::lock_guard lock(session.output().ring->mutex);
  if (const auto& p = session.output().ring->ring.persistence) out.pending = p->pending;
  return out;
}

}  // namespace

std::string export_content(const SessionInfo& info, const std::vector<std::string>& lines) {
  std::string out = "Session: " + info.id.to_string() + "\n";
  if (info.name) out += "Name: " + *info.name + "\n";
  out += "Created: " + created_display(info.created_at) + "\n";
  out += "Working Dir: " + info.working_dir + "\n";
  out += "---\n";
  const bool own_lines = session::keeps_chunks_apart(info.mode);
  for (const auto& line : lines) {
    if (line.starts_with(db::kResizeMarker)) continue;
    out += line;
    if (own_lines) out += '\n';
  }
  return out;
}

std::vector<ServerMessage> export_replies(const Uuid& session_id, const std::string& filename, std::string content,
                                          std::size_t part_bytes) {
  std::vector<ServerMessage> out;
  if (content.size() <= part_bytes) {
    out.push_back(ServerMessage::make(
        server_message::SessionExport{.session_id = session_id, .filename = filename, .content = std::move(content)}));
    return out;
  }
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = std::min(content.size(), at + part_bytes);
    // Back to the start of a character, so each part is text of its own.
    while (end < content.size() && end > at + 1 && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
    out.push_back(ServerMessage::make(server_message::SessionExport{.session_id = session_id,
                                                                    .filename = filename,
                                                                    .content = content.substr(at, end - at),
                                                                    .more = end < content.size()}));
    at = end;
  }
  return out;
}

std::string export_filename(const SessionInfo& info) {
  std::string name = info.name.value_or("session");
  std::replace(name.begin(), name.end(), ' ', '-');
  return name + "_" + created_date(info.created_at) + ".txt";
}

boost::asio::awaitable<std::vector<ServerMessage>> export_session(SessionManager& sessions,
                                                                  boost::asio::thread_pool& blocking,
                                                                  const Uuid& session_id) {
  const std::string id = session_id.to_string();
  server_log().info("ws: ExportSession requested", {kv("session_id", id)});
  handler_log().info("export_session: received request", {kv("session_id", id)});
  auto found = sessions.get_session(session_id);
  if (!found) co_return std::vector<ServerMessage>{server::error_reply("session not found: " + found.error().to_string())};
  ExportSources src = sources_of(**found);

  std::vector<std::string> lines;
  const db::DatabaseHandle db = sessions.db();
  if (db && src.pending) {
    auto pending = src.pending;
    auto loaded = co_await run_blocking(blocking, [&] { return db::load_all_session_output(*db, id, *pending); });
    if (loaded) {
      lines = std::move(loaded->lines);
    } else {
      handler_log().warn("failed to load session output for export",
                         {kv("session_id", id), kv("error", loaded.error().to_string())});
    }
  } else if (src.pending) {
    std::lock_guard lock(src.pending->mutex);
    lines.assign(src.pending->buffer.entries.begin(), src.pending->buffer.entries.end());
  }
  if (lines.empty()) lines = std::move(src.output_history);
  if (lines.empty() && db) {
    auto stored = co_await run_blocking(blocking, [&] { return db::load_session_output(*db, id, -1); });
    if (stored) lines = std::move(*stored);
  }

  co_return export_replies(session_id, export_filename(src.info), export_content(src.info, lines));
}

}  // namespace wendro::daemon::session_control
