// The replay of a member's numbered inbox from a cursor, and of the team's message history.

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

// Answers two read requests from the stored rows: a member's inbox after a given sequence number,
// and the team's whole message history. Both run their query on the blocking pool and turn text
// ids back into Uuids. Without a database or pool they reply with an empty list, not an error. The
// history may first be asked of the node that owns the team's routing session, while the inbox is
// read from this node's store.
Result<std::vector<db::InboxEntry>> read_team_outbox(db::Database& db, const Uuid& team_id, const Uuid& session_id,
                                                     std::uint64_t after_seq) {
  return db::load_team_outbox(db, team_id.to_string(), session_id.to_string(), static_cast<std::int64_t>(after_seq));
}

}  // namespace

asio::awaitable<Replies> handle_get_team_inbox(const SessionTeamServices& s, const client_message::GetTeamInbox& request) {
  // A missing cursor means zero. The reply starts with `next_seq` equal to the cursor, so an empty
  // inbox hands the caller back the position it came with.
  const std::uint64_t cursor = request.since_seq.value_or(0);
  server_message::TeamInbox inbox{.team_id = request.team_id, .session_id = request.session_id, .next_seq = cursor};
  if (!s.db || !s.blocking) co_return Replies{ServerMessage::make(std::move(inbox))};
  auto rows = co_await run_blocking(*s.blocking, [&] { return read_team_outbox(*s.db, request.team_id, request.session_id, cursor); });
  if (!rows) co_return Replies{server::error_reply("failed to read team inbox: " + outermost(rows.error()))};
  for (const auto& row : *rows) {
    auto from = Uuid::parse(row.from_session_id);
    // One malformed sender fails the whole read. Skipping the row would let a later one move
    // `next_seq` past an entry the reader never saw.
    if (!from) co_return Replies{server::error_reply("failed to read team inbox: malformed from_session_id in team_outbox")};
    const auto seq = static_cast<std::uint64_t>(row.seq);
    inbox.messages.push_back(InboxEntry{.seq = seq, .from_session_id = *from, .payload = row.payload, .delivered_at = row.delivered_at});
    // The caller passes this back as its next cursor: for cursor 4 and rows 5 and 6 it ends at 6.
    // Taking the maximum means it never falls below the cursor, whatever order the rows come in.
    inbox.next_seq = std::max(inbox.next_seq, seq);
  }
  co_return Replies{ServerMessage::make(std::move(inbox))};
}

asio::awaitable<Replies> handle_get_team_messages(const SessionTeamServices& s, const Uuid& team_id, Hop hop) {
  // In a cluster the node of the leader (else the first worker) keeps the team's history.
  if (s.cluster && hop == Hop::MayForward)
    if (auto team = s.cluster->get(team_id)) {
      std::optional<Uuid> owner_of;
      if (!team->leader_session_id.is_nil()) owner_of = team->leader_session_id;
      else if (!team->worker_session_ids.empty()) owner_of = team->worker_session_ids.front();
      // With no leader and no workers there is nobody to route by, so the local rows are used. The
      // same happens when the owner gives no answer.
      if (owner_of) {
        auto request = ClientMessage::make(client_message::GetTeamMessages{team_id});
        auto answer = co_await s.cluster->to_session_owner(std::move(request), *owner_of);
        if (answer) co_return std::move(*answer);
      }
    }
  server_message::TeamMessageHistory history{.team_id = team_id};
  if (!s.db || !s.blocking) co_return Replies{ServerMessage::make(std::move(history))};
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_team_messages(*s.db, team_id.to_string()); });
  if (!rows) co_return Replies{server::error_reply("failed to load team messages: " + outermost(rows.error()))};
  for (const auto& row : *rows) {
    auto id = Uuid::parse(row.id);
    auto from = Uuid::parse(row.from_session_id);
    // Unlike the inbox, the history has no cursor to protect, so a row with an unreadable id or
    // sender is left out and the rest are returned.
    if (!id || !from) continue;
    std::optional<Uuid> to;
    if (row.to_session_id)
      if (auto parsed = Uuid::parse(*row.to_session_id)) to = *parsed;
    history.messages.push_back(
        TeamAgentMessage{.id = *id, .from_session_id = *from, .to_session_id = to, .payload = row.payload, .sent_at = row.sent_at});
  }
  co_return Replies{ServerMessage::make(std::move(history))};
}

}  // namespace wendro::daemon::session_team
