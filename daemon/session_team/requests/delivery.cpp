// Messages between team members: stamped, kept in the team's history, written to each
// recipient's numbered inbox, shown live in every recipient session here and typed into the
// headless agents (all at once, each awaited).

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/events.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

// Takes one message from one team member to another, or to the team when no recipient is named. In
// a cluster the request is first offered to the node that owns the routing session, and that
// node's answer is recorded here and passed back. Otherwise the message is stamped here, its rows
// are written on the blocking pool, and only then are the live sessions told. Headless agents are
// typed into in parallel, while other sessions count as reached once the event is published. The
// replies give the event, a tally of delivered and undelivered members, and one error per agent
// that failed.
const Log& log() {
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

// Both the local and the forwarded path build their history row here, so a message is stored in
// the same form on either node. A missing recipient stays null in the row.
db::TeamAgentMessage message_row(const TeamAgentMessage& m) {
  return db::TeamAgentMessage{.id = m.id.to_string(),
                              .from_session_id = m.from_session_id.to_string(),
                              .to_session_id = m.to_session_id ? std::optional(m.to_session_id->to_string()) : std::nullopt,
                              .payload = m.payload,
                              .sent_at = m.sent_at};
}

// Outcomes arrive in the order the sends finish, not the order they were posted, so each carries
// the session it belongs to.
struct Typed {
  Uuid session;
  Result<void> outcome;
};

// The session whose node takes the message: the recipient, else the leader, else the first
// worker; none for a headless team without workers.
std::optional<Uuid> routing_session(const Team& team, const std::optional<Uuid>& to) {
  // A nil recipient is treated like an absent one. With a nil `to`, a nil leader and workers w1
  // and w2, the message is routed by w1.
  if (to && !to->is_nil()) return *to;
  if (!team.leader_session_id.is_nil()) return team.leader_session_id;
  if (!team.worker_session_ids.empty()) return team.worker_session_ids.front();
  return std::nullopt;
}

// The owner node delivered the message (or said why not); its record is kept here too.
asio::awaitable<Replies> keep_forwarded_delivery(const SessionTeamServices& s, const Uuid& team_id, const Uuid& routed,
                                                 Replies replies) {
  bool accepted = false;
  std::vector<TeamAgentMessage> messages;
  for (const auto& r : replies) {
    // An Error reply also sets the flag: the owner has then already said why it refused, and a
    // second error below would only repeat that.
    if (r.get<server_message::Error>()) accepted = true;
    if (const auto* m = r.get<server_message::TeamMessage>(); m && m->team_id == team_id) {
      accepted = true;
      messages.push_back(m->message);
    }
  }
  if (!accepted)
    replies.push_back(server::error_reply("team message was not accepted by member session " + routed.to_string()));
  if (s.db && s.blocking && !messages.empty()) {
    const auto team_text = team_id.to_string();
    co_await run_blocking(*s.blocking, [&] {
      // Each row is inserted on its own, so one that fails is logged and the rest are still
      // stored. The captures by reference hold because this coroutine stays suspended until the
      // job ends.
      for (const auto& m : messages)
        if (auto stored = db::insert_team_message(*s.db, team_text, message_row(m)); !stored)
          log().warn("failed to persist forwarded team agent message",
                     {kv("team_id", team_text), kv("message_id", m.id.to_string()), kv("error", stored.error().to_string())});
      return true;
    });
  }
  co_return replies;
}

}  // namespace

