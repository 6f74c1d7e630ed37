/*
 * Carries messages between agents and tells an agent when another one it watches has gone idle. A
 * send is checked, stored in the recipient's inbox and then tried at once; what cannot start yet
 * stays stored until a later pass. The waiting loop starts those passes, for one agent when its id
 * arrives on the idle queue and for all waiting messages at a fixed interval. AgentMessageTables
 * holds the shared state in memory under one mutex, while a lock per agent keeps deliveries to it
 * in single file. Idle notices travel as ordinary agent messages through the request table, so
 * serve_requests_with has to be called before one can be sent.
 */
#include "daemon/agent/agent_messages.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/agent_record.hpp"
#include "daemon/agent/agent_requests.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agent_messages.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/server/ws/client_outbound.hpp"
#include "protocol/agent/transcript_helpers.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

// Roughly the longest a stored message waits for another attempt when no idle signal arrives for
// its recipient.
constexpr auto kWaitingPassEvery = std::chrono::seconds(15);
// Idle ids that find the queue full are not kept; agent_went_idle sets the lagged flag for them
// instead.
constexpr std::size_t kIdleQueueDepth = 1024;

const Log& message_log() {
  static const Log l("wendro_daemon::agent_messages");
  return l;
}

// The daemon's own account name: what an agent without a run-as account runs as.
std::string daemon_account_name() {
  // getpwuid_r puts the strings that pw points to into this buffer. The returned std::string
  // copies the name before the buffer goes away; if the lookup fails, the numeric user id stands
  // in for the name.
  std::string buffer(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(::geteuid());
}

// The agent's own account wins over the node's default. With neither set the result is nullopt,
// which is why same_account is also given the daemon's own account name.
std::optional<std::string> agent_account(const AgentServices& s, const db::AgentInfoRow& agent) {
  if (agent.run_as_user) return agent.run_as_user;
  return s.default_run_as;
}

std::string name_of(const db::AgentInfoRow& agent) { return agent_name_in_text(agent.title, agent.id); }

// Over a session credential the agent a request speaks for must be the credential's own.
Result<void> check_credential_sender(const RequestContext& ctx, const Uuid& claimed) {
  // A connection without a session credential passes unchecked. A credential that names no chat
  // matches no agent, so it is refused for every claimed id.
  const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr;
  if (!credential) return {};
  if (credential->chat && *credential->chat == claimed) return {};
  return failf("this connection's credential does not belong to agent {}; an agent acts only for itself",
               claimed.to_string());
}

}  // namespace

// Call this before dereferencing db or blocking: both can be null, and the functions below rely on
// this check to turn that into an error.
Result<void> agent_storage(const AgentServices& s) {
  if (!s.db || !s.blocking || !s.messages) return fail("agent storage is unavailable");
  return {};
}

// Makes the lock on first use and hands out shared ownership. mutex_ guards only the map and is
// released on return, so nobody holds it while waiting for the agent's lock.
std::shared_ptr<AsyncMutex> AgentMessageTables::delivery_lock(const asio::any_io_executor& executor, const Uuid& agent_id) {
  std::lock_guard guard(mutex_);
  auto& entry = delivery_locks_[agent_id];
  if (!entry) entry = std::make_shared<AsyncMutex>(executor);
  return entry;
}

// Does not wait: with no queue open, or with a full one, the id is dropped and lagged_ asks the
// loop for a pass over all waiting messages.
void AgentMessageTables::agent_went_idle(const Uuid& agent_id) {
  std::lock_guard guard(mutex_);
  if (!idle_ || !idle_->try_send(boost::system::error_code{}, agent_id)) lagged_ = true;
}

// Puts a new queue in place of an earlier one, and ids still in the old queue are not carried
// over. Only one loop should therefore be running at a time.
std::shared_ptr<AgentMessageTables::IdleChannel> AgentMessageTables::open_idle_queue(const asio::any_io_executor& executor) {
  std::lock_guard guard(mutex_);
  idle_ = std::make_shared<IdleChannel>(executor, kIdleQueueDepth);
  return idle_;
}

