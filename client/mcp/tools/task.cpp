#include "client/mcp/tools/task.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/mcp/tools/task_args.hpp"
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
constexpr std::size_t kRunOutputChars = 3000;

json::Value time_or_null(const std::optional<Timestamp>& t) { return t ? json::Value(t->to_rfc3339()) : json::Value(); }
json::Value id_or_null(const std::optional<Uuid>& id) { return id ? json::Value(id->to_string()) : json::Value(); }

// A non-negative integer n gives min(n, 50) and 0 gives 1; anything else gives 10.
std::size_t runs_limit(const json::Value& args) {
  const json::Value* v = arg_member(args, "limit");
  if (!v || !v->is_unsigned()) return 10;
  return std::clamp<std::uint64_t>(v->as_unsigned(), 1, 50);
}

Task<Result<std::string>> list_tasks(const ToolConnectSettings& settings) {
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  if (tasks->empty()) co_return std::string("No scheduled tasks in the cluster.");
  json::Array out;
  for (const auto& t : *tasks) out.push_back(task_summary_json(t));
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
  auto id = read_task_id_arg(args);
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!*id) co_return fail("task_id is required");
  const Uuid wanted = **id;
  const std::size_t limit = runs_limit(args);
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  const auto found = std::ranges::find(*tasks, wanted, &wendro::Task::id);
  if (found == tasks->end()) co_return fail("no task with that id");
  cm::ListTaskRuns request{.task_id = wanted,
                           .node_id = found->node_id ? std::optional(found->node_id->to_string()) : std::nullopt};
  ClientMessage message = ClientMessage::make(std::move(request));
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
  for (std::size_t i = 0; i < runs->runs.size() && i < limit; ++i) {
    TaskRun run = runs->runs[i];
    if (run.output) run.output = clip_run_output(*run.output, kRunOutputChars);
    out.push_back(rec::to_value(run));
  }
  co_return render_tool_json(json::Value(std::move(out)), kStringBudget, settings.token);
}

json::Value single(std::string_view key, json::Value value) {
  json::Object out;
  out.push_back(json::Member{std::string(key), std::move(value)});
  return json::Value(std::move(out));
}

Task<Result<std::string>> create_task(const json::Value& args, const ToolConnectSettings& settings) {
  auto executor = read_task_executor(args);
  if (!executor) co_return std::unexpected(std::move(executor.error()));
  if (!*executor) co_return fail("command or prompt is required");
  auto dir_text = optional_str_arg(args, "working_dir");
  if (!dir_text) co_return std::unexpected(std::move(dir_text.error()));
  if (!*dir_text) co_return fail("working_dir is required");
  auto dir = check_absolute_dir(**dir_text);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  auto schedule_text = optional_str_arg(args, "schedule");
  if (!schedule_text) co_return std::unexpected(std::move(schedule_text.error()));
  if (!*schedule_text) co_return fail("schedule is required");
  auto schedule = parse_schedule_text(**schedule_text);
  if (!schedule) co_return std::unexpected(std::move(schedule.error()));
  auto project_text = optional_str_arg(args, "project_id");
  if (!project_text) co_return std::unexpected(std::move(project_text.error()));
  std::optional<Uuid> project;
  if (*project_text) {
    auto id = Uuid::parse(**project_text);
    if (!id) co_return std::unexpected(std::move(id.error()).context("project_id must be a UUID"));
    project = *id;
  }
  auto node_text = optional_str_arg(args, "node_id");
  if (!node_text) co_return std::unexpected(std::move(node_text.error()));
  std::optional<std::string> node;
  if (*node_text) {
    auto id = Uuid::parse(**node_text);
    if (!id) co_return std::unexpected(std::move(id.error()).context("node_id must be a UUID"));
    node = id->to_string();
  }
  auto timeout = optional_integer_arg(args, "timeout_seconds");
  if (!timeout) co_return std::unexpected(std::move(timeout.error()));
  if (*timeout && **timeout == 0) co_return fail("timeout_seconds must be at least 1");
  auto name = optional_str_arg(args, "name");
  if (!name) co_return std::unexpected(std::move(name.error()));
  cm::CreateTask request{.name = std::move(*name),
                         .executor = std::move(**executor),
                         .working_dir = std::move(*dir),
                         .schedule = std::move(*schedule),
                         .project_id = project,
                         .env = {},
                         .timeout_seconds = *timeout,
                         .failover_nodes = {},
                         .node_id = std::move(node)};
  ClientMessage message = ClientMessage::make(std::move(request));
  auto accept = accept_kind(Kind::TaskCreated);
  auto reply = co_await tool_request(settings, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* created = reply->get<sm::TaskCreated>();
  if (!created) co_return std::unexpected(unexpected_response("CreateTask"));
  co_return render_tool_json(single("created", task_summary_json(created->task)), kStringBudget, settings.token);
}

// The one changing request of a tool for the task found, or its argument failure.
Result<ClientMessage> change_request(std::string_view name, const wendro::Task& task, const json::Value& args) {
  std::optional<std::string> node = task.node_id ? std::optional(task.node_id->to_string()) : std::nullopt;
  if (name == "wendro_task_trigger") return ClientMessage::make(cm::TriggerTask{.task_id = task.id, .node_id = node});
  if (name == "wendro_task_cancel") return ClientMessage::make(cm::CancelTask{.task_id = task.id, .node_id = node});
  if (name == "wendro_task_delete") return ClientMessage::make(cm::DeleteTask{.task_id = task.id, .node_id = node});
  if (name == "wendro_task_resume") {
    cm::UpdateTask update = blank_task_update(task);
    update.pause = TaskPauseChange{TaskPauseChange::Resume{}};
    return ClientMessage::make(std::move(update));
  }
  if (name == "wendro_task_pause") {
    auto until = read_pause_window(args, Timestamp::now());
    if (!until) return std::unexpected(std::move(until.error()));
    cm::UpdateTask update = blank_task_update(task);
    update.pause = TaskPauseChange{TaskPauseChange::Pause{.until = *until}};
    return ClientMessage::make(std::move(update));
  }
  auto update = build_task_update(task, args);
  if (!update) return std::unexpected(std::move(update.error()));
  return ClientMessage::make(std::move(*update));
}

std::string_view result_word(std::string_view name) {
  if (name == "wendro_task_update") return "updated";
  if (name == "wendro_task_pause") return "paused";
  if (name == "wendro_task_resume") return "resumed";
  if (name == "wendro_task_trigger") return "triggered";
  if (name == "wendro_task_cancel") return "cancelled";
  return "deleted";
}

Task<Result<std::string>> change_task(const std::string& name, const json::Value& args, const ToolConnectSettings& settings) {
  auto tasks = co_await fetch_task_list(settings);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));
  auto task = resolve_task_ref(*tasks, args);
  if (!task) co_return std::unexpected(std::move(task.error()));
  auto message = change_request(name, *task, args);
  if (!message) co_return std::unexpected(std::move(message.error()));
  const Uuid id = task->id;
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    if (const auto* updated = m.get<sm::TaskUpdated>()) return updated->task.id == id;
    if (const auto* deleted = m.get<sm::TaskDeleted>()) return deleted->task_id == id;
    return false;
  };
  auto reply = co_await tool_request(settings, std::move(*message), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  json::Value value;
  if (const auto* updated = reply->get<sm::TaskUpdated>()) {
    value = task_summary_json(updated->task);
  } else if (reply->get<sm::TaskDeleted>()) {
    json::Object gone{json::Member{"id", json::Value(id.to_string())},
                      json::Member{"name", task->name ? json::Value(*task->name) : json::Value()}};
    value = json::Value(std::move(gone));
  } else {
    co_return fail("unexpected response");
  }
  co_return render_tool_json(single(result_word(name), std::move(value)), kStringBudget, settings.token);
}

}  // namespace

