#include "daemon/session_process/team_leader_replies.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/timed_receive.hpp"
#include "daemon/db/teams/teams.hpp"
#include "daemon/session/events.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_process {
namespace asio = boost::asio;
namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::team");
  return l;
}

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
                                                const std::shared_ptr<Broadcast<session::OutputChunk>::Receiver>& output,
                                                db::DatabaseHandle db) {
  // A quiet leader sleeps until its next output: the watch runs on a strand, which the waker needs.
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<session::OutputChunk> receiver(output, strand);
  using Kind = Broadcast<session::OutputChunk>::Received::Kind;
  for (;;) {
    auto got = co_await receiver.next();
    if (got.kind == Kind::closed) co_return;
    if (got.kind == Kind::lagged) continue;
    if (auto reply = leader_reply_text(got.message->data)) record_leader_reply(sessions, leader, team, std::move(*reply), db);
  }
}

}  // namespace wendro::daemon::session_process