bool AgentMessageTables::take_lagged() {
  std::lock_guard guard(mutex_);
  // Reads and clears the flag under one lock, so a lag reported at the same moment is either
  // returned now or kept for the next call.
  return std::exchange(lagged_, false);
}

void AgentMessageTables::serve_requests_with(std::weak_ptr<const server::HandlerTable> table) {
  std::lock_guard guard(mutex_);
  // Kept weak because the table's handlers own the services and the services own this object; a
  // strong pointer here would close a cycle that is never freed.
  requests_ = std::move(table);
}

std::shared_ptr<const server::HandlerTable> AgentMessageTables::request_table() {
  std::lock_guard guard(mutex_);
  return requests_.lock();
}

void AgentMessageTables::end_shells_with(std::function<void(const Uuid&)> end) {
  std::lock_guard guard(mutex_);
  end_shells_ = std::move(end);
}

void AgentMessageTables::end_agent_shells(const Uuid& agent_id) {
  std::function<void(const Uuid&)> end;
  {
    std::lock_guard guard(mutex_);
    // The callback is copied and then called with mutex_ released, so it may call back into this
    // object without deadlocking on the lock.
    end = end_shells_;
  }
  if (end) end(agent_id);
}

// Runs a client request inside the daemon through the same handlers a connection uses, under an
// admin identity, and returns the replies as a list. Failures become error messages in that list,
// so callers must look through it for them.
asio::awaitable<std::vector<ServerMessage>> run_agent_request(ServicesHandle services, ClientMessage request) {
  auto table = services->messages ? services->messages->request_table() : nullptr;
  if (!table) co_return std::vector<ServerMessage>{server::error_reply("agent requests are not served on this node")};
  // The handler pointer points into the table, so the local shared_ptr has to stay alive until the
  // handler has finished.
  const server::RequestHandler* handler = table->find(request.kind);
  if (!handler) co_return std::vector<ServerMessage>{server::error_reply(server::not_served_text(request.tag()))};
  // A connection of the daemon's own, whose replies are collected here instead of written out.
  auto writer = std::make_shared<server::WriterChannel>();
  const server::ClientOutbound out(writer);
  const auto replies = std::make_shared<server::ReplyChannel>();
  const IdentityHandle identity = std::make_shared<const ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  const std::string connection_id = "agent-request";
  const server::RequestContext ctx{out, replies, identity, connection_id, std::nullopt};
  auto done = co_await (*handler)(ctx, std::move(request));
  std::vector<ServerMessage> answers;
  // The channels are emptied only after the handler has returned, so what a handler sends later
  // from a task of its own is not in the list. Items that are neither text nor receipt text are
  // skipped.
  while (auto item = writer->try_pop()) {
    const std::string* text = nullptr;
    if (const auto* t = std::get_if<server::WriterItem::Text>(&item->v)) text = &t->text;
    else if (const auto* r = std::get_if<server::WriterItem::ReceiptText>(&item->v)) text = &r->text;
    if (!text) continue;
    if (auto message = read_server_message(*text)) answers.push_back(std::move(*message));
    else message_log().warn("an agent request's reply did not read", {kv("error", message.error().to_string())});
  }
  while (auto message = replies->try_pop()) answers.push_back(std::move(*message));
  // The handler's own error goes last, behind any replies it had already sent, and does not
  // replace them.
  if (!done) answers.push_back(server::error_reply(done.error().to_string()));
  co_return answers;
}

// Shared by sending and idle watching, so an agent can watch only those it could also message. The
// assistant is refused on either side.
Result<void> check_agent_message_pair(const AgentServices& s, const db::AgentInfoRow& acting, const db::AgentInfoRow& other) {
  if (acting.workspace_kind == AgentWorkspaceKind::Assistant || other.workspace_kind == AgentWorkspaceKind::Assistant)
    return fail("the Wendro Assistant does not take part in chat-to-chat messaging");
  static const std::string own = daemon_account_name();
  // Compares the effective accounts, after the node's default has been filled in. An agent with no
  // account set and one that names the default account explicitly therefore give the same value
  // here.
  if (!same_account(agent_account(s, acting), agent_account(s, other), own))
    return failf("agent {} runs as another account than agent {}; agents message only agents of the same account",
                 name_of(other), name_of(acting));
  return {};
}

