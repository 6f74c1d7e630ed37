// A task move's steps carried to their nodes, and the whole move driven from the node a
// client asked.
#include "daemon/scheduler/moves/moves.hpp"

#include <algorithm>
#include <initializer_list>

#include "daemon/scheduler/log.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
using Phase = wendro::TaskMovePhase;

namespace {

struct StepIds {
  Uuid operation_id;
  Uuid task_id;  // nil where the step names none
};
StepIds step_ids(const wendro::TaskMoveStep& step) {
  return std::visit(
      [](const auto& v) -> StepIds {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, wendro::TaskMoveStep::Prepare>) return {v.operation_id, v.task_id};
        else if constexpr (std::is_same_v<T, wendro::TaskMoveStep::Stage>) return {v.bundle.operation_id, v.bundle.task.id};
        else return {v.operation_id, Uuid{}};
      },
      step.v);
}

ServerMessage step_result(const Uuid& op, Phase phase, std::optional<TaskMoveBundle> bundle = std::nullopt,
                          std::optional<Task> task = std::nullopt) {
  return ServerMessage::make(server_message::TaskMoveStepResult{op, phase, std::move(bundle), std::move(task)});
}

ServerMessage step_failed(const StepIds& ids, const Error& e, bool recoverable) {
  return ServerMessage::make(server_message::TaskMoveFailed{ids.operation_id, ids.task_id, e.message(), recoverable});
}

}  // namespace

asio::awaitable<ServerMessage> handle_task_move_step(const SchedulerHandle& s, const wendro::TaskMoveStep& step) {
  const auto ids = step_ids(step);
  const auto& op = ids.operation_id;
  if (const auto* p = std::get_if<wendro::TaskMoveStep::Prepare>(&step.v)) {
    auto r = co_await prepare_task_move(s, *p);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Prepared, std::move(*r));
  }
  if (const auto* st = std::get_if<wendro::TaskMoveStep::Stage>(&step.v)) {
    auto r = co_await stage_task_move(s, st->bundle);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Staged);
  }
  if (std::holds_alternative<wendro::TaskMoveStep::CommitSource>(step.v)) {
    auto r = co_await commit_task_move_source(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::SourceCommitted, std::move(*r));
  }
  if (std::holds_alternative<wendro::TaskMoveStep::ActivateTarget>(step.v)) {
    auto r = co_await activate_task_move_target(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Complete, std::nullopt, std::move(*r));
  }
  if (std::holds_alternative<wendro::TaskMoveStep::FinalizeSource>(step.v)) {
    auto r = co_await finalize_task_move_source(s, op);
    if (!r) co_return step_failed(ids, r.error(), true);
    co_return step_result(op, Phase::Complete);
  }
  const auto& abort = std::get<wendro::TaskMoveStep::Abort>(step.v);
  auto r = co_await abort_task_move(s, op, abort.reason);
  if (!r) co_return step_failed(ids, r.error(), true);
  co_return ServerMessage::make(server_message::TaskMoveAborted{op, *r});
}

asio::awaitable<ServerMessage> run_task_move_step(const TaskMoveRoute& route, const Uuid& node, wendro::TaskMoveStep step) {
  const auto ids = step_ids(step);
  const auto own = route.scheduler ? route.scheduler->cluster_node() : std::nullopt;
  if (!route.cluster || !own) co_return step_failed(ids, Error("task moves require a cluster"), false);
  if (node == *own) co_return co_await handle_task_move_step(route.scheduler, step);
  auto request = ClientMessage::make(client_message::TaskMoveStep{std::move(step)});
  auto replies = co_await server::forward_and_parse_reply(route.cluster.get(), std::move(request), node);
  if (replies.empty()) co_return server::error_reply("task move step returned no response");
  co_return std::move(replies.front());
}

namespace {

// A failure built from a node's answer: its own text where it has one.
ServerMessage failed_from_reply(const Uuid& op, const Uuid& task_id, const ServerMessage& reply, bool recoverable) {
  std::string message;
  if (const auto* e = reply.get<server_message::Error>()) message = e->message;
  else if (const auto* f = reply.get<server_message::TaskMoveFailed>()) message = f->message;
  else message = "unexpected task move response: " + to_json(reply);
  return ServerMessage::make(server_message::TaskMoveFailed{op, task_id, std::move(message), recoverable});
}

bool is_abort_confirmed(const ServerMessage& reply) {
  if (reply.get<server_message::TaskMoveAborted>()) return true;
  const auto* f = reply.get<server_message::TaskMoveFailed>();
  return f && f->message.find("not found") != std::string::npos;
}

// The phases after which the driver goes on with the next step.
bool goes_on(const ServerMessage& reply, std::initializer_list<Phase> phases) {
  const auto* r = reply.get<server_message::TaskMoveStepResult>();
  return r && std::find(phases.begin(), phases.end(), r->phase) != phases.end();
}

// A step that did not go on: resumable unless the node said it is not.
ServerMessage stopped_at(const Uuid& op, const Uuid& task_id, const ServerMessage& reply) {
  const auto* f = reply.get<server_message::TaskMoveFailed>();
  return failed_from_reply(op, task_id, reply, f ? f->recoverable : true);
}

}  // namespace

