// Opening and closing sessions on a connection. A standalone node tries its own map once; a
// clustered one would wait for a session still on its way, which this build does not serve,
// so both try once.
#include <algorithm>

#include <fmt/format.h>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session_streams/stream_log.hpp"
#include "daemon/session_streams/stream_requests.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_streams {

using log::kv;

namespace {

bool is_opened(ConnStreams& streams, const Uuid& id) {
  std::lock_guard lock(streams.mutex);
  return std::find(streams.opened_sessions.begin(), streams.opened_sessions.end(), id) != streams.opened_sessions.end();
}

// The session's current record (after the count changed); none when it is not here.
std::vector<ServerMessage> session_reply(const SessionManager& sessions, const Uuid& id) {
  auto session = sessions.find_session(id);
  if (!session) return {};
  return {ServerMessage::make(server_message::SessionUpdated{session->info()})};
}

}  // namespace

Result<void> count_connection(const StreamContext& ctx, const Uuid& session_id) {
  if (is_opened(*ctx.streams, session_id)) return {};
  auto opened = session::note_client_attached(*ctx.sessions, session_id);
  if (!opened) return opened;
  {
    std::lock_guard lock(ctx.streams->mutex);
    if (!ctx.streams->ended) {
      ctx.streams->opened_sessions.push_back(session_id);
      return {};
    }
  }
  (void)ctx.sessions->detach_client(session_id);  // the connection ended meanwhile
  return {};
}

std::vector<ServerMessage> open_session(const StreamContext& ctx, const Uuid& session_id) {
  if (auto opened = count_connection(ctx, session_id); !opened) {
    stream_log().debug("OpenSession: local subscribe failed, checking cluster",
                       {kv("session_id", session_id.to_string()), kv("error", opened.error().to_string())});
    if (is_opened(*ctx.streams, session_id)) return session_reply(*ctx.sessions, session_id);
    stream_log().warn("OpenSession: session not found locally or in cluster", {kv("session_id", session_id.to_string())});
    return {server::error_reply(fmt::format("session {} not found", session_id.to_string()))};
  }
  return session_reply(*ctx.sessions, session_id);
}

std::vector<ServerMessage> close_session(const StreamContext& ctx, const Uuid& session_id) {
  bool was_open = false;
  {
    std::lock_guard lock(ctx.streams->mutex);
    auto& opened = ctx.streams->opened_sessions;
    was_open = std::erase(opened, session_id) > 0;
  }
  if (was_open) (void)ctx.sessions->detach_client(session_id);  // a session gone meanwhile is skipped
  return session_reply(*ctx.sessions, session_id);
}

}  // namespace wendro::daemon::session_streams
