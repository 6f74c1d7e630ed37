/*
 * Accepts a message from one agent to another, keeps it in the receiver's inbox and turns waiting
 * messages into agent turns. A send is checked, stored, and then offered to the same delivery step
 * that the waiting-message loop uses. That step works under the receiver's delivery lock on the
 * oldest waiting message, and either hands it to the node that serves the agent or starts a turn
 * here. The stored row is deleted after the message was taken, so a failure before that leaves it
 * waiting for a later attempt.
 */
#include "daemon/agent/messaging/messages.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/messages.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& message_log() {
  static const Log l("wendro_daemon::agent_messages");
  return l;
}

std::string name_of(const db::AgentInfoRow& agent) { return agent_name_in_text(agent.title, agent.id); }

// A waiting message of an agent that another node serves goes there as the message it was and
// leaves this store once that node took it: no turn starts on this node's copy. None when this
// node serves the agent.
asio::awaitable<std::optional<Result<bool>>> hand_over_if_served_elsewhere(const ServicesHandle& services,
                                                                          const db::WaitingAgentMessage& m) {
  const auto& s = *services;
  auto route = s.messages->served_elsewhere();
  if (!route) co_return std::nullopt;
  auto from_id = Uuid::parse(m.from_agent_id);
  auto to_id = Uuid::parse(m.to_agent_id);
  // An id that does not parse cannot be routed, so the message falls back to the local path, where
  // a bad sender id ends as an error.
  if (!from_id || !to_id) co_return std::nullopt;
  auto request = ClientMessage::make(
      client_message::SendAgentFromAgent{.from_agent_id = *from_id, .to_agent_id = *to_id, .text = m.text});
  auto answers = co_await route(std::move(request));
  // No answer list means that this node serves the agent, which differs from an empty list: that
  // one ends below as "did not answer".
  if (!answers) co_return std::nullopt;
  bool taken = false;
  // One error among the replies refuses the hand-over, even after a delivered reply. Replies of
  // other kinds are passed over and do not count as taken.
  for (const auto& answer : *answers) {
    if (const auto* refused = answer.get<server_message::Error>())
      co_return Result<bool>(failf("the node that serves agent {} did not take its message: {}", m.to_agent_id, refused->message));
    taken = taken || answer.get<server_message::AgentMessageDelivered>() != nullptr;
  }
  if (!taken) co_return Result<bool>(failf("the node that serves agent {} did not answer", m.to_agent_id));
  // Deleted after the other node confirmed, since deleting first would lose the message if the
  // request failed.
  auto deleted = co_await run_blocking(*s.blocking, [&] { return db::delete_agent_message(*s.db, m.id); });
  if (!deleted) co_return Result<bool>(std::unexpected(std::move(deleted.error())));
  message_log().info("waiting agent message handed to the node that serves the agent", {kv("agent_id", m.to_agent_id)});
  co_return Result<bool>(true);
}

}  // namespace