asio::awaitable<Result<server_message::AgentList>> list_agents_for_account(const ServicesHandle& services,
                                                                          std::optional<std::string> account) {
  const auto& s = *services;
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  server_message::AgentList list;
  for (const auto& row : list_agents_of_account(s, std::move(*rows), account)) list.agents.push_back(agent_info_of(row));
  co_return list;
}

// Filters after loading because the row alone does not settle the account: the node's default and
// the daemon's own name also count.
std::vector<db::AgentInfoRow> list_agents_of_account(const AgentServices& s, std::vector<db::AgentInfoRow> agents,
                                                const std::optional<std::string>& account) {
  static const std::string own = daemon_account_name();
  std::erase_if(agents, [&](const db::AgentInfoRow& a) { return !same_account(agent_account(s, a), account, own); });
  return agents;
}

// Finds the newest user line first, then the newest text after it, so a reply from an earlier turn
// is not reported. For the lines user, answer, user, tool call, start is 3; if the tool call holds
// no text, the result is nullopt and not the old answer. Without a user line the whole transcript
// is searched.
std::optional<std::string> agent_last_reply(AgentProvider provider, const std::vector<std::string>& lines) {
  std::size_t start = 0;
  // The index is unsigned, so it is tested before it is lowered: the loop runs from size - 1 down
  // to 0, and an empty transcript skips it.
  for (std::size_t i = lines.size(); i-- > 0;) {
    auto v = parse_json_line(lines[i]);
    if (!v || !v->is_object()) continue;
    if (const auto* type = v->find("type"); type && type->is_string() && type->as_string() == "wendro_user") {
      start = i + 1;
      break;
    }
  }
  for (std::size_t i = lines.size(); i-- > start;) {
    auto v = parse_json_line(lines[i]);
    if (!v) continue;
    if (auto text = extract_message_text(provider, *v)) return text;
  }
  return std::nullopt;
}

