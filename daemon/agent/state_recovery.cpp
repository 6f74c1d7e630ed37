/*
 * Turns the stored agent rows and the histories of the opened agents into one ordered batch of
 * messages for a single client. The agent list goes in first and the histories follow in the order
 * of the ids given, so two open agents make three messages. The rows are read on the blocking pool
 * while the coroutine waits.
 */
#include "daemon/agent/state_recovery.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {
namespace asio = boost::asio;

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

}  // namespace

asio::awaitable<void> recover_agent_state(ServicesHandle services, std::vector<Uuid> opened, server::ClientOutbound out) {
  const auto& s = *services;
  std::vector<ServerMessage> messages;
  auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
  if (!rows) {
    server_log().warn("failed to recover agent state", {kv("error", rows.error().to_string())});
    co_return;
  }
  server_message::AgentList list;
  for (const auto& row : *rows) list.agents.push_back(agent_info_of(row, s.this_node));
  messages.push_back(ServerMessage::make(std::move(list)));
  // No cursor is given, since a connection that missed events cannot be relied on to know where
  // its copy stops.
  const std::optional<AgentHistoryCursor> whole;
  for (const auto& id : opened) {
    auto history = co_await agent_history_reply(services, id, whole);
    if (!history) {
      server_log().warn("failed to recover agent state", {kv("error", history.error().to_string())});
      co_return;
    }
    messages.push_back(std::move(*history));
  }
  for (const auto& message : messages)
    if (!server::send_to_client(out, message)) co_return;
}

}  // namespace wendro::daemon::agent
