// The task requests registered in the handler table: each takes its payload and answers with
// the request body of daemon/scheduler/requests/requests.cpp (or the task move driver).
#include "daemon/scheduler/requests/requests.hpp"

#include "daemon/scheduler/requests/listing.hpp"
#include "daemon/scheduler/moves/moves.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
using server::RequestContext;

void add_task_handlers(server::HandlerTable& table, SchedulerHandle scheduler) {
  if (!scheduler) return;
  auto s = std::move(scheduler);
  table.on<client_message::CreateTask>(
      [s](RequestContext ctx, client_message::CreateTask& request) -> asio::awaitable<std::vector<ServerMessage>> {
        request.run_as_user = run_as_for_identity(ctx.identity.get(), request.run_as_user);
        co_return co_await handle_create_task(s, request);
      });
  table.on<client_message::UpdateTask>(
      [s](RequestContext ctx, client_message::UpdateTask& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        if (ctx.identity && ctx.identity->session_credential() && request.run_as_user.given()) {
          auto account = run_as_for_identity(ctx.identity.get(), std::nullopt);
          request.run_as_user = account ? rec::Patch<std::string>::of(*account) : rec::Patch<std::string>::clear();
        }
        co_return co_await handle_update_task(s, request);
      });
  table.on<client_message::CancelTask>([s](RequestContext, client_message::CancelTask& request) -> asio::awaitable<std::vector<ServerMessage>> {
    co_return co_await handle_cancel_task(s, request.task_id);
  });
  table.on<client_message::DeleteTask>(
      [s](RequestContext, client_message::DeleteTask& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return co_await handle_delete_task(s, request.task_id);
      });
  table.on<client_message::TriggerTask>(
      [s](RequestContext, client_message::TriggerTask& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return co_await handle_trigger_task(s, request.task_id);
      });
  // In a cluster, this node's own tasks: what a forwarded list is answered with, so the
  // cluster's fan-out (the routed table's `list_tasks`) goes one hop. A standalone node lists the
  // fail-over copies it still holds with its own tasks.
  table.on<ClientMessageKind::ListTasks>([s](RequestContext) {
    if (s->cluster_peers()) return handle_list_tasks(*s);
    return ServerMessage::make(server_message::TaskList{merge_task_listings(s->list_tasks(), list_failover_copies(*s))});
  });
  table.on<client_message::GetTask>(
      [s](RequestContext, client_message::GetTask& request) { return handle_get_task(*s, request.task_id); });
  table.on<client_message::ListTaskRuns>(
      [s](RequestContext, client_message::ListTaskRuns& request) -> asio::awaitable<std::vector<ServerMessage>> {
        auto reply = co_await handle_list_task_runs(s, request.task_id);
        co_return std::vector{std::move(reply)};
      });
  table.on<client_message::MoveTask>(
      [s](RequestContext, client_message::MoveTask& request) -> asio::awaitable<std::vector<ServerMessage>> {
        const TaskMoveRoute route{.scheduler = s, .cluster = s->cluster_peers()};
        auto reply = co_await handle_move_task(route, request);
        co_return std::vector{std::move(reply)};
      });
  table.on<client_message::AbortTaskMove>(
      [s](RequestContext, client_message::AbortTaskMove& request) -> asio::awaitable<std::vector<ServerMessage>> {
        const TaskMoveRoute route{.scheduler = s, .cluster = s->cluster_peers()};
        auto reply = co_await handle_abort_task_move(route, request);
        co_return std::vector{std::move(reply)};
      });
  table.on<client_message::ClearTaskRuns>(
      [s](RequestContext, client_message::ClearTaskRuns& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return co_await handle_clear_task_runs(s, request.task_id);
      });
}

}  // namespace wendro::daemon::scheduler