// Does not check who is asking; the handler compares the sender with the connection's credential
// first. The reply's queued flag tells whether this very message is still waiting.
asio::awaitable<Result<server_message::AgentMessageDelivered>> handle_send_agent_from_agent(
    const ServicesHandle& services, const client_message::SendAgentFromAgent& request) {
  const auto& s = *services;
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  if (request.from_agent_id == request.to_agent_id) co_return fail("an agent cannot message itself");
  if (text::trim_space(request.text).empty()) co_return fail("the message is empty");
  if (request.text.size() > kAgentMessageMaxBytes)
    co_return failf("the message is {} bytes; the limit is {}", request.text.size(), kAgentMessageMaxBytes);

  struct Loaded {
    db::AgentInfoRow from, to;
    std::vector<std::string> from_lines;
  };
  // Both agents and the sender's transcript are loaded in one blocking job. The transcript is
  // needed only to count how long the chain of agent messages already is.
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
  // The count comes from the sender's transcript, and this message adds one: a sender at 2 sends
  // hop 3. A hop equal to the limit still goes out; the next one is held, which stops agents from
  // answering each other without end.
  const auto hop = agent_chain_count(loaded->from_lines) + 1;
  if (hop > kAgentChainMaxHops)
    co_return failf("message held: it would be hop {} of a chain of agents messaging each other since the last human "
                    "message (the limit is {}). Report back to the user instead.",
                    hop, kAgentChainMaxHops);
  // Placed after the other checks, so a message refused above does not reach the rate limiter.
  if (auto r = s.messages->rate().check(request.from_agent_id, request.to_agent_id, request.text,
                                        s.clock->now_steady());
      !r)
    co_return std::unexpected(std::move(r.error()));

  // The sender's title is copied now, so a later delivery shows the title the sender had when it
  // wrote the message.
  const db::WaitingAgentMessage message{.id = Uuid::v4().to_string(),
                                        .to_agent_id = to.id,
                                        .from_agent_id = from.id,
                                        .from_title = agent_title_or_default(from.title),
                                        .hops = hop,
                                        .text = request.text,
                                        .created_at = Timestamp::now()};
  // Stored before the first delivery attempt, so a busy recipient or a failed start leaves the
  // message in the inbox for a later pass.
  auto stored = co_await run_blocking(*s.blocking, [&] { return db::store_agent_message(*s.db, message); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // This delivers the front of the inbox, which may be an older message. A failure is only logged,
  // because the message is already stored and the sender has nothing to repeat.
  if (auto delivered = co_await deliver_next_agent_message(services, request.to_agent_id); !delivered)
    message_log().warn("agent message kept for later delivery",
                       {kv("agent_id", to.id), kv("error", delivered.error().to_string())});

  // The delivery result does not say which message was started, so the inbox is searched for this
  // id. With an older message A in front, A is started, the new one remains and queued is true.
  auto inbox = co_await run_blocking(*s.blocking, [&] { return db::load_agent_inbox(*s.db, to.id); });
  if (!inbox) co_return std::unexpected(std::move(inbox.error()));
  bool queued = false;
  for (const auto& m : *inbox) queued = queued || m.id == message.id;
  co_return server_message::AgentMessageDelivered{.to_agent_id = request.to_agent_id, .queued = queued};
}

// Starts at most one waiting message. True means that a turn was started; false covers an empty
// inbox, a busy agent and an agent that no longer exists.
asio::awaitable<Result<bool>> deliver_next_agent_message(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  // Held through reading, starting and deleting. Without it two passes could read the same front
  // message and start it twice.
  auto guard = co_await AsyncLockGuard::acquire(s.messages->delivery_lock(s.loop, agent_id));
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
    // An agent waiting for input counts as busy too, so an agent message does not start a turn in
    // the middle of its question.
    const bool busy = (*agent)->activity.is_working || (*agent)->activity.awaiting_input;
    return Next{std::move(inbox->front()), busy};
  });
  if (!next) co_return std::unexpected(std::move(next.error()));
  if (!next->message || next->busy) co_return false;
  // A standalone node serves every agent it holds; there is no other node to forward to.
  const auto& m = *next->message;
  auto from_id = Uuid::parse(m.from_agent_id);
  if (!from_id) co_return failf("waiting message {} names no sending agent", m.id);
  const std::optional<AgentFromAgent> from = AgentFromAgent{.id = *from_id, .title = m.from_title, .hops = m.hops};
  // A failed start returns before the delete below, so the message keeps its place at the front
  // and is tried again later.
  if (auto started = co_await deliver_agent_message_locally(services, agent_id, m.text, from); !started)
    co_return std::unexpected(std::move(started.error()));
  auto deleted = co_await run_blocking(*s.blocking, [&] { return db::delete_agent_message(*s.db, m.id); });
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return true;
}

asio::awaitable<Result<void>> deliver_agent_message_locally(const ServicesHandle& services, const Uuid& agent_id,
                                                            const std::string& text, const std::optional<AgentFromAgent>& from) {
  if (auto r = agent_storage(*services); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await start_agent_turn_with_context(services, agent_id, text, from);
}

// Takes its arguments by value, since a coroutine may still be running after its caller's
// variables are gone. The weak pointer lets the daemon shut down while a prompt is pending; once
// locked, the services stay alive until the turn has been started.
asio::awaitable<Result<void>> deliver_task_prompt_locally(std::weak_ptr<const AgentServices> weak, Uuid agent_id,
                                                          std::string text) {
  auto services = weak.lock();
  if (!services) co_return fail("the daemon is shutting down");
  const ServicesHandle handle = services;
  co_return co_await deliver_agent_message_locally(handle, agent_id, text, std::nullopt);
}

asio::awaitable<Result<server_message::AgentIdleWatchSet>> watch_agent_idle(const ServicesHandle& services,
                                                                           const RequestContext& ctx,
                                                                           const client_message::NotifyWhenAgentIdle& request) {
  // handle_notify_when_agent_idle does not compare the watcher with the credential, so requests
  // from a connection must come through this function.
  if (auto r = check_credential_sender(ctx, request.from_agent_id); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await handle_notify_when_agent_idle(services, request);
}

// Stores a watch and, if the watched agent is already idle with an empty inbox, fires it at once.
// The reply is the same in both cases.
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
    return Now{.busy = (*watched)->activity.is_working || (*watched)->activity.awaiting_input, .mail = !inbox->empty()};
  });
  if (!now) co_return std::unexpected(std::move(now.error()));
  // Waiting mail holds the notice back, because that mail will start another turn. The watch then
  // fires when the agent goes idle with nothing left in its inbox.
  if (now->busy || now->mail) co_return reply;
  co_await notify_idle_watchers(services, request.agent_id);
  co_return reply;
}

