// The agent requests on its record and the node's lists: title, read marks, report tags, the
// MCP servers a program may use, and another agent's last turns.

#include "daemon/agent/manage/handlers.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/messaging/tail.hpp"
#include "daemon/agent/config/claude_mcp_servers.hpp"
#include "daemon/agent/workspace/records.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// The work behind these requests is synchronous, so each handler passes it to the blocking pool
// and awaits the outcome. The inner lambdas capture by reference, which holds because the handler
// stays suspended, with its request alive, until the pool has finished.
void add_agent_mark_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::RenameAgent>(
      [services](RequestContext ctx, client_message::RenameAgent& request) -> asio::awaitable<Result<Replies>> {
        // The rename stores, replicates and broadcasts on the pool thread; the coroutine needs the
        // returned row just for the direct answer below.
        auto renamed = co_await run_blocking(*services->blocking, [&] { return handle_rename_agent(*services, request); });
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
        // Every other client hears of it through the agent broadcast; a session credential (an
        // agent's tool server naming itself) gets no agent broadcasts, so it is answered here.
        Replies replies;
        if (ctx.identity && ctx.identity->session_credential())
          replies.push_back(ServerMessage::make(server_message::AgentUpdated{agent_info_of(*renamed, services->this_node)}));
        // Without a session credential the list is empty, which still counts as success.
        co_return replies;
      });
  table.on<client_message::MarkAgentRead>(
      [services](RequestContext, client_message::MarkAgentRead& request) -> asio::awaitable<Result<void>> {
        // The result is already of type void, so it is passed on whole, including the success that
        // handle_mark_agent_read gives when the mark did not move.
        co_return co_await run_blocking(*services->blocking, [&] { return handle_mark_agent_read(*services, request); });
      });
  table.on<client_message::SetAgentReportTags>(
      [services](RequestContext, client_message::SetAgentReportTags& request) -> asio::awaitable<Result<void>> {
        // The updated row is dropped here because handle_set_agent_report_tags has already
        // broadcast it; just an error needs carrying over into the void result.
        auto set = co_await run_blocking(*services->blocking, [&] { return handle_set_agent_report_tags(*services, request); });
        if (!set) co_return std::unexpected(std::move(set.error()));
        co_return Result<void>{};
      });
  table.on<client_message::ListMcpServers>(
      [services](RequestContext, client_message::ListMcpServers& request) -> asio::awaitable<ServerMessage> {
        // This handler returns a bare message and not a Result, so anything the listing has to say
        // about a failure must be inside that message.
        co_return co_await run_blocking(*services->blocking, [&] { return handle_list_mcp_servers(*services, request); });
      });
  table.on<client_message::ReadAgentTail>(
      [services](RequestContext, client_message::ReadAgentTail& request) -> asio::awaitable<Result<Replies>> {
        auto tail = co_await run_blocking(*services->blocking,
                                          [&] { return read_agent_conversation(*services, request.agent_id, request.last_n); });
        if (!tail) co_return std::unexpected(std::move(tail.error()));
        // The tail is moved, as nothing reads it after the message is built.
        co_return Replies{ServerMessage::make(std::move(*tail))};
      });
  // Registered by message kind and not by a request type, so the lambda takes the context alone.
  table.on<ClientMessageKind::ListReadMarks>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    auto marks = co_await run_blocking(*services->blocking, [&] { return list_read_marks(*services); });
    // A new error is built with the old one flattened into its text, so the requester sees which
    // step failed.
    if (!marks) co_return failf("failed to list read marks: {}", marks.error().to_string());
    co_return Replies{ServerMessage::make(server_message::ReadMarkList{std::move(*marks)})};
  });
  table.on<client_message::SetReadMarks>(
      [services](RequestContext, client_message::SetReadMarks& request) -> asio::awaitable<Result<void>> {
        // The marks are read from the request on the pool thread; the requester gets no copy of
        // what was saved.
        auto saved = co_await run_blocking(*services->blocking, [&] { return save_read_marks(*services, request.marks); });
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        co_return Result<void>{};
      });
}

}  // namespace wendro::daemon::agent
