/*
 * Answers three read-only tool names by asking the daemon through tool_request and rendering its
 * reply as JSON text. run_task_read_tool picks the handler; each handler fetches the task list,
 * and the two that concern a single task pick it out of that list on the client side. task_runs
 * then makes a second request, since the node it has to name comes from the task found in the
 * list. Failures travel as the error side of Result, while an empty cluster or a task without runs
 * is a successful plain sentence instead of JSON.
 */
#include "client/mcp/task_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::size_t kStringBudget = 4000;

// An absent time becomes JSON null instead of a missing key, so task_summary gives the same set of
// keys for each task.
json::Value time_or_null(const std::optional<Timestamp>& t) { return t ? json::Value(t->to_rfc3339()) : json::Value(); }
json::Value id_or_null(const std::optional<Uuid>& id) { return id ? json::Value(id->to_string()) : json::Value(); }

// Has three outcomes: an error for text that is not a UUID, an empty optional when no id was
// passed, and the id itself. Callers therefore test twice: `!id` means a bad argument, `!*id`
// means none was given.
Result<std::optional<Uuid>> task_id_arg(const json::Value& args) {
  auto text = optional_str_arg(args, "task_id");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<Uuid>();
  auto id = Uuid::parse(**text);
  if (!id) return std::unexpected(std::move(id.error()).context("task_id must be a UUID"));
  return std::optional<Uuid>(*id);
}

// A non-negative integer n gives min(n, 50) and 0 gives 1; anything else gives 10.
std::size_t runs_limit(const json::Value& args) {
  const json::Value* v = arg_member(args, "limit");
  if (!v || !v->is_unsigned()) return 10;
  // The clamp works on 64 bits before the result becomes size_t, so a limit of 2^40 ends as 50 and
  // cannot wrap where size_t is narrower.
  return std::clamp<std::uint64_t>(v->as_unsigned(), 1, 50);
}

Task<Result<std::string>> list_tasks(const ToolConnectSettings& settings) {
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  if (tasks->empty()) co_return std::string("No scheduled tasks in the cluster.");
  json::Array out;
  for (const auto& t : *tasks) out.push_back(task_summary(t));
  co_return render_tool_json(json::Value(std::move(out)), kStringBudget, settings.token);
}

Task<Result<std::string>> get_task(const json::Value& args, const ToolConnectSettings& settings) {
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  auto task = find_task(*tasks, args);
  if (!task) co_return std::unexpected(std::move(task.error()));
  co_return render_tool_json(rec::to_value(*task), kStringBudget, settings.token);
}

Task<Result<std::string>> task_runs(const json::Value& args, const ToolConnectSettings& settings) {
  // The arguments are checked before the first request, so a missing or malformed id costs no
  // round trip.
  auto id = task_id_arg(args);
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!*id) co_return fail("task_id is required");
  const Uuid wanted = **id;
  const std::size_t limit = runs_limit(args);
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  const auto found = std::ranges::find(*tasks, wanted, &wendro::Task::id);
  if (found == tasks->end()) co_return fail("no task with that id");
  // The run list is asked for with the task's own node_id, which is why the task had to be found
  // first; a task bound to no node sends none.
  cm::ListTaskRuns request{.task_id = wanted,
                           .node_id = found->node_id ? std::optional(found->node_id->to_string()) : std::nullopt};
  ClientMessage message = ClientMessage::make(std::move(request));
  // Matching on task_id keeps a run list for some other task from being taken as this answer.
  // `wanted` is captured by value because the lambda is moved into the request.
  DaemonConnection::Accepts accepts = [wanted](const ServerMessage& m) {
    const auto* list = m.get<sm::TaskRunList>();
    return list && list->task_id == wanted;
  };
  auto reply = co_await tool_request(settings, std::move(message), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* runs = reply->get<sm::TaskRunList>();
  if (!runs) co_return std::unexpected(unexpected_response("ListTaskRuns"));
  if (runs->runs.empty()) co_return std::string("This task has not run yet.");
  json::Array out;
  // Takes runs from the front in the daemon's order, without sorting: limit 10 with 3 runs gives
  // 3, limit 2 gives the first two.
  for (std::size_t i = 0; i < runs->runs.size() && i < limit; ++i) out.push_back(rec::to_value(runs->runs[i]));
  co_return render_tool_json(json::Value(std::move(out)), kStringBudget, settings.token);
}

}  // namespace