// Takes the stored watches before sending anything, so a notice that is refused is logged and not
// tried again here.
asio::awaitable<void> notify_idle_watchers(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  const auto id = agent_id.to_string();
  auto watchers = co_await run_blocking(*s.blocking, [&] { return db::take_agent_idle_watchers(*s.db, id); });
  if (!watchers) {
    message_log().warn("could not read agent idle watches", {kv("agent_id", id), kv("error", watchers.error().to_string())});
    co_return;
  }
  if (watchers->empty()) co_return;
  // An agent or transcript that cannot be read gives no reply text, yet the notice still goes out;
  // knowing that the agent is idle matters even without its last words.
  auto reply = co_await run_blocking(*s.blocking, [&]() -> std::optional<std::string> {
    auto agent = db::load_agent(*s.db, id);
    auto lines = db::load_agent_transcript_lines(*s.db, id);
    if (!agent || !*agent || !lines) return std::nullopt;
    return agent_last_reply((*agent)->provider, *lines);
  });
  const auto text = idle_notification_text(reply);
  std::set<std::string> done;
  for (const auto& watcher : *watchers) {
    // A watcher listed more than once gets a single notice.
    if (!done.insert(watcher).second) continue;
    auto watcher_id = Uuid::parse(watcher);
    if (!watcher_id) continue;
    // The idle agent is the sender of its own notice. It passes the same account, hop and rate
    // checks as a message the agent wrote, and it waits in the inbox if the watcher is busy.
    auto notice = ClientMessage::make(
        client_message::SendAgentFromAgent{.from_agent_id = agent_id, .to_agent_id = *watcher_id, .text = text});
    auto answers = co_await run_agent_request(services, std::move(notice));
    for (const auto& answer : answers)
      if (const auto* refused = answer.get<server_message::Error>())
        message_log().warn("could not deliver an idle notification",
                           {kv("agent_id", id), kv("watcher", watcher), kv("error", refused->message)});
  }
}

// Clears what waits for the stopped agent: messages addressed to it and watches set on it.
// Messages it sent to others are not touched.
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
    // Watches are taken even if the inbox could not be read, so one failure does not block the
    // other half; the first error is the one that gets logged.
    if (auto watches = db::take_agent_idle_watchers(*s.db, id)) d.watches = watches->size();
    else if (!d.error) d.error = watches.error().to_string();
    return d;
  });
  if (dropped.error)
    message_log().warn("could not drop the agent messages of a stopped agent", {kv("agent_id", id), kv("error", *dropped.error)});
  else if (dropped.messages || dropped.watches)
    message_log().info("stopped agent dropped its waiting agent messages and watches",
                       {kv("agent_id", id), kv("dropped", std::to_string(dropped.messages)),
                        kv("watches", std::to_string(dropped.watches))});
}

