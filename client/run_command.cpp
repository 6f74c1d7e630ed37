/*
 * Dispatches a parsed command to the code that carries it out and turns the outcome into an exit
 * status. Commands answerable on this machine are tried first, then those that do their own
 * connecting, and what remains shares one daemon connection opened here. For that last group the
 * order is fixed: find the body, resolve the target, get the token, connect, run, close, and only
 * then mention an update. Errors that reach this level as a Result are printed once, by report,
 * which also supplies the status 1.
 */
#include "client/run_command.hpp"


#include <fmt/format.h>

#include "client/commands/agents/commands.hpp"
#include "client/arg_helpers.hpp"
#include "client/commands/daemon/cert_command.hpp"
#include "client/commands/sessions/claude_processes.hpp"
#include "client/commands/diagnostics/clients_command.hpp"
#include "client/client_log.hpp"
#include "client/commands/cluster/commands.hpp"
#include "client/connection/connect_target.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/commands/daemon/link.hpp"
#include "client/docs/embedded_docs.hpp"
#include "client/commands/diagnostics/doctor_command.hpp"
#include "client/docs/guide_text.hpp"
#include "client/commands/projects/git_commands.hpp"
#include "client/commands/projects/github_commands.hpp"
#include "client/commands/access/identity_commands.hpp"
#include "client/install/install.hpp"
#include "client/install/local_node.hpp"
#include "client/connection/known_nodes.hpp"
#include "client/commands/daemon/local_commands.hpp"
#include "client/commands/agents/internal_hooks.hpp"
#include "client/mcp/report/command.hpp"
#include "client/mcp/servers.hpp"
#include "client/mcp/lessons_commands.hpp"
#include "client/mcp/shell_tool_commands.hpp"
#include "client/mcp/tool_command.hpp"
#include "client/commands/cluster/member_commands.hpp"
#include "client/commands/cluster/node_trust_commands.hpp"
#include "client/commands/cluster/token_rotation_command.hpp"
#include "client/commands/factory/dispatch.hpp"
#include "client/commands/unbuilt.hpp"
#include "client/commands/update/check.hpp"
#include "client/commands/projects/workspace_commands.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/config/profiles.hpp"
#include "client/commands/sessions/commands.hpp"
#include "client/connection/target.hpp"
#include "client/commands/projects/file_commands.hpp"
#include "client/commands/history/commands.hpp"
#include "client/commands/history/offline.hpp"
#include "client/commands/diagnostics/logs_commands.hpp"
#include "client/commands/update/node_update_commands.hpp"
#include "client/commands/update/self_update_cli.hpp"
#include "client/commands/access/pairing_commands.hpp"
#include "client/commands/tasks/commands.hpp"
#include "client/commands/plugins/commands.hpp"
#include "client/commands/teams/commands.hpp"
#include "client/commands/teams/member_commands.hpp"
#include "client/commands/access/watch_token_commands.hpp"

