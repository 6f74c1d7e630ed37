#pragma once
// Moving a task between two nodes, step by step, each step on the node it names. Every node
// keeps a journal row per move (its role and the phase reached), and every step reads it first,
// so a step sent again after a lost answer, a crash or a restart either does its work, finds it
// done and answers the same, or refuses with a text that says why. While a move holds a task,
// the task's runs do not start (a move fence, re-made from the journal after a restart).
//
// `run_task_move_step` carries a step to its node (here, or forwarded); `handle_move_task` drives
// a whole move from the node a client asked; `handle_abort_task_move` abandons a move: the
// source first, then the target.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/scheduler.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/task/task_move.hpp"

namespace wendro::daemon::scheduler {

// One step on this node: its result, `task_move_aborted`, or `task_move_failed` (recoverable)
// carrying the error's text.
boost::asio::awaitable<ServerMessage> handle_task_move_step(const SchedulerHandle& scheduler, const wendro::TaskMoveStep& step);

// The step operations (the errors are the refusals).
boost::asio::awaitable<Result<TaskMoveBundle>> prepare_task_move(const SchedulerHandle& scheduler,
                                                                 const wendro::TaskMoveStep::Prepare& step);
boost::asio::awaitable<Result<void>> stage_task_move(const SchedulerHandle& scheduler, const TaskMoveBundle& bundle);
boost::asio::awaitable<Result<TaskMoveBundle>> commit_task_move_source(const SchedulerHandle& scheduler, const Uuid& operation_id);
boost::asio::awaitable<Result<Task>> activate_task_move_target(const SchedulerHandle& scheduler, const Uuid& operation_id);
boost::asio::awaitable<Result<void>> finalize_task_move_source(const SchedulerHandle& scheduler, const Uuid& operation_id);
// The task id of the aborted move.
boost::asio::awaitable<Result<Uuid>> abort_task_move(const SchedulerHandle& scheduler, const Uuid& operation_id,
                                                     const std::string& reason);

// Where steps go: this node's scheduler, and the cluster that carries steps to other nodes
// (none on a standalone node).
struct TaskMoveRoute {
  SchedulerHandle scheduler;
  std::shared_ptr<server::PeerForwarder> cluster;
};
// Exactly one message: the node's first answer, or why there is none.
boost::asio::awaitable<ServerMessage> run_task_move_step(const TaskMoveRoute& route, const Uuid& node, wendro::TaskMoveStep step);
// Prepare on the source, stage on the target, commit the source, activate the target, finalize
// the source: `task_moved`, or `task_move_failed` for the first step that did not go on. A
// target that refuses the staging gets the move aborted, on the source and then on the target.
// Every step repeats under the operation id, so a move stopped on the way resumes when asked
// again (`recoverable`).
boost::asio::awaitable<ServerMessage> handle_move_task(const TaskMoveRoute& route, const client_message::MoveTask& request);
boost::asio::awaitable<ServerMessage> handle_abort_task_move(const TaskMoveRoute& route,
                                                             const client_message::AbortTaskMove& request);

}  // namespace wendro::daemon::scheduler
