#include "daemon/session_process/team_leader_replies.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/teams/teams.hpp"
#include "daemon/session/session_events.hpp"
#include "protocol/server_message/teams.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_process {
namespace asio = boost::asio;
namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::team");
  return l;
}

// A quiet channel is looked at again this often (the broadcast has no waiting receive).
constexpr auto kIdlePoll = std::chrono::milliseconds(20);

}  // namespace

std::optional<std::string> leader_reply_text(std::string_view chunk) {
  if (chunk.starts_with(session::kStatusPrefix)) return std::nullopt;
  auto doc = json::parse(chunk);
  if (!doc) return std::nullopt;
  const json::Value* type = doc->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  const json::Value* reply = nullptr;
  if (type->as_string() == "wendro_result") {
    const json::Value* success = doc->find("success");
    if (!success || !success->is_bool() || !success->as_bool()) return std::nullopt;
    reply = doc->find("summary");
  } else if (type->as_string() == "result") {
    reply = doc->find("result");
  }
  if (!reply || !reply->is_string() || text::trim_unicode_space(reply->as_string()).empty()) return std::nullopt;
  return reply->as_string();
}

void record_leader_reply(SessionManager& sessions, const Uuid& leader, const Uuid& team, std::string reply,
                         const db::DatabaseHandle& db) {
  const TeamAgentMessage message{.id = Uuid::v4(),
                                 .from_session_id = leader,
                                 .to_session_id = Uuid{},
                                 .payload = std::move(reply),
                                 .sent_at = Timestamp::now()};
  if (db) {
    const db::TeamAgentMessage row{.id = message.id.to_string(),
                                   .from_session_id = leader.to_string(),
                                   .to_session_id = message.to_session_id->to_string(),
                                   .payload = message.payload,
                                   .sent_at = message.sent_at};
    if (auto stored = db::insert_team_message(*db, team.to_string(), row); !stored)
      log().warn("failed to persist team leader reply", {kv("team_id", team.to_string()), kv("message_id", row.id),
                                                         kv("error", stored.error().to_string())});
  }
  auto s = sessions.find_session(leader);
  if (!s) return;
  session::publish_output_chunk(s->output(),
                                session::status_marker(ServerMessage::make(server_message::TeamMessage{team, message})));
}

asio::awaitable<void> watch_team_leader_replies(SessionManager& sessions, Uuid leader, Uuid team,
                                                Broadcast<session::OutputChunk>::Receiver& output, db::DatabaseHandle db) {
  wendro::Timer timer(co_await asio::this_coro::executor);
  using Kind = Broadcast<session::OutputChunk>::Received::Kind;
  for (;;) {
    auto got = output.try_recv();
    if (got.kind == Kind::closed) co_return;
    if (got.kind == Kind::lagged) continue;
    if (got.kind == Kind::message) {
      if (auto reply = leader_reply_text(got.message->data)) record_leader_reply(sessions, leader, team, std::move(*reply), db);
      continue;
    }
    timer.expires_after(kIdlePoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::daemon::session_process
