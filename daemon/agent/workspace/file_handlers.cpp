// The agent workspace requests on its files: the instructions file read and written, and a
// file's contents read in chunks.

#include "daemon/agent/manage/handlers.hpp"

#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/agent/workspace/records.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// Each handler hands its file work to run_blocking and resumes to build the reply. The lambdas
// passed there capture by reference, which holds because the coroutine waits for them and its
// request stays alive meanwhile. The services pointer is copied into every handler, so the table
// keeps it alive.
void add_agent_workspace_file_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::GetAgentWorkspaceInstructions>(
      [services](RequestContext, client_message::GetAgentWorkspaceInstructions& request) -> asio::awaitable<Result<Replies>> {
        auto text = co_await run_blocking(*services->blocking, [&] { return handle_get_agent_workspace_instructions(*services, request.agent_id); });
        // The error is rebuilt from its text, so just the message goes on to the dispatcher.
        if (!text) co_return fail(text.error().to_string());
        co_return Replies{ServerMessage::make(server_message::AgentWorkspaceInstructions{.agent_id = request.agent_id, .content = std::move(*text)})};
      });
  table.on<client_message::SetAgentWorkspaceInstructions>(
      [services](RequestContext, client_message::SetAgentWorkspaceInstructions& request) -> asio::awaitable<Result<Replies>> {
        // The reply carries the text the handler returns, not the request's own, in the same
        // message type that answers a read. A client can treat both answers alike.
        auto text = co_await run_blocking(*services->blocking, [&] { return handle_set_agent_workspace_instructions(*services, request); });
        if (!text) co_return fail(text.error().to_string());
        co_return Replies{ServerMessage::make(server_message::AgentWorkspaceInstructions{.agent_id = request.agent_id, .content = std::move(*text)})};
      });
  table.on<client_message::ReadAgentWorkspaceFile>(
      [services](RequestContext, client_message::ReadAgentWorkspaceFile& request) -> asio::awaitable<Result<Replies>> {
        auto chunk = co_await run_blocking(*services->blocking, [&] { return serve_workspace_file_read(*services, request); });
        // Here the error object is passed on unchanged, unlike in the two instruction handlers.
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        co_return Replies{ServerMessage::make(std::move(*chunk))};
      });
}

}  // namespace wendro::daemon::agent