// With an id it serves the one agent that just went idle, without one it goes through all agents
// with waiting messages. The services handle is passed by value because this runs as a task of its
// own.
asio::awaitable<void> retry_waiting_agent_messages(ServicesHandle services, std::optional<Uuid> agent_id) {
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  if (agent_id) {
    auto delivered = co_await deliver_next_agent_message(services, *agent_id);
    if (!delivered) {
      message_log().warn("could not deliver a waiting agent message",
                         {kv("agent_id", agent_id->to_string()), kv("error", delivered.error().to_string())});
      co_return;
    }
    // A delivered message has started a new turn, so the agent is not idle after all and its
    // watchers are left waiting.
    if (*delivered) co_return;
    // False from the delivery can mean an empty inbox or a busy agent, so the state is read again
    // and watchers are told only when the agent is really idle.
    auto agent = co_await run_blocking(*s.blocking, [&] { return db::load_agent(*s.db, agent_id->to_string()); });
    if (!agent || !*agent || (*agent)->activity.is_working || (*agent)->activity.awaiting_input) co_return;
    co_await notify_idle_watchers(services, *agent_id);
    co_return;
  }
  auto targets = co_await run_blocking(*s.blocking, [&] { return db::agents_with_waiting_messages(*s.db); });
  if (!targets) {
    message_log().warn("could not list waiting agent messages", {kv("error", targets.error().to_string())});
    co_return;
  }
  for (const auto& target : *targets) {
    auto id = Uuid::parse(target);
    if (!id) continue;
    // Each agent gets at most one message per pass. With three waiting, the first starts a turn
    // and the others follow in later passes. A failure for one agent does not stop the rest.
    auto delivered = co_await deliver_next_agent_message(services, *id);
    if (!delivered || !*delivered)
      message_log().debug("waiting agent message not delivered yet",
                          {kv("agent_id", target), kv("error", delivered ? std::string("busy") : delivered.error().to_string())});
  }
}

// Runs until receiving from the idle queue fails, for example because the queue was closed. It
// returns at once when the agent storage is unavailable.
asio::awaitable<void> waiting_agent_message_loop(const ServicesHandle& services) {
  using namespace asio::experimental::awaitable_operators;
  const auto& s = *services;
  if (!agent_storage(s)) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto idle = s.messages->open_idle_queue(executor);
  Timer tick(executor, *s.clock);
  auto next_pass = s.clock->now_steady();  // the first pass at once
  // Each pass is a task of its own: a slow delivery never holds up the next idle agent.
  const auto spawn_pass = [&](std::optional<Uuid> agent_id) {
    spawn_logged(executor, "waiting agent messages", retry_waiting_agent_messages(services, agent_id));
  };
  for (;;) {
    // The lagged flag does not wake the loop by itself; it is seen on the next wake, which ids
    // still in the queue bring about quickly. When the interval is already due, the flag is not
    // read and stays set for a later round.
    if (s.clock->now_steady() >= next_pass || s.messages->take_lagged()) {
      spawn_pass(std::nullopt);
      next_pass = s.clock->now_steady() + kWaitingPassEvery;
    }
    // An absolute time, so idle ids in between do not push the full pass back: after a pass at 0 s
    // and an id at 5 s, the next full pass is still due at 15 s.
    tick.expires_at(next_pass);
    // The first to finish wins and the other wait is cancelled; index 0 is the queue and 1 the
    // timer. as_tuple delivers errors as values, so a closed queue shows up in ec and not as an
    // exception.
    auto woke = co_await (idle->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                          tick.async_wait(asio::as_tuple(asio::use_awaitable)));
    // After a timer wake there is no id to serve; the test at the top of the loop starts the pass
    // that is now due.
    if (woke.index() != 0) continue;
    auto [ec, agent_id] = std::get<0>(woke);
    if (ec) co_return;
    spawn_pass(agent_id);
  }
}

// Connects the two agent requests to their functions. run_agent_request looks up these same
// handlers, so a change here also affects the daemon's own idle notices.
void add_agent_message_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::SendAgentFromAgent>(
      [services](RequestContext ctx, client_message::SendAgentFromAgent& request)
          -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        // The sender is checked here because handle_send_agent_from_agent takes from_agent_id as
        // given.
        if (auto r = check_credential_sender(ctx, request.from_agent_id); !r) co_return std::unexpected(std::move(r.error()));
        auto delivered = co_await handle_send_agent_from_agent(services, request);
        if (!delivered) co_return std::unexpected(std::move(delivered.error()));
        co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*delivered))};
      });
  table.on<client_message::NotifyWhenAgentIdle>(
      [services](RequestContext ctx, client_message::NotifyWhenAgentIdle& request)
          -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto set = co_await watch_agent_idle(services, ctx, request);
        if (!set) co_return std::unexpected(std::move(set.error()));
        co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*set))};
      });
}

}  // namespace wendro::daemon::agent