bool is_task_write_tool(std::string_view name) {
  static constexpr std::string_view kNames[] = {"wendro_task_create", "wendro_task_update",  "wendro_task_delete",
                                                "wendro_task_trigger", "wendro_task_cancel", "wendro_task_pause",
                                                "wendro_task_resume"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

Task<Result<std::string>> run_task_write_tool(const std::string& name, const json::Value& arguments,
                                              const ToolConnectSettings& settings) {
  if (!is_task_write_tool(name)) co_return failf("unknown tool: {}", name);
  if (name == "wendro_task_create") co_return co_await create_task(arguments, settings);
  co_return co_await change_task(name, arguments, settings);
}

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
  auto accept = accept_kind(Kind::TaskList);
  auto reply = co_await tool_request(settings, std::move(message), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* list = reply->get<sm::TaskList>();
  if (!list) co_return std::unexpected(unexpected_response("ListTasks"));
  co_return list->tasks;
}

Result<wendro::Task> find_task(const std::vector<wendro::Task>& tasks, const json::Value& arguments) {
  auto id = read_task_id_arg(arguments);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) {
    const auto found = std::ranges::find(tasks, **id, &wendro::Task::id);
    if (found == tasks.end()) return failf("no task {}", (*id)->to_string());
    return *found;
  }
  auto name = optional_str_arg(arguments, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  if (!*name) return fail("pass task_id or name");
  std::vector<const wendro::Task*> matches;
  for (const auto& t : tasks)
    if (task_name_matches(t, **name)) matches.push_back(&t);
  if (matches.empty()) return failf("no task named '{}'", **name);
  if (matches.size() > 1) {
    std::string ids;
    for (const auto* t : matches) ids += (ids.empty() ? "" : ", ") + t->id.to_string();
    return failf("{} tasks are named '{}'; pass task_id instead: {}", matches.size(), **name, ids);
  }
  return *matches.front();
}

json::Value task_summary(const wendro::Task& task) {
  json::Object out;
  auto add = [&](std::string_view key, json::Value v) { out.push_back(json::Member{std::string(key), std::move(v)}); };
  add("executor", rec::to_value(task.executor));
  add("id", json::Value(task.id.to_string()));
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
