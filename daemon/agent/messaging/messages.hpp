#pragma once
// Messages between durable agents: one agent writes to another (`send_agent_from_agent`), the
// message waits in the receiver's inbox until the receiver is idle and is then delivered as a
// turn of its own, one at a time, oldest first; an agent may ask to be told when another has
// finished its turn (`notify_when_agent_idle`); the waiting-message loop delivers what waits
// whenever an agent goes idle and on a 15-second pass over every inbox.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/transcript/turns.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class HandlerTable;
struct RequestContext;
}  // namespace wendro::daemon::server

namespace wendro::daemon::agent {

// The process-wide state of agent messages: the delivery lock of each agent (holding it is the
// right to deliver into that agent), the per-sender rate, and the queue of agents that went
// idle for the waiting-message loop.
class AgentMessageTables {
 public:
  // The queue of idle agents (daemon/agent/messaging/idle_queue.hpp, for the files that send or receive).
  struct IdleChannel;

  std::shared_ptr<AsyncMutex> delivery_lock(const boost::asio::any_io_executor& executor, const Uuid& agent_id);
  AgentMessageRate& rate() { return rate_; }

  // Called from the agent-idle broadcast. When the loop's queue is full the next pass of the
  // loop goes over every inbox instead (the loop lagged).
  void agent_went_idle(const Uuid& agent_id);
  std::shared_ptr<IdleChannel> open_idle_queue(const boost::asio::any_io_executor& executor);
  bool take_lagged();

  // The daemon's request handlers, which `run_agent_request` runs requests through (held weakly:
  // the handlers hold these tables).
  void serve_requests_with(std::weak_ptr<const server::HandlerTable> table);
  std::shared_ptr<const server::HandlerTable> request_table();
  // Carries a request for an agent to the node that serves it when that is another node; none
  // when this node serves it. Unset on a standalone daemon: every agent is served here.
  using ServedElsewhere =
      std::function<boost::asio::awaitable<std::optional<std::vector<ServerMessage>>>(ClientMessage request)>;
  void route_elsewhere_with(ServedElsewhere route);
  ServedElsewhere served_elsewhere();
  // Ends the running shell commands of an agent that is stopped or closed.
  void end_shells_with(std::function<void(const Uuid&)> end);
  void end_agent_shells(const Uuid& agent_id);
  // Drops the reports waiting for an agent that is stopped (report delivery's rows); without
  // one, nothing waits.
  void drop_reports_with(std::function<boost::asio::awaitable<void>(Uuid)> drop);
  boost::asio::awaitable<void> drop_agent_reports(Uuid agent_id);

 private:
  std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<AsyncMutex>> delivery_locks_;
  std::shared_ptr<IdleChannel> idle_;
  bool lagged_ = false;
  AgentMessageRate rate_;
  std::weak_ptr<const server::HandlerTable> requests_;
  ServedElsewhere served_elsewhere_;
  std::function<void(const Uuid&)> end_shells_;
  std::function<boost::asio::awaitable<void>(Uuid)> drop_reports_;
};

using ServicesHandle = std::shared_ptr<const AgentServices>;

// The daemon's agent storage, or "agent storage is unavailable".
Result<void> agent_storage(const AgentServices& services);

// Runs a request as if a client of this node had sent it, through the handler of its kind and
// every check there, with the daemon's own identity; its replies, a failure as one `error`.
boost::asio::awaitable<std::vector<ServerMessage>> run_agent_request(ServicesHandle services, ClientMessage request);

// The checks of a message, its storage in the receiver's inbox and a first delivery attempt.
boost::asio::awaitable<Result<server_message::AgentMessageDelivered>> handle_send_agent_from_agent(
    const ServicesHandle& services, const client_message::SendAgentFromAgent& request);
// Delivers the oldest waiting message of the agent when the agent is idle; whether it did.
boost::asio::awaitable<Result<bool>> deliver_next_agent_message(const ServicesHandle& services, const Uuid& agent_id);
// Starts a turn of an agent this node holds with a message from another agent (or, without a
// sender, with a plain prompt).
boost::asio::awaitable<Result<void>> deliver_agent_message_locally(const ServicesHandle& services, const Uuid& agent_id,
                                                                   const std::string& text,
                                                                   const std::optional<AgentFromAgent>& from);
// The scheduler's agent tasks hand their prompt over here: a plain turn, no sender. Fails with
// "the daemon is shutting down" once the agent engine is gone.
boost::asio::awaitable<Result<void>> deliver_task_prompt_locally(std::weak_ptr<const AgentServices> services,
                                                                 Uuid agent_id, std::string text);

boost::asio::awaitable<Result<server_message::AgentIdleWatchSet>> handle_notify_when_agent_idle(
    const ServicesHandle& services, const client_message::NotifyWhenAgentIdle& request);
// `notify_when_agent_idle` as a connection sends it: over a session credential the watcher must
// be the credential's own agent.
boost::asio::awaitable<Result<server_message::AgentIdleWatchSet>> watch_agent_idle(
    const ServicesHandle& services, const server::RequestContext& ctx, const client_message::NotifyWhenAgentIdle& request);
// Fires the agent's idle watches: each distinct watcher gets the agent's last reply as a message
// from it. Never fails; problems are logged.
boost::asio::awaitable<void> notify_idle_watchers(const ServicesHandle& services, const Uuid& agent_id);

// A stopped agent's waiting messages and the idle watches on it go, nobody notified. Never
// fails; problems are logged.
boost::asio::awaitable<void> drop_stopped_agent_messages(const ServicesHandle& services, const Uuid& agent_id);

// The Assistant takes no part, and both agents must run as one account; `acting` is the sender
// or the agent that waits.
Result<void> check_agent_message_pair(const AgentServices& services, const db::AgentInfoRow& acting,
                                      const db::AgentInfoRow& other);
// The agents that work under the account (an absent one is the daemon's own), in list order.
std::vector<db::AgentInfoRow> list_agents_of_account(const AgentServices& services, std::vector<db::AgentInfoRow> agents,
                                                const std::optional<std::string>& account);
// `list_agents` over a session credential: the stored agents of the credential's account.
boost::asio::awaitable<Result<server_message::AgentList>> list_agents_for_account(const ServicesHandle& services,
                                                                                 const std::optional<std::string>& account);
// The last reply of the agent's newest turn, from its transcript lines.
std::optional<std::string> agent_last_reply(AgentProvider provider, const std::vector<std::string>& lines);

// One delivery pass. For one agent that went idle: its oldest waiting message, or, when nothing
// was delivered and it is still idle, its idle watches. For none: every agent with waiting
// mail gets a delivery attempt, and no watch fires. Never fails; problems are logged.
boost::asio::awaitable<void> retry_waiting_agent_messages(ServicesHandle services, std::optional<Uuid> agent_id);

// Runs for the daemon's life: a pass (a task of its own) for each agent that goes idle, and for
// every agent with mail after a lag and every 15 seconds (the first at once). Ends when the
// idle queue closes.
boost::asio::awaitable<void> waiting_agent_message_loop(const ServicesHandle& services);

// `send_agent_from_agent` and `notify_when_agent_idle`. Over a session credential the sender
// (or the waiting agent) must be the agent the credential was issued for.
void add_agent_message_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