asio::awaitable<ServerMessage> handle_move_task(const TaskMoveRoute& route, const client_message::MoveTask& request) {
  const Uuid op = request.operation_id;
  const Uuid task_id = request.task_id;
  auto source = Uuid::parse(request.source_node_id);
  auto target = Uuid::parse(request.target_node_id);
  if (!source || !target)
    co_return ServerMessage::make(server_message::TaskMoveFailed{op, task_id, "invalid source or target node UUID", false});
  const wendro::TaskMoveStep prepare{wendro::TaskMoveStep::Prepare{op, task_id, *source, *target, request.destination_project_id,
                                                                   request.destination_working_dir}};
  auto prepared = co_await run_task_move_step(route, *source, prepare);
  const auto* packed = prepared.get<server_message::TaskMoveStepResult>();
  if (!packed || !packed->bundle || !goes_on(prepared, {Phase::Prepared, Phase::Complete}))
    co_return stopped_at(op, task_id, prepared);

  const wendro::TaskMoveStep stage{wendro::TaskMoveStep::Stage{*packed->bundle}};
  auto staged = co_await run_task_move_step(route, *target, stage);
  if (!goes_on(staged, {Phase::Staged, Phase::Complete})) {
    // The target refused: the source takes its task back, then the target forgets the move.
    auto refused = failed_from_reply(op, task_id, staged, false);
    const std::string refusal = refused.get<server_message::TaskMoveFailed>()->message;
    const wendro::TaskMoveStep abort{wendro::TaskMoveStep::Abort{op, "target refused staging: " + refusal}};
    auto at_source = co_await run_task_move_step(route, *source, abort);
    if (!at_source.get<server_message::TaskMoveAborted>()) {
      auto why = failed_from_reply(op, task_id, at_source, true);
      co_return ServerMessage::make(server_message::TaskMoveFailed{
          op, task_id, refusal + "; aborting on the source failed: " + why.get<server_message::TaskMoveFailed>()->message, true});
    }
    auto at_target = co_await run_task_move_step(route, *target, abort);
    if (!is_abort_confirmed(at_target)) {
      auto why = failed_from_reply(op, task_id, at_target, true);
      co_return ServerMessage::make(server_message::TaskMoveFailed{
          op, task_id, refusal + "; aborting on the target failed: " + why.get<server_message::TaskMoveFailed>()->message, true});
    }
    co_return refused;
  }

  const wendro::TaskMoveStep commit{wendro::TaskMoveStep::CommitSource{op}};
  auto committed = co_await run_task_move_step(route, *source, commit);
  if (!goes_on(committed, {Phase::SourceCommitted, Phase::Complete})) co_return stopped_at(op, task_id, committed);

  const wendro::TaskMoveStep activate{wendro::TaskMoveStep::ActivateTarget{op}};
  auto activated = co_await run_task_move_step(route, *target, activate);
  const auto* live = activated.get<server_message::TaskMoveStepResult>();
  if (!live || !live->task || !goes_on(activated, {Phase::Activated, Phase::Complete}))
    co_return stopped_at(op, task_id, activated);
  Task moved = *live->task;

  const wendro::TaskMoveStep finalize{wendro::TaskMoveStep::FinalizeSource{op}};
  auto finalized = co_await run_task_move_step(route, *source, finalize);
  if (!goes_on(finalized, {Phase::Complete})) co_return stopped_at(op, task_id, finalized);
  scheduler_log().info("task moved", {kv("task_id", task_id.to_string()), kv("operation_id", op.to_string()),
                                      kv("source", source->to_string()), kv("target", target->to_string())});
  co_return ServerMessage::make(server_message::TaskMoved{op, std::move(moved)});
}

asio::awaitable<ServerMessage> handle_abort_task_move(const TaskMoveRoute& route, const client_message::AbortTaskMove& request) {
  const Uuid op = request.operation_id;
  auto source = Uuid::parse(request.source_node_id);
  auto target = Uuid::parse(request.target_node_id);
  if (!source || !target)
    co_return ServerMessage::make(server_message::TaskMoveFailed{op, Uuid{}, "invalid source or target node UUID", false});
  const wendro::TaskMoveStep step{wendro::TaskMoveStep::Abort{op, "aborted explicitly by client"}};
  auto at_source = co_await run_task_move_step(route, *source, step);
  const auto* aborted = at_source.get<server_message::TaskMoveAborted>();
  if (!aborted) co_return failed_from_reply(op, Uuid{}, at_source, true);
  const Uuid task_id = aborted->task_id;
  auto at_target = co_await run_task_move_step(route, *target, step);
  if (is_abort_confirmed(at_target)) co_return ServerMessage::make(server_message::TaskMoveAborted{op, task_id});
  co_return failed_from_reply(op, task_id, at_target, true);
}

}  // namespace wendro::daemon::scheduler
