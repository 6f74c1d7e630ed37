/*
 * Turns a parsed `task` command line into one daemon request, sends it and prints text made from
 * the reply. run_task_command passes the two move subcommands on to run_task_move_command; for the
 * rest task_request builds the message, or an error, without touching the connection, accept_task
 * builds the test that picks out the matching reply, and ask does the exchange. The reply kind is
 * chosen from the subcommand, and the printing code relies on that choice when it reads the reply.
 * set_task_pause takes the same path for callers that hold ids instead of a command line.
 */
#include "client/commands/tasks/commands.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/commands/tasks/move_commands.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

Result<Uuid> task_id_of(const cli::Matches& c) {
  auto id = uuid_arg(c, "task_id");
  if (!id) return fail("the following required argument was not provided: task_id");
  return *id;
}

std::optional<std::string> node_text(const cli::Matches& c) {
  auto node = uuid_arg(c, "node");
  if (!node) return std::nullopt;
  return node->to_string();
}

std::vector<Uuid> failover_nodes_of(const cli::Matches& c) {
  std::vector<Uuid> out;
  for (const auto& text : c.many("failover_node"))
    if (auto id = Uuid::parse(text)) out.push_back(*id);
  return out;
}

AgentTaskArgs agent_args_of(const cli::Matches& c) {
  return AgentTaskArgs{c.one("prompt"), c.one("agent"), c.one("model"), c.one("effort"), c.flag("continue_agent")};
}

Result<ClientMessage> new_request(const cli::Matches& c) {
  auto schedule = parse_task_schedule(c.one("schedule").value_or("once"));
  if (!schedule) return std::unexpected(std::move(schedule.error()));
  auto executor = task_executor_from_options(c.one("cmd"), agent_args_of(c));
  if (!executor) return std::unexpected(std::move(executor.error()));
  cm::CreateTask request;
  request.name = c.one("name");
  request.executor = std::move(*executor);
  request.working_dir = absolute_path_arg(c.one("dir").value_or("."));
  request.schedule = std::move(*schedule);
  request.project_id = uuid_arg(c, "project");
  // A new task has no earlier account to clear, so a blank --user leaves run_as_user unset, just
  // as no --user does.
  if (auto user = parse_clearable_account(c.one("user")); user.kind == AccountChange::Kind::set)
    request.run_as_user = user.name;
  request.failover_nodes = failover_nodes_of(c);
  request.node_id = node_text(c);
  return ClientMessage::make(std::move(request));
}

// Sets just the fields whose options were given and leaves the others unset in the message, where
// new_request would fill in defaults.
Result<ClientMessage> update_request(const cli::Matches& c, const Uuid& id) {
  cm::UpdateTask request;
  request.task_id = id;
  request.name = c.one("name");
  auto spec = agent_task_spec_from_args(agent_args_of(c));
  if (!spec) return std::unexpected(std::move(spec.error()));
  // `spec` is a result around an optional: the check above was for an error, this one asks whether
  // --prompt was given. With a prompt, --cmd is not looked at; with neither, the executor stays
  // unset.
  if (*spec)
    request.executor = TaskExecutor{std::move(**spec)};
  else if (auto cmd = c.one("cmd"))
    request.executor = TaskExecutor{TaskExecutor::Shell{*cmd}};
  if (auto dir = c.one("dir")) request.working_dir = absolute_path_arg(*dir);
  if (auto text = c.one("schedule")) {
    auto schedule = parse_task_schedule(*text);
    if (!schedule) return std::unexpected(std::move(schedule.error()));
    request.schedule = std::move(*schedule);
  }
  // An absent --user leaves the patch as it is, blank text sends an explicit clear, and a name
  // sends that name.
  switch (auto user = parse_clearable_account(c.one("user")); user.kind) {
    case AccountChange::Kind::keep: break;
    case AccountChange::Kind::clear: request.run_as_user = rec::Patch<std::string>::clear(); break;
    case AccountChange::Kind::set: request.run_as_user = rec::Patch<std::string>::of(user.name); break;
  }
  // The flag sends an empty list, which differs from leaving the field unset, and it wins over
  // nodes given beside it.
  if (c.flag("no_failover"))
    request.failover_nodes = std::vector<Uuid>{};
  else if (auto nodes = failover_nodes_of(c); !nodes.empty())
    request.failover_nodes = std::move(nodes);
  request.node_id = node_text(c);
  return ClientMessage::make(std::move(request));
}

