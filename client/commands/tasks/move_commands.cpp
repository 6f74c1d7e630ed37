/*
 * Sends one move or one abort and waits for the reply that carries the same operation id. That id
 * ties the attempts of a move together: it is taken from the command line or made fresh and
 * printed, it goes into the request, it selects the reply, and it ends up in the retry command
 * shown on failure. Node ids and the directory are worked out once, so the retry command repeats
 * what was sent.
 */
#include "client/commands/tasks/move_commands.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

// An absent or unparsable option gives a default-constructed id, so options that may be left out
// are tested with c.one before this is called.
Uuid uuid_of(const cli::Matches& c, std::string_view id) { return Uuid::parse(c.one(id).value_or("")).value_or(Uuid{}); }

}  // namespace

bool is_task_move_command(const cli::Matches& c) { return c.is({"task", "move"}) || c.is({"task", "move-abort"}); }

std::string task_move_retry_command(const std::string& task, const std::string& from, const std::string& to,
                                    const std::string& working_dir, const std::optional<std::string>& project,
                                    const std::string& operation) {
  std::string out = fmt::format("wendro task move {} --from-node {} --to-node {} --working-dir {}", task, from, to,
                                toml::quote_string(working_dir));
  // Left out when the move named no project, so that the repeated command carries the same fields
  // as the first.
  if (project) out += " --project " + *project;
  return out + " --operation-id " + operation;
}

Task<Result<void>> run_task_move_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string from = uuid_of(c, "from_node").to_string(), to = uuid_of(c, "to_node").to_string();
  if (c.is({"task", "move-abort"})) {
    const Uuid operation = uuid_of(c, "operation_id");
    ClientMessage request = ClientMessage::make(cm::AbortTaskMove{operation, from, to});
    if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
    // Compares the operation id as well as the type, so the abort of another move does not end the
    // wait.
    DaemonConnection::Accepts accepts = [operation](const ServerMessage& m) {
      const auto* aborted = m.get<sm::TaskMoveAborted>();
      return aborted && aborted->operation_id == operation;
    };
    auto reply = co_await conn.recv_response(std::move(accepts), console);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // An Error can end the wait too, so it is ruled out before the aborted task is read.
    if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
    console.print(fmt::format("Task move for {} aborted.\n", reply->get<sm::TaskMoveAborted>()->task_id.to_string()));
    co_return Result<void>{};
  }

  const Uuid task = uuid_of(c, "task_id");
  Uuid operation;
  if (auto given = c.one("operation_id")) {
    // A given id continues that operation and is not printed again.
    operation = uuid_of(c, "operation_id");
  } else {
    operation = Uuid::v4();
    // Shown before anything is sent, so that an interrupted move can still be resumed.
    console.print(fmt::format("Move operation ID: {}\n", operation.to_string()));
  }
  const std::string dir = absolute_path_arg(c.one("working_dir").value_or(""));
  std::optional<Uuid> project;
  if (c.one("project")) project = uuid_of(c, "project");
  ClientMessage request = ClientMessage::make(cm::MoveTask{operation, task, from, to, project, dir});
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  // Success and failure both have to end the wait; matching TaskMoved alone would leave a failed
  // move waiting.
  DaemonConnection::Accepts accepts = [operation](const ServerMessage& m) {
    if (const auto* moved = m.get<sm::TaskMoved>()) return moved->operation_id == operation;
    if (const auto* failed = m.get<sm::TaskMoveFailed>()) return failed->operation_id == operation;
    return false;
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  // Ruled out before the TaskMoved read below, which would get a null pointer after a failure. The
  // retry command is printed for recoverable failures and others alike; what differs is the
  // sentence before it.
  if (const auto* failed = reply->get<sm::TaskMoveFailed>()) {
    std::optional<std::string> project_text;
    if (project) project_text = project->to_string();
    co_return failf("task move failed: {}\n{}\nRetry: {}", failed->message,
                    failed->recoverable ? "The move can be retried with the same operation ID."
                                        : "Resolve the reported issue before retrying with the same operation ID.",
                    task_move_retry_command(task.to_string(), from, to, dir, project_text, operation.to_string()));
  }
  console.print(fmt::format("Task {} moved to node {}.\n", reply->get<sm::TaskMoved>()->task.id.to_string(), to));
  co_return Result<void>{};
}

}  // namespace wendro::client
