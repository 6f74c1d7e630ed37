/*
 * Keeps the requests of agents that want to hear when another agent is done, and fires them. A
 * watch is stored first and the watched agent's state is read afterwards, so a turn that ends in
 * between is not missed. Firing takes the stored watches out and sends the agent's last reply to
 * the watchers as ordinary agent messages through run_agent_request. Stopping an agent clears its
 * inbox and the watches on it without a notice.
 */
#include "daemon/agent/messaging/messages.hpp"

#include <set>

#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/messages.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& message_log() {
  static const Log l("wendro_daemon::agent_messages");
  return l;
}

}  // namespace

asio::awaitable<Result<server_message::AgentIdleWatchSet>> handle_notify_when_agent_idle(
    const ServicesHandle& services, const client_message::NotifyWhenAgentIdle& request) {
  const auto& s = *services;
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  if (request.from_agent_id == request.agent_id) co_return fail("an agent cannot wait on itself");
  struct Loaded {
    db::AgentInfoRow watcher, watched;
  };
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto watcher = load_agent_record(*s.db, request.from_agent_id);
    if (!watcher) return std::unexpected(std::move(watcher.error()));
    auto watched = load_agent_record(*s.db, request.agent_id);
    if (!watched) return std::unexpected(std::move(watched.error()));
    return Loaded{std::move(*watcher), std::move(*watched)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // The watcher is passed as the acting agent, so a refusal is worded from its side, and the same
  // pair rules hold as for sending a message.
  if (auto r = check_agent_message_pair(s, loaded->watcher, loaded->watched); !r) co_return std::unexpected(std::move(r.error()));
  const server_message::AgentIdleWatchSet reply{.agent_id = request.agent_id};
  auto added = co_await run_blocking(*s.blocking, [&] {
    return db::add_agent_idle_watch(*s.db, loaded->watched.id, loaded->watcher.id);
  });
  if (!added) co_return std::unexpected(std::move(added.error()));
  // The state as it is now that the watch is stored: a turn that ended since the load above
  // found no watch to fire, so this request fires it.
  struct Now {
    bool busy = false, mail = false;
  };
  auto now = co_await run_blocking(*s.blocking, [&]() -> Result<Now> {
    auto watched = db::load_agent(*s.db, loaded->watched.id);
    if (!watched) return std::unexpected(std::move(watched.error()));
    if (!*watched) return Now{.busy = true};  // deleted meanwhile: its watches went with it
    auto inbox = db::load_agent_inbox(*s.db, loaded->watched.id);
    if (!inbox) return std::unexpected(std::move(inbox.error()));
    // Waiting mail means that the agent is not finished: its next message will start another turn.
    // The watch then stays stored until the agent is idle with an empty inbox, the order that
    // retry_waiting_agent_messages keeps too.
    return Now{.busy = (*watched)->activity.is_working || (*watched)->activity.awaiting_input, .mail = !inbox->empty()};
  });
  if (!now) co_return std::unexpected(std::move(now.error()));
  // The reply is the same whether the watch stays stored or fires at once; the watcher learns of
  // the latter through the message.
  if (now->busy || now->mail) co_return reply;
  co_await notify_idle_watchers(services, request.agent_id);
  co_return reply;
}

asio::awaitable<void> notify_idle_watchers(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  const auto id = agent_id.to_string();
  // Reading the watches also removes them, so a watch fires once. From here on a problem can no
  // longer be retried from the store.
  auto watchers = co_await run_blocking(*s.blocking, [&] { return db::take_agent_idle_watchers(*s.db, id); });
  if (!watchers) {
    message_log().warn("could not read agent idle watches", {kv("agent_id", id), kv("error", watchers.error().to_string())});
    co_return;
  }
  if (watchers->empty()) co_return;
  auto reply = co_await run_blocking(*s.blocking, [&]() -> std::optional<std::string> {
    auto agent = db::load_agent(*s.db, id);
    auto lines = db::load_agent_transcript_lines(*s.db, id);
    // A failed read gives an absent reply and does not end the function: the watches are already
    // taken, and the watchers still get a notice without the reply.
    if (!agent || !*agent || !lines) return std::nullopt;
    return agent_last_reply((*agent)->provider, *lines);
  });
  const auto text = idle_notification_text(reply);
  std::set<std::string> done;
  for (const auto& watcher : *watchers) {
    // A watcher listed twice is told once: A, B, A sends two messages.
    if (!done.insert(watcher).second) continue;
    auto watcher_id = Uuid::parse(watcher);
    if (!watcher_id) continue;
    // The idle agent is the sender, so the notice is subject to the checks and limits of a message
    // it would send itself.
    auto notice = ClientMessage::make(
        client_message::SendAgentFromAgent{.from_agent_id = agent_id, .to_agent_id = *watcher_id, .text = text});
    // Watchers are served one after another. A refusal is logged, and the loop goes on to the next
    // watcher.
    auto answers = co_await run_agent_request(services, std::move(notice));
    for (const auto& answer : answers)
      if (const auto* refused = answer.get<server_message::Error>())
        message_log().warn("could not deliver an idle notification",
                           {kv("agent_id", id), kv("watcher", watcher), kv("error", refused->message)});
  }
}

// Works directly on the store and starts no turn. Inbox and watches are cleared in one trip to the
// blocking pool.
asio::awaitable<void> drop_stopped_agent_messages(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  const auto id = agent_id.to_string();
  struct Dropped {
    std::size_t messages = 0, watches = 0;
    std::optional<std::string> error;
  };
  auto dropped = co_await run_blocking(*s.blocking, [&] {
    Dropped d;
    if (auto inbox = db::load_agent_inbox(*s.db, id)) {
      for (const auto& m : *inbox)
        if (auto gone = db::delete_agent_message(*s.db, m.id); gone && *gone) ++d.messages;
    } else {
      d.error = inbox.error().to_string();
    }
    // The watches are taken even when the inbox could not be read. The first error is the one kept
    // for the log.
    if (auto watches = db::take_agent_idle_watchers(*s.db, id)) d.watches = watches->size();
    else if (!d.error) d.error = watches.error().to_string();
    return d;
  });
  // An error is logged in place of the counts, and a stop that found nothing to drop logs nothing.
  if (dropped.error)
    message_log().warn("could not drop the agent messages of a stopped agent", {kv("agent_id", id), kv("error", *dropped.error)});
  else if (dropped.messages || dropped.watches)
    message_log().info("stopped agent dropped its waiting agent messages and watches",
                       {kv("agent_id", id), kv("dropped", std::to_string(dropped.messages)),
                        kv("watches", std::to_string(dropped.watches))});
}

}  // namespace wendro::daemon::agent