ClientMessage pause_request(const Uuid& id, TaskPauseChange change, std::optional<std::string> node) {
  cm::UpdateTask request;
  request.task_id = id;
  request.pause = std::move(change);
  request.node_id = std::move(node);
  return ClientMessage::make(std::move(request));
}

// The end of a `pause`: --for from now, --until as given, else none.
Result<std::optional<Timestamp>> pause_end(const cli::Matches& c, const Timestamp& now) {
  if (auto text = c.one("duration")) {
    auto seconds = parse_task_duration(*text);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    // Written as a subtraction because the sum itself could overflow, which is undefined for
    // signed integers; parse_task_duration returns positive values, so the right side cannot. At
    // 1000 seconds, --for 2h passes and the pause ends at 8200.
    if (now.seconds() > INT64_MAX - *seconds) return failf("--for {} ends past the last representable time", *text);
    return std::optional<Timestamp>(Timestamp(now.seconds() + *seconds, 0));
  }
  if (auto text = c.one("until")) {
    auto until = Timestamp::parse_rfc3339(*text);
    if (!until) return std::unexpected(std::move(until.error()));
    return std::optional<Timestamp>(*until);
  }
  return std::optional<Timestamp>{};
}

// The reply that ends the wait: the first of `kind`, or, for an id, the one about that task.
DaemonConnection::Accepts accept_task(ServerMessageKind kind, std::optional<Uuid> id) {
  // Captures by value, since the test is called after this function has returned. Kinds that are
  // neither of the two types below, such as a task list, pass on kind alone.
  return [kind, id](const ServerMessage& m) {
    if (m.kind != kind) return false;
    if (!id) return true;
    if (const auto* updated = m.get<sm::TaskUpdated>()) return updated->task.id == *id;
    if (const auto* deleted = m.get<sm::TaskDeleted>()) return deleted->task_id == *id;
    return true;
  };
}

// An Error message can come back although `accepts` names another kind, and it becomes a failure
// here; callers may therefore read the expected type from a success without a null check.
Task<Result<ServerMessage>> ask(DaemonConnection& conn, const Console& console, ClientMessage request,
                                DaemonConnection::Accepts accepts) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  co_return std::move(*reply);
}

}  // namespace

bool is_task_command(const cli::Matches& c) { return c.is({"task"}); }

// `ls` and `new` are answered before the task id is read because they name no task; below that
// point the id is required, and a missing one is reported ahead of an unknown subcommand.
Result<ClientMessage> task_request(const cli::Matches& c, const Timestamp& now) {
  const std::string sub = sub_of(c);
  if (sub.empty()) return fail("a subcommand is required but one was not provided");
  if (sub == "ls") return ClientMessage::of(ClientMessageKind::ListTasks);
  if (sub == "new") return new_request(c);
  auto id = task_id_of(c);
  if (!id) return std::unexpected(std::move(id.error()));
  if (sub == "get") return ClientMessage::make(cm::GetTask{*id, node_text(c)});
  if (sub == "update") return update_request(c, *id);
  if (sub == "rm") return ClientMessage::make(cm::DeleteTask{*id, node_text(c)});
  if (sub == "cancel") return ClientMessage::make(cm::CancelTask{*id, node_text(c)});
  if (sub == "trigger") return ClientMessage::make(cm::TriggerTask{*id, node_text(c)});
  if (sub == "resume") return pause_request(*id, TaskPauseChange{TaskPauseChange::Resume{}}, node_text(c));
  if (sub == "pause") {
    auto end = pause_end(c, now);
    if (!end) return std::unexpected(std::move(end.error()));
    return pause_request(*id, TaskPauseChange{TaskPauseChange::Pause{*end}}, node_text(c));
  }
  return failf("the subcommand '{}' wasn't recognized", sub);
}