// These names must stay in step with the chain in run_task_read_tool; a name added only here would
// end there in "unknown tool".
bool is_task_read_tool(std::string_view name) {
  return name == "wendro_list_tasks" || name == "wendro_get_task" || name == "wendro_task_runs";
}

Task<Result<std::string>> run_task_read_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings) {
  if (name == "wendro_list_tasks") co_return co_await list_tasks(settings);
  if (name == "wendro_get_task") co_return co_await get_task(arguments, settings);
  if (name == "wendro_task_runs") co_return co_await task_runs(arguments, settings);
  co_return failf("unknown tool: {}", name);
}

Task<Result<std::vector<wendro::Task>>> fetch_task_list(const ToolConnectSettings& settings) {
  ClientMessage message = ClientMessage::of(ClientMessageKind::ListTasks);
  auto reply = co_await tool_request(settings, std::move(message), accept_kind(Kind::TaskList));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* list = reply->get<sm::TaskList>();
  if (!list) co_return std::unexpected(unexpected_response("ListTasks"));
  // `list` points into `reply`, which ends with this coroutine, so the tasks are returned as a
  // copy.
  co_return list->tasks;
}

// An id takes precedence: once task_id is given, `name` is not looked at, even if no task has that
// id.
Result<wendro::Task> find_task(const std::vector<wendro::Task>& tasks, const json::Value& arguments) {
  auto id = task_id_arg(arguments);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) {
    const auto found = std::ranges::find(tasks, **id, &wendro::Task::id);
    if (found == tasks.end()) return failf("no task {}", (*id)->to_string());
    return *found;
  }
  auto name = optional_str_arg(arguments, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  if (!*name) return fail("pass task_id or name");
  // Collects all matches instead of stopping at the first, so an ambiguous name can be refused:
  // with tasks "Backup" and "backup", the name "BACKUP" fails and lists both ids. Unnamed tasks
  // never match. The pointers refer to `tasks`, which is not changed meanwhile.
  std::vector<const wendro::Task*> matches;
  for (const auto& t : tasks)
    if (t.name && text::iequals_ascii(*t.name, **name)) matches.push_back(&t);
  if (matches.empty()) return failf("no task named '{}'", **name);
  if (matches.size() > 1) {
    std::string ids;
    for (const auto* t : matches) ids += (ids.empty() ? "" : ", ") + t->id.to_string();
    return failf("{} tasks are named '{}'; pass task_id instead: {}", matches.size(), **name, ids);
  }
  return *matches.front();
}

// Members are appended in alphabetical order of their keys, and a new key has to be placed by hand
// to keep that order.
json::Value task_summary(const wendro::Task& task) {
  json::Object out;
  auto add = [&](std::string_view key, json::Value v) { out.push_back(json::Member{std::string(key), std::move(v)}); };
  add("executor", rec::to_value(task.executor));
  add("id", json::Value(task.id.to_string()));
  // The test is on the optional, not on the number, so exit code 0 is shown as 0 and null is left
  // for a task with no recorded exit code.
  add("last_exit_code", task.last_exit_code ? json::Value(std::int64_t{*task.last_exit_code}) : json::Value());
  add("last_run_at", time_or_null(task.last_run_at));
  add("name", task.name ? json::Value(*task.name) : json::Value());
  add("next_run_at", time_or_null(task.next_run_at));
  add("node_id", id_or_null(task.node_id));
  add("pause", task.pause ? rec::to_value(*task.pause) : json::Value());
  add("project_id", id_or_null(task.project_id));
  add("schedule", rec::to_value(task.schedule));
  add("status", rec::to_value(task.status));
  add("working_dir", json::Value(task.working_dir));
  return json::Value(std::move(out));
}

}  // namespace wendro::client::mcp
