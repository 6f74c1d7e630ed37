/*
 * Holds the shared state of agent messaging and the entry points around it. Requests from
 * connections come in through the handlers registered at the end, which check the credential
 * before they call the messaging functions; the daemon's own requests take the same handler table
 * through run_agent_request. The state is guarded by one mutex, held briefly: callbacks set at
 * start-up are copied out under it and called after it is released. Agents may message one another
 * when their accounts match, and that rule is kept here for both messages and watches.
 */
#include "daemon/agent/messaging/messages.hpp"

#include <pwd.h>
#include <unistd.h>

#include "daemon/agent/messaging/idle_queue.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/agent/transcript/helpers.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

// An idle event that finds the queue full is not lost: agent_went_idle sets the lag flag instead,
// and a full pass follows.
constexpr std::size_t kIdleQueueDepth = 1024;

const Log& message_log() {
  static const Log l("wendro_daemon::agent_messages");
  return l;
}

// The daemon's own account name: what an agent without a run-as account runs as.
std::string daemon_account_name() {
  // getpwuid_r puts the name into this buffer and pw_name points there, so the name is copied into
  // the returned string before the buffer goes.
  std::string buffer(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  // Without a password entry, or when the lookup fails, the numeric user id serves as the name.
  return std::to_string(::geteuid());
}

// The agent's own run-as account wins, then the configured default. None stands for the daemon's
// own account.
std::optional<std::string> agent_account(const AgentServices& s, const db::AgentInfoRow& agent) {
  if (agent.run_as_user) return agent.run_as_user;
  return s.default_run_as;
}

std::string name_of(const db::AgentInfoRow& agent) { return agent_name_in_text(agent.title, agent.id); }

// Over a session credential the agent a request speaks for must be the credential's own.
Result<void> check_credential_sender(const RequestContext& ctx, const Uuid& claimed) {
  const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr;
  // A connection without a session credential is not tied to one agent and may name another as
  // sender.
  if (!credential) return {};
  // A credential that carries no chat matches no agent, so it is refused.
  if (credential->chat && *credential->chat == claimed) return {};
  return failf("this connection's credential does not belong to agent {}; an agent acts only for itself",
               claimed.to_string());
}

}  // namespace

// The functions that use the store call this first and then dereference these three pointers
// without further checks.
Result<void> agent_storage(const AgentServices& s) {
  if (!s.db || !s.blocking || !s.messages) return fail("agent storage is unavailable");
  return {};
}

// Created on first use and kept in the map, so later callers for the same agent get the same
// mutex. Handing out a fresh one would let two deliveries run side by side.
std::shared_ptr<AsyncMutex> AgentMessageTables::delivery_lock(const asio::any_io_executor& executor, const Uuid& agent_id) {
  std::lock_guard guard(mutex_);
  auto& entry = delivery_locks_[agent_id];
  if (!entry) entry = std::make_shared<AsyncMutex>(executor);
  return entry;
}

void AgentMessageTables::agent_went_idle(const Uuid& agent_id) {
  std::lock_guard guard(mutex_);
  // try_send does not wait, so the broadcast is not held up by a slow loop. No open queue counts
  // as a lag as well.
  if (!idle_ || !idle_->try_send(boost::system::error_code{}, agent_id)) lagged_ = true;
}

std::shared_ptr<AgentMessageTables::IdleChannel> AgentMessageTables::open_idle_queue(const asio::any_io_executor& executor) {
  std::lock_guard guard(mutex_);
  idle_ = std::make_shared<IdleChannel>(executor, kIdleQueueDepth);
  return idle_;
}

bool AgentMessageTables::take_lagged() {
  std::lock_guard guard(mutex_);
  // Read and cleared in one step under the lock, so a lag reported right after it stays set for
  // the next call.
  return std::exchange(lagged_, false);
}

void AgentMessageTables::serve_requests_with(std::weak_ptr<const server::HandlerTable> table) {
  std::lock_guard guard(mutex_);
  requests_ = std::move(table);
}

std::shared_ptr<const server::HandlerTable> AgentMessageTables::request_table() {
  std::lock_guard guard(mutex_);
  // Null when no table was set or it is already gone. Otherwise the caller's strong pointer keeps
  // the handlers alive while its request runs.
  return requests_.lock();
}

void AgentMessageTables::route_elsewhere_with(ServedElsewhere route) {
  std::lock_guard guard(mutex_);
  served_elsewhere_ = std::move(route);
}

AgentMessageTables::ServedElsewhere AgentMessageTables::served_elsewhere() {
  std::lock_guard guard(mutex_);
  // Returned as a copy, so the caller can await the route without holding the mutex.
  return served_elsewhere_;
}

void AgentMessageTables::end_shells_with(std::function<void(const Uuid&)> end) {
  std::lock_guard guard(mutex_);
  end_shells_ = std::move(end);
}

// The callback runs after the mutex is released: if it came back to these tables under the lock,
// it would deadlock, since std::mutex is not recursive.
void AgentMessageTables::end_agent_shells(const Uuid& agent_id) {
  std::function<void(const Uuid&)> end;
  {
    std::lock_guard guard(mutex_);
    end = end_shells_;
  }
  if (end) end(agent_id);
}