// The reply test asks for this task's id as well as the kind, so an update about another task that
// arrives meanwhile does not end the wait.
Task<Result<wendro::Task>> set_task_pause(DaemonConnection& conn, const Console& console, Uuid task_id,
                                          TaskPauseChange change, std::optional<Uuid> node) {
  std::optional<std::string> node_id;
  if (node) node_id = node->to_string();
  ClientMessage request = pause_request(task_id, std::move(change), std::move(node_id));
  auto accepts = accept_task(ServerMessageKind::TaskUpdated, task_id);
  auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::TaskUpdated>()->task;
}

Task<Result<void>> run_task_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  if (is_task_move_command(c)) co_return co_await run_task_move_command(c, conn, console);
  // One reading of the clock serves both the request and the text printed after the reply.
  const Timestamp now = Timestamp::now();
  auto request = task_request(c, now);
  if (!request) co_return std::unexpected(std::move(request.error()));
  const std::string sub = sub_of(c);
  const std::optional<Uuid> id = uuid_arg(c, "task_id");

  // update, cancel, trigger, pause and resume are all answered by TaskUpdated, hence the default.
  // A list reply is not about one id, so `about` is dropped for `ls` and `get`.
  ServerMessageKind expected = ServerMessageKind::TaskUpdated;
  std::optional<Uuid> about = id;
  if (sub == "ls" || sub == "get") {
    expected = ServerMessageKind::TaskList;
    about.reset();
  } else if (sub == "new") {
    expected = ServerMessageKind::TaskCreated;
  } else if (sub == "rm") {
    expected = ServerMessageKind::TaskDeleted;
  }
  // The end a pause asks for, printed once the daemon took it.
  std::optional<Timestamp> pause_until;
  // Read before the request is moved into ask below, since afterwards its content may be gone. It
  // stays empty for a pause without an end, which is then printed as "until resumed".
  if (const auto* update = request->get<cm::UpdateTask>(); update && update->pause)
    if (const auto* p = std::get_if<TaskPauseChange::Pause>(&update->pause->v)) pause_until = p->until;
  auto accepts = accept_task(expected, about);
  auto reply = co_await ask(conn, console, std::move(*request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  const std::string id_text = id ? id->to_string() : "";
  std::string out;
  if (sub == "ls") {
    // ListTasks is sent without a node, so --node is applied here, while the table is built.
    out = task_table_text(reply->get<sm::TaskList>()->tasks, uuid_arg(c, "node"), now);
  } else if (sub == "get") {
    // `get` is answered with a list too: an empty one means the task was not found, otherwise its
    // first entry is shown.
    const auto& tasks = reply->get<sm::TaskList>()->tasks;
    if (tasks.empty()) co_return failf("task {} not found", id_text);
    out = task_detail_text(tasks.front(), now);
  } else if (sub == "new") {
    const auto& task = reply->get<sm::TaskCreated>()->task;
    out = fmt::format("Task created: {}\n", task.id.to_string());
    if (task.name) out += fmt::format("  Name: {}\n", *task.name);
  } else if (sub == "rm") {
    out = fmt::format("Task {} deleted.\n", id_text);
  } else {
    const auto& task = reply->get<sm::TaskUpdated>()->task;
    if (sub == "update") out = fmt::format("Task {} updated.\n", id_text);
    if (sub == "cancel") out = fmt::format("Task {} cancelled.\n", id_text);
    if (sub == "trigger") out = fmt::format("Task {} triggered (status: {}).\n", id_text, task_status_name(task.status));
    if (sub == "resume") out = fmt::format("Task {} resumed.\n", id_text);
    if (sub == "pause")
      out = pause_until ? fmt::format("Task {} paused until {}.\n", id_text, format_utc_time(*pause_until))
                        : fmt::format("Task {} paused until resumed.\n", id_text);
  }
  console.print(out);
  co_return Result<void>{};
}

}  // namespace wendro::client
