// `open_agent` and `preload_agent`: the agent's history since the client's cursor; opening
// also brings up its runtime and its workspace watch.

#include "daemon/agent/requests.hpp"

#include "daemon/agent/conversation/history.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/agent/workspace/sync/watch.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

}  // namespace

asio::awaitable<Result<ServerMessage>> agent_history_reply(const ServicesHandle& services, const Uuid& agent_id,
                                                           const std::optional<AgentHistoryCursor>& since) {
  const auto& s = *services;
  struct Opened {
    std::optional<db::AgentInfoRow> agent;
    db::TranscriptSince since;
  };
  auto opened = co_await run_blocking(*s.blocking, [&]() -> Result<Opened> {
    auto agent = db::load_agent(*s.db, agent_id.to_string());
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (!*agent) return Opened{};
    std::optional<db::AgentHistoryCursor> cursor;
    if (since) cursor = db::AgentHistoryCursor{since->seq, since->entry_id.to_string()};
    auto page = db::load_agent_transcript_since(*s.db, agent_id.to_string(), cursor);
    if (!page) return std::unexpected(std::move(page.error()));
    return Opened{std::move(*agent), std::move(*page)};
  });
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (!opened->agent) co_return ServerMessage::make(server_message::AgentDeleted{agent_id});
  server_message::AgentHistory history{.agent = agent_info_of(*opened->agent, s.this_node),
                                       .entries = history_for_client(std::move(opened->since.entries)),
                                       .append = false,
                                       .cursor = std::nullopt};
  if (opened->since.cursor)
    if (auto entry = Uuid::parse(opened->since.cursor->entry_id)) history.cursor = AgentHistoryCursor{opened->since.cursor->seq, *entry};
  co_return ServerMessage::make(std::move(history));
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_open_agent(const ServicesHandle& services, const client_message::OpenAgent& request) {
  auto history = co_await agent_history_reply(services, request.agent_id, request.since);
  if (!history) co_return std::unexpected(std::move(history.error()));
  std::vector<ServerMessage> replies{std::move(*history)};
  if (replies.front().kind == ServerMessageKind::AgentDeleted) co_return replies;
  // Opening brings the runtime up, so that the next message is taken at once.
  auto runtime = co_await ensure_agent_runtime(services, request.agent_id);
  if (runtime) replies.push_back(ServerMessage::make(server_message::AgentUpdated{agent_info_of(*runtime, services->this_node)}));
  else
    agent_log().warn("could not start an opened agent's runtime",
                     {kv("agent_id", request.agent_id.to_string()), kv("error", runtime.error().to_string())});
  // The workspace list is brought up to date behind the reply, and kept so by a watcher.
  if (runtime) {
    const auto watched = *runtime;
    spawn_logged(services->loop, "agent workspace watch", watch_shared_agent_workspace(services, watched));
  } else {
    reconcile_workspace_in_background(services, request.agent_id);
  }
  co_return replies;
}

}  // namespace wendro::daemon::agent