// Refuses in order from cheap to costly: the request's own fields first, then what needs the
// database, then the rate. Nothing is stored until the checks have passed.
asio::awaitable<Result<server_message::AgentMessageDelivered>> handle_send_agent_from_agent(
    const ServicesHandle& services, const client_message::SendAgentFromAgent& request) {
  const auto& s = *services;
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  if (request.from_agent_id == request.to_agent_id) co_return fail("an agent cannot message itself");
  if (text::trim_space(request.text).empty()) co_return fail("the message is empty");
  // The limit counts bytes of the text as sent, including surrounding blanks, not characters.
  if (request.text.size() > kAgentMessageMaxBytes)
    co_return failf("the message is {} bytes; the limit is {}", request.text.size(), kAgentMessageMaxBytes);

  struct Loaded {
    db::AgentInfoRow from, to;
    std::vector<std::string> from_lines;
  };
  // The records and the sender's transcript are read in one trip to the blocking pool. The
  // transcript is needed for the hop count below.
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto from = load_agent_record(*s.db, request.from_agent_id);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = load_agent_record(*s.db, request.to_agent_id);
    if (!to) return std::unexpected(std::move(to.error()));
    auto lines = db::load_agent_transcript_lines(*s.db, from->id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return Loaded{std::move(*from), std::move(*to), std::move(*lines)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const auto& from = loaded->from;
  const auto& to = loaded->to;
  if (auto r = check_agent_message_pair(s, from, to); !r) co_return std::unexpected(std::move(r.error()));
  if (to.factory_json || to.factory_project_id)
    co_return failf("agent {} is run by the software factory and takes no messages from other agents", name_of(to));
  if (!to.accept_agent_messages) co_return failf("agent {} does not accept messages from other agents", name_of(to));
  // The count goes on from the sender's latest user turn: if that turn carries 2 hops, this
  // message is hop 3. A hop equal to the limit still passes; the next one is held, which stops
  // agents from answering each other without end.
  const auto hop = latest_user_turn_hops(loaded->from_lines) + 1;
  if (hop > kAgentChainMaxHops)
    co_return failf("message held: it would be hop {} of a chain of agents messaging each other since the last human "
                    "message (the limit is {}). Report back to the user instead.",
                    hop, kAgentChainMaxHops);
  // Checked last, so a message refused above does not reach the sender's rate. The steady clock
  // keeps changes of the wall time out of it.
  if (auto r = s.messages->rate().check(request.from_agent_id, request.to_agent_id, request.text,
                                        s.clock->now_steady());
      !r)
    co_return std::unexpected(std::move(r.error()));

  // The title and the hop count are fixed at sending time and travel with the row, so a delivery
  // much later still shows the sender's title of that moment and continues the same chain.
  const db::WaitingAgentMessage message{.id = Uuid::v4().to_string(),
                                        .to_agent_id = to.id,
                                        .from_agent_id = from.id,
                                        .from_title = agent_title_or_default(from.title),
                                        .hops = hop,
                                        .text = request.text,
                                        .created_at = Timestamp::now()};
  auto stored = co_await run_blocking(*s.blocking, [&] { return db::store_agent_message(*s.db, message); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // A failed attempt is logged and not returned: the message is already stored, and an error would
  // invite the sender to send it twice.
  if (auto delivered = co_await deliver_next_agent_message(services, request.to_agent_id); !delivered)
    message_log().warn("agent message kept for later delivery",
                       {kv("agent_id", to.id), kv("error", delivered.error().to_string())});

  auto inbox = co_await run_blocking(*s.blocking, [&] { return db::load_agent_inbox(*s.db, to.id); });
  if (!inbox) co_return std::unexpected(std::move(inbox.error()));
  // Whether this message still waits is read from the inbox, because a successful delivery may
  // have moved an older one. With A waiting and B just stored, an idle receiver gets A, and B is
  // reported as queued.
  bool queued = false;
  for (const auto& m : *inbox) queued = queued || m.id == message.id;
  co_return server_message::AgentMessageDelivered{.to_agent_id = request.to_agent_id, .queued = queued};
}

// True means that one message left this inbox, here or to another node. False means that there was
// nothing to deliver, the agent is unknown, or it is busy.
asio::awaitable<Result<bool>> deliver_next_agent_message(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto delivery_lock_arg = s.messages->delivery_lock(s.loop, agent_id);
  // Held until this coroutine returns, across the turn start and the delete. Without it two passes
  // could read the same front message and start it twice.
  auto guard = co_await AsyncLockGuard::acquire(std::move(delivery_lock_arg));
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  struct Next {
    std::optional<db::WaitingAgentMessage> message;
    bool busy = false;
  };
  auto next = co_await run_blocking(*s.blocking, [&]() -> Result<Next> {
    auto inbox = db::load_agent_inbox(*s.db, agent_id.to_string());
    if (!inbox) return std::unexpected(std::move(inbox.error()));
    if (inbox->empty()) return Next{};
    auto agent = db::load_agent(*s.db, agent_id.to_string());
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (!*agent) return Next{};
    // An agent that waits for the user's input counts as busy too, so a message from another agent
    // does not take the place of that answer.
    const bool busy = (*agent)->activity.is_working || (*agent)->activity.awaiting_input;
    return Next{std::move(inbox->front()), busy};
  });
  if (!next) co_return std::unexpected(std::move(next.error()));
  if (!next->message) co_return false;
  // This node's copy may be stale (how busy it is, where it runs): the serving node judges.
  auto handed = co_await hand_over_if_served_elsewhere(services, *next->message);
  if (handed) co_return std::move(*handed);
  // Tested after the hand-over, because the busy state read above says nothing reliable about an
  // agent served elsewhere.
  if (next->busy) co_return false;
  const auto& m = *next->message;
  auto from_id = Uuid::parse(m.from_agent_id);
  if (!from_id) co_return failf("waiting message {} names no sending agent", m.id);
  const std::optional<AgentFromAgent> from = AgentFromAgent{.id = *from_id, .title = m.from_title, .hops = m.hops};
  if (auto started = co_await deliver_agent_message_locally(services, agent_id, m.text, from); !started)
    co_return std::unexpected(std::move(started.error()));
  // Deleted once the turn has started and still under the lock, so the next pass sees the
  // following message. If the start fails, the row stays.
  auto deleted = co_await run_blocking(*s.blocking, [&] { return db::delete_agent_message(*s.db, m.id); });
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return true;
}

// The lock and the busy check belong to deliver_next_agent_message; here the storage check alone
// comes before the turn start.
asio::awaitable<Result<void>> deliver_agent_message_locally(const ServicesHandle& services, const Uuid& agent_id,
                                                            const std::string& text, const std::optional<AgentFromAgent>& from) {
  if (auto r = agent_storage(*services); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await start_agent_turn_with_context(services, agent_id, text, from);
}

asio::awaitable<Result<void>> deliver_task_prompt_locally(std::weak_ptr<const AgentServices> weak, Uuid agent_id,
                                                          std::string text) {
  // The strong pointer lives in this frame and keeps the services alive until the turn start has
  // finished, even if the daemon lets go of them meanwhile.
  auto services = weak.lock();
  if (!services) co_return fail("the daemon is shutting down");
  const ServicesHandle handle = services;
  co_return co_await deliver_agent_message_locally(handle, agent_id, text, std::nullopt);
}

}  // namespace wendro::daemon::agent