asio::awaitable<Replies> deliver_team_message(const SessionTeamServices& s, const Uuid& team_id, const Uuid& from,
                                              const std::optional<Uuid>& to, const std::string& payload, Hop hop) {
  auto found = find_team(s, team_id);
  if (!found) co_return Replies{server::error_reply(team_not_found(team_id))};
  const Team& team = *found;
  // In a cluster the message goes to the node of the member it is for; nothing is delivered here.
  if (auto routed = routing_session(team, to); routed && s.cluster && hop == Hop::MayForward) {
    // The owner's handler sees the request as forwarded and calls this function with
    // Hop::ServeHere, which keeps the message from being passed on again.
    auto request = ClientMessage::make(
        client_message::RelayTeamMessage{.team_id = team_id, .from_session_id = from, .to_session_id = to, .payload = payload});
    auto answer = co_await s.cluster->to_session_owner(std::move(request), *routed);
    // An empty answer does not end the request: control falls through and the message is delivered
    // from this node.
    if (answer) co_return co_await keep_forwarded_delivery(s, team_id, *routed, std::move(*answer));
  }
  // The id and time are made only after forwarding is ruled out, so a forwarded message carries
  // the owner's stamp alone and the copy kept here has the same id.
  const TeamAgentMessage message{.id = Uuid::v4(), .from_session_id = from, .to_session_id = to, .payload = payload,
                                 .sent_at = Timestamp::now()};
  const auto recipients = message_recipients(team, from, to);
  const auto team_text = team_id.to_string();
  if (s.db && s.blocking) {
    co_await run_blocking(*s.blocking, [&] {
      if (auto stored = db::insert_team_message(*s.db, team_text, message_row(message)); !stored)
        log().warn("failed to persist team agent message", {kv("team_id", team_text), kv("message_id", message.id.to_string()),
                                                             kv("error", stored.error().to_string())});
      // One inbox row per recipient, whether or not its session runs here: a message to three
      // members gives one history row and three of these. A member reported as undelivered below
      // can still read its row later by cursor.
      for (const auto& r : recipients)
        if (auto row = db::append_team_outbox(*s.db, team_text, r.to_string(), from.to_string(), payload); !row)
          log().warn("failed to persist team relay to outbox",
                     {kv("team_id", team_text), kv("target", r.to_string()), kv("error", row.error().to_string())});
      return true;
    });
  }
  auto event = ServerMessage::make(server_message::TeamMessage{team_id, message});
  // Derived before `event` is moved into the replies at the end; taking it later would read a
  // moved-from message.
  const auto status = session::status_marker(event);

  // The sender's label: the leader, a member here by its name, else the operator.
  std::optional<std::string> sender_name;
  auto sender = s.sessions->find_session(from);
  if (sender) sender_name = sender->info().name;
  const auto prompt = framed_team_message(team.name, sender_label(team, from, sender != nullptr, sender_name), payload);

  server_message::TeamMessageDelivery delivery{.team_id = team_id, .message_id = message.id};
  std::vector<Uuid> agents;
  for (const auto& r : recipients) {
    auto session = s.sessions->find_session(r);
    if (!session) {
      delivery.undelivered.push_back(r);
      continue;
    }
    session::publish_output_chunk(session->output(), status);
    // Publishing the status is all a non-Sdk session needs to count as delivered. An Sdk agent is
    // listed only after its prompt has been typed, since that send can fail.
    if (session->info().mode == SessionMode::Sdk) agents.push_back(r);
    else delivery.delivered.push_back(r);
  }
  Replies errors;
  if (!agents.empty()) {
    // One blocking send per agent, all at once; each outcome is taken as it ends.
    auto done = std::make_shared<server::AsyncQueue<Typed>>();
    // The job owns copies of all it uses, including a share of the queue, so it does not depend on
    // this coroutine's frame still being there when it runs.
    for (const auto& agent : agents)
      asio::post(*s.blocking, [done, sessions = s.sessions, agent, prompt] {
        done->try_push(Typed{agent, session::send_input_text(*sessions, agent, prompt)});
      });
    // One pop per posted job: with three agents the loop takes three outcomes, and a slow agent
    // does not hold back the recording of a faster one.
    for (std::size_t left = agents.size(); left > 0; --left) {
      auto typed = co_await done->pop();
      if (!typed) break;
      if (typed->outcome) {
        delivery.delivered.push_back(typed->session);
        continue;
      }
      // A failed agent is reported twice on purpose, in the tally's undelivered list and as an
      // error with the reason, and the loop goes on to the others.
      const auto why = typed->outcome.error().to_string();
      log().warn("failed to deliver team message to headless agent",
                 {kv("session_id", typed->session.to_string()), kv("error", why)});
      delivery.undelivered.push_back(typed->session);
      errors.push_back(server::error_reply(fmt::format("failed to deliver message to team member {}: {}",
                                                       typed->session.to_string(), why)));
    }
  }
  // The event comes first, then the tally, then the errors. The tally is complete only here, after
  // the last outcome has been taken.
  Replies replies{std::move(event), ServerMessage::make(std::move(delivery))};
  replies.insert(replies.end(), std::make_move_iterator(errors.begin()), std::make_move_iterator(errors.end()));
  co_return replies;
}

}  // namespace wendro::daemon::session_team