void AgentMessageTables::drop_reports_with(std::function<asio::awaitable<void>(Uuid)> drop) {
  std::lock_guard guard(mutex_);
  drop_reports_ = std::move(drop);
}

// The copy in this frame outlives the awaited work, which may still use what the callable
// captured. The lock is gone before the await, since the coroutine may resume on another thread.
asio::awaitable<void> AgentMessageTables::drop_agent_reports(Uuid agent_id) {
  std::function<asio::awaitable<void>(Uuid)> drop;
  {
    std::lock_guard guard(mutex_);
    drop = drop_reports_;
  }
  if (drop) co_await drop(agent_id);
}

asio::awaitable<std::vector<ServerMessage>> run_agent_request(ServicesHandle services, ClientMessage request) {
  // A missing table or an unknown request kind comes back as an error reply, so callers look for
  // failures in one place, the list of answers.
  auto table = services->messages ? services->messages->request_table() : nullptr;
  if (!table) co_return std::vector<ServerMessage>{server::error_reply("agent requests are not served on this node")};
  const server::RequestHandler* handler = table->find(request.kind);
  if (!handler) co_return std::vector<ServerMessage>{server::error_reply(server::not_served_text(request.tag()))};
  // A connection of the daemon's own, whose replies are collected here instead of written out.
  auto writer = std::make_shared<server::WriterChannel>();
  const server::ClientOutbound out(writer);
  const auto replies = std::make_shared<server::ReplyChannel>();
  const IdentityHandle identity = std::make_shared<const ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  const std::string connection_id = "agent-request";
  const server::RequestContext ctx{out, replies, identity, connection_id, std::nullopt};
  // Awaited to its end before the replies are collected, because the try_pop loops below stop at
  // the first empty read.
  auto done = co_await (*handler)(ctx, std::move(request));
  std::vector<ServerMessage> answers;
  // Replies can arrive on two channels, as written text and as messages. The written ones come
  // first in the result, so its order need not be the order of sending.
  while (auto item = writer->try_pop()) {
    const std::string* text = nullptr;
    if (const auto* t = std::get_if<server::WriterItem::Text>(&item->v)) text = &t->text;
    else if (const auto* r = std::get_if<server::WriterItem::ReceiptText>(&item->v)) text = &r->text;
    // Writer items that carry neither kind of text hold no reply to read.
    if (!text) continue;
    if (auto message = read_server_message(*text)) answers.push_back(std::move(*message));
    else message_log().warn("an agent request's reply did not read", {kv("error", message.error().to_string())});
  }
  while (auto message = replies->try_pop()) answers.push_back(std::move(*message));
  // Added after what the handler had already sent, so partial replies are kept and the failure is
  // the last answer.
  if (!done) answers.push_back(server::error_reply(done.error().to_string()));
  co_return answers;
}

Result<void> check_agent_message_pair(const AgentServices& s, const db::AgentInfoRow& acting, const db::AgentInfoRow& other) {
  if (acting.workspace_kind == AgentWorkspaceKind::Assistant || other.workspace_kind == AgentWorkspaceKind::Assistant)
    return fail("the Wendro Assistant does not take part in chat-to-chat messaging");
  // Looked up once per process, on the first call.
  static const std::string own = daemon_account_name();
  // The daemon's name stands in for an absent account: an agent without one and an agent set to
  // run as the daemon's account count as the same.
  if (!same_account(agent_account(s, acting), agent_account(s, other), own))
    return failf("agent {} runs as another account than agent {}; agents message only agents of the same account",
                 name_of(other), name_of(acting));
  return {};
}

asio::awaitable<Result<server_message::AgentList>> list_agents_for_account(const ServicesHandle& services,
                                                                          const std::optional<std::string>& account) {
  const auto& s = *services;
  if (auto r = agent_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  server_message::AgentList list;
  for (const auto& row : list_agents_of_account(s, std::move(*rows), account)) list.agents.push_back(agent_info_of(row, s.this_node));
  co_return list;
}

std::vector<db::AgentInfoRow> list_agents_of_account(const AgentServices& s, std::vector<db::AgentInfoRow> agents,
                                                const std::optional<std::string>& account) {
  static const std::string own = daemon_account_name();
  // Filters the list taken by value and keeps the order of the remaining rows.
  std::erase_if(agents, [&](const db::AgentInfoRow& a) { return !same_account(agent_account(s, a), account, own); });
  return agents;
}

std::optional<std::string> agent_last_reply(AgentProvider provider, const std::vector<std::string>& lines) {
  return split_at_last_user_turn(provider, lines);
}

asio::awaitable<Result<server_message::AgentIdleWatchSet>> watch_agent_idle(const ServicesHandle& services,
                                                                           const RequestContext& ctx,
                                                                           const client_message::NotifyWhenAgentIdle& request) {
  // Checked here because handle_notify_when_agent_idle trusts the watcher named in the request.
  if (auto r = check_credential_sender(ctx, request.from_agent_id); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await handle_notify_when_agent_idle(services, request);
}

void add_agent_message_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  // The handlers share ownership of the services. The credential check sits in front of
  // handle_send_agent_from_agent, which does not see the connection itself.
  table.on<client_message::SendAgentFromAgent>(
      [services](RequestContext ctx, client_message::SendAgentFromAgent& request)
          -> asio::awaitable<Result<std::vector<ServerMessage>>> {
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
