// The named agent workspace records: made, listed, saved and deleted.

#include "daemon/agent/manage/handlers.hpp"

#include "daemon/agent/workspace/records.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// Each handler holds its own shared_ptr to the services, so they live as long as the handlers do.
// The work touches the database and the disk, so it goes through run_blocking. The inner lambdas
// capture by reference, which holds because the coroutine stays suspended, with its request in
// place, until the work is done.
void add_agent_workspace_record_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::CreateAgentWorkspace>(
      [services](RequestContext, client_message::CreateAgentWorkspace& request) -> asio::awaitable<ServerMessage> {
        // The reply function has already turned a failure into an error message, so there is no
        // Result to unwrap here.
        co_return co_await run_blocking(*services->blocking, [&] { return create_agent_workspace_reply(*services, request); });
      });
  table.on<client_message::CreateWorkspaceProject>(
      [services](RequestContext, client_message::CreateWorkspaceProject& request) -> asio::awaitable<ServerMessage> {
        co_return co_await run_blocking(*services->blocking, [&] { return create_workspace_project_reply(*services, request); });
      });
  // Registered by kind alone, since a list request has no fields to hand over.
  table.on<ClientMessageKind::ListAgentWorkspaces>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    auto list = co_await run_blocking(*services->blocking, [&] { return list_agent_workspaces(*services->db); });
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return Replies{ServerMessage::make(server_message::AgentWorkspaceList{std::move(*list)})};
  });
  table.on<client_message::SaveAgentWorkspace>(
      [services](RequestContext, client_message::SaveAgentWorkspace& request) -> asio::awaitable<Result<Replies>> {
        // A successful save has already been announced from within this call; the reply below
        // comes on top of that.
        auto saved = co_await run_blocking(*services->blocking, [&] { return handle_save_agent_workspace(*services, request); });
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        co_return Replies{ServerMessage::make(server_message::AgentWorkspaceSaved{std::move(*saved)})};
      });
  table.on<client_message::DeleteAgentWorkspace>(
      [services](RequestContext, client_message::DeleteAgentWorkspace& request) -> asio::awaitable<Result<Replies>> {
        auto deleted = co_await run_blocking(*services->blocking, [&] { return handle_delete_agent_workspace(*services, request.id); });
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
        // A deletion answers with the same message as a save: the record it carries has `removed`
        // set, and that flag tells the two apart.
        co_return Replies{ServerMessage::make(server_message::AgentWorkspaceSaved{std::move(*deleted)})};
      });
}

}  // namespace wendro::daemon::agent
