// The in-band texts of the session event loop and the helpers the end-of-session paths share.
// The loop itself: session_manager_events.cpp.

#include "daemon/session/output/stream.hpp"
#include "daemon/session/events.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon {
namespace session {

namespace {

const Log& session_log() {
  static const Log log("wendro_daemon::session");
  return log;
}

}  // namespace

std::string mode_text(SessionMode mode) {
  switch (mode) {
    case SessionMode::Pty: return "pty";
    case SessionMode::Sdk: return "sdk";
    case SessionMode::Adopted: return "adopted";
  }
  return "pty";
}

std::string status_marker(const ServerMessage& message) { return std::string(kStatusPrefix) + to_json(message); }

std::string session_killed_marker(const Uuid& id) {
  return status_marker(ServerMessage::make(server_message::SessionKilled{.session_id = id}));
}

std::string result_line(std::optional<std::int32_t> exit_code) {
  json::Writer w;
  w.begin_object();
  w.key("exit_code");
  if (exit_code)
    w.signed_int(*exit_code);
  else
    w.null();
  w.key("success");
  w.boolean(exit_code == 0);
  w.key("type");
  w.string("wendro_result");
  w.end_object();
  return w.take();
}

std::optional<std::int32_t> exit_code_of(int code, int signal) {
  if (signal != 0) return 128 + signal;
  if (code < 0) return std::nullopt;
  return code;
}

void delete_session_row(const db::DatabaseHandle& store, const Uuid& id, std::string_view warning) {
  if (!store) return;
  const auto id_text = id.to_string();
  if (auto deleted = db::delete_session(*store, id_text); !deleted)
    session_log().warn(std::string(warning) + deleted.error().to_string(), {kv("session_id", id_text)});
}

}  // namespace session

}  // namespace wendro::daemon