namespace wendro::client {

namespace {

// Returning the status together with the printing lets a caller write `return report(...)` for a
// failed step.
int report(const Console& console, const Error& error) {
  console.eprint(error_report(error));
  return 1;
}

int finish(const Console& console, const Result<void>& result) { return result ? 0 : report(console, result.error()); }

// run_local sends three spellings here; only `forget` is tested for, so `list` and `ls` both take
// the list kind.
Result<void> run_identity_local(const cli::Matches& c, const Console& console) {
  IdentityCommand command;
  command.kind = c.is({"identity", "forget"}) ? IdentityCommand::Kind::forget : IdentityCommand::Kind::list;
  command.address = c.one("address").value_or("");
  auto path = known_nodes_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = run_identity_command(command, *path);
  if (!text) return std::unexpected(std::move(text.error()));
  console.print(*text);
  return {};
}

// Commands answered on this machine alone; none when the command is not one of them.
std::optional<int> run_local(const cli::Matches& c, const Console& console) {
  // The profiles path is resolved before the arguments are read, so when both would fail the path
  // error is the one shown.
  if (c.is({"profile"})) {
    auto path = profiles_path();
    if (!path) return report(console, path.error());
    auto command = read_profile_command(c);
    if (!command) return report(console, command.error());
    return finish(console, run_profile_command(console, *command, *path));
  }
  if (c.is({"identity", "list"}) || c.is({"identity", "ls"}) || c.is({"identity", "forget"}))
    return finish(console, run_identity_local(c, console));
  if (c.is({"version"})) return finish(console, print_version(console));
  // Returns 0 whatever the topic lookup gave; a topic name cannot make this branch fail.
  if (c.is({"guide"})) {
    const auto name = c.one("topic");
    console.print(guide_text(name ? guide_topic_named(*name) : std::nullopt));
    return 0;
  }
  if (is_docs_command(c)) return finish(console, run_docs(c, console));
  if (is_cert_command(c)) return finish(console, run_cert_command(c, console));
  if (install::is_local_node_command(c)) return finish(console, install::run_local_node_command(c, console));
  if (c.is({"ps"})) {
    auto processes = list_claude_processes();
    if (!processes) return report(console, processes.error());
    return finish(console, print_claude_processes(console, *processes));
  }
  // `daemon link` is held back because it has to be awaited and this is a plain function;
  // run_command_on picks it up later.
  if (c.is({"daemon"}) && !c.is({"daemon", "link"})) return finish(console, run_daemon_command(c, console));
  if (c.is({"update"})) {
    auto target = resolve_update_source(c, console);
    if (!target) return report(console, target.error());
    return finish(console, self_update_cli(target->manifest_url, target->token, c.flag("dry_run"), console));
  }
  // The `if` tests whether the command was handled here, not whether it succeeded: a handled
  // command that failed still ends the run with status 1. An empty optional lets the same history
  // command go on to the daemon table. The factory line below works the same way.
  if (auto offline = run_history_offline(c, console)) return finish(console, *offline);
  if (auto factory = run_factory_local(c, console)) return finish(console, *factory);
  // A refusal is ready-made text, so it is printed as it stands instead of going through report.
  if (auto refusal = team_status_refusal(c)) {
    console.eprint(*refusal);
    return 1;
  }
  return std::nullopt;
}

// Outside the coroutine: GCC 12 cannot keep a braced list of literals in a coroutine frame.
bool is_daemon_link(const cli::Matches& c) { return c.is({"daemon", "link"}); }

// The command groups that run on one open daemon connection: which commands each takes and
// its body. The cluster and node commands end differently and are run on their own.
struct DaemonBody {
  // Both members are plain function pointers, so an entry may be a function or a lambda without
  // captures. The task from `run` works on references, so the command, connection and console must
  // outlive it.
  bool (*is)(const cli::Matches&);
  Task<Result<void>> (*run)(const cli::Matches&, DaemonConnection&, const Console&);
};

// The first entry whose predicate accepts the command wins, so order matters if two predicates
// overlap. The table is static, which keeps the returned pointer valid while the caller suspends.
const DaemonBody* daemon_body_of(const cli::Matches& c) {
  static const DaemonBody kBodies[] = {
      {is_session_command, run_session_command},
      {is_members_command, [](const cli::Matches& m, DaemonConnection& d, const Console& k) {
         // Gives the entry the exact signature of `run`, which a function with, say, an extra
         // defaulted parameter does not have. The lambda is no coroutine itself: it hands back the
         // callee's task, and the references go straight through to the caller's objects.
         return run_members_command(m, d, k);
       }},
      {is_rotate_token_command, [](const cli::Matches& m, DaemonConnection& d, const Console& k) {
         return run_rotate_token_command(m, d, k);
       }},
      {is_clients_command, run_clients_command},
      {is_node_trust_command, run_node_trust_command},
      {is_workspace_command, run_workspace_command},
      {is_git_command, run_git_command},
      {is_github_command, run_github_command},
      {is_task_command, run_task_command},
      {is_plugin_command, run_plugin_subcommand},
      {is_team_command, run_team_command},
      {is_watch_token_command, watch_token_command},
      {is_file_command, [](const cli::Matches& m, DaemonConnection& d, const Console& k) { return run_file_command(m, d, k); }},
      {is_history_command, run_history_command},
      {is_pairing_command, [](const cli::Matches& m, DaemonConnection& d, const Console& k) {
         return run_pairing_command(m, d, k);
       }},
      {is_logs_command, run_logs_command},
      {is_factory_command, run_factory_command},
      {is_node_update_command, run_node_update_command},
  };
  for (const auto& body : kBodies)
    if (body.is(c)) return &body;
  return nullptr;
}

}  // namespace

boost::asio::awaitable<int> run_command(const RootOptions& root, const cli::Matches& command) {
  // Awaiting below, rather than returning the inner awaitable from a plain function, keeps this
  // console alive in the frame until the command is done; run_command_on holds only a reference to
  // it.
  const Console console = Console::process();
  co_return co_await run_command_on(root, command, console);
}

boost::asio::awaitable<int> run_command_on(const RootOptions& root, const cli::Matches& command,
                                           const Console& console) {
  if (command.path.empty()) co_return report(console, Error("a subcommand is required but one was not provided"));
  // Tests for presence, not value: a local command that returned 0 ends the run just as one that
  // returned 1.
  if (auto local = run_local(command, console)) co_return *local;
  if (command.is({"install"})) {
    auto installed = co_await install::run_install_command(command, console);
    co_return finish(console, installed);
  }
  // From here to the doctor command, most bodies return the exit status themselves and take `root`
  // instead of an open connection, so their status is passed on without finish.
  if (mcp::is_tool_server_command(command)) co_return co_await mcp::run_tool_server_command(root, command, console);
  if (mcp::is_tool_command(command)) co_return co_await mcp::run_tool_command(root, command, console);
  if (mcp::is_shell_tool_command(command))
    co_return co_await mcp::run_shell_tool_command(root, command, console, read_stdin_text);
  if (mcp::is_report_command(command)) co_return co_await mcp::run_report_command_line(root, command, console);
  if (mcp::is_lessons_command(command)) co_return co_await mcp::run_lessons_command_line(root, command, console);
  if (is_agents_command(command)) co_return co_await run_agents_command_line(root, command, console);
  if (is_internal_command(command)) co_return co_await run_internal_command(root, command, console);
  if (is_daemon_link(command)) {
    auto linked = co_await run_daemon_link(root, command, console);
    co_return finish(console, linked);
  }
  // Placed ahead of the shared connection steps, so a target that does not resolve or a node that
  // does not answer cannot end the run before the doctor starts.
  if (is_doctor_command(command)) co_return co_await run_doctor_command(root, command, console);

  // Looked up before anything is resolved or opened, so a command nobody takes fails at once,
  // without needing a target or a token.
  const DaemonBody* body = daemon_body_of(command);
  const bool cluster = is_cluster_command(command);
  if (!body && !cluster) co_return report(console, Error(unbuilt_command_text(command)));

  // Looked for beside the command; told of only after it succeeded.
  const UpdateCheck update_check = UpdateCheck::start();
  auto target = resolve_connection(root, daemon_socket_address());
  if (!target) co_return report(console, target.error());
  // Unlike its neighbours, a missing token is not passed to report: require_token was given the
  // console, and only the status is set here.
  auto token = require_token(console, root.token, *target, "this command");
  if (!token) co_return 1;

  auto connected = co_await connect_target(*target, *token, console);
  if (!connected) co_return report(console, connected.error());
  // Moved out of the Result into this frame, so that the body and the close() after it use the
  // same object.
  std::optional<DaemonConnection> connection(std::move(*connected));

  int status = 0;
  // The check above guarantees a body or a cluster command; if both matched, the body would be
  // taken.
  if (body) {
    auto ran = co_await body->run(command, *connection, console);
    status = finish(console, ran);
  } else {
    auto ran = co_await run_cluster_command(command, *connection, console);
    // Three outcomes: an error is reported and gives 1, `exit_now` gives 1 with nothing printed
    // here, and otherwise the status is 0.
    status = ran ? (ran->exit_now ? 1 : 0) : report(console, ran.error());
  }
  // Reached after success and failure alike, because the branches above store the status instead
  // of returning it. A co_return added between connecting and this line would skip the close.
  co_await connection->close();
  if (status == 0) update_check.notify(console);
  co_return status;
}

}  // namespace wendro::client
