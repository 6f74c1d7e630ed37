#pragma once
// The task requests this node serves for the tasks it owns: create, update, cancel, delete,
// trigger, list and read tasks, list and clear their runs. A failure is one `error` reply.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::scheduler {

// The client requests. The internal kinds peers forward (`sync_task_replica`, `task_move_step`)
// take no client handler: the forwarded-request service calls `handle_sync_task_replica` and
// `handle_task_move_step` for them.
void add_task_handlers(server::HandlerTable& table, SchedulerHandle scheduler);

// The normalised failover set; a set that is not empty is refused while no cluster node runs.
Result<std::vector<Uuid>> validate_failover_nodes(const Scheduler& scheduler, const std::vector<Uuid>& nodes);

// The request bodies; the caller keeps the arguments alive until the result.
boost::asio::awaitable<Result<Task>> create_task(const SchedulerHandle& scheduler, const client_message::CreateTask& request);
boost::asio::awaitable<std::vector<ServerMessage>> handle_create_task(const SchedulerHandle& scheduler,
                                                                      const client_message::CreateTask& request);
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_update_task(const SchedulerHandle& scheduler,
                                                                              const client_message::UpdateTask& request);
boost::asio::awaitable<std::vector<ServerMessage>> handle_cancel_task(const SchedulerHandle& scheduler, const Uuid& task_id);
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_delete_task(const SchedulerHandle& scheduler, const Uuid& task_id);
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_trigger_task(const SchedulerHandle& scheduler, const Uuid& task_id);
// `task_list` with this node's tasks; `get_task` as a `task_list` of the one task (empty when
// unknown); `list_task_runs` newest first (empty when they cannot be read); `clear_task_runs`
// as an empty `task_run_list`.
ServerMessage handle_list_tasks(const Scheduler& scheduler);
ServerMessage handle_get_task(const Scheduler& scheduler, const Uuid& task_id);
boost::asio::awaitable<ServerMessage> handle_list_task_runs(const SchedulerHandle& scheduler, const Uuid& task_id);
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_clear_task_runs(const SchedulerHandle& scheduler,
                                                                                  const Uuid& task_id);

// A session credential's tasks run as the session's own account, whatever the request names:
// an agent must not schedule commands as another user. A root session's have none (the node's
// defaults then apply): root is never a run-as account.
std::optional<std::string> run_as_for_identity(const ConnectionIdentity* identity, const std::optional<std::string>& asked);

}  // namespace wendro::daemon::scheduler
