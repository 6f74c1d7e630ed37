/*
 * Runs two checks in order: this machine's node first, then the cluster through a connection
 * resolved from the root options. A failed local check or a missing token ends the run with status
 * 1, while an unresolved target or a failed cluster check is gathered in one result and printed as
 * a line.
 */
#include "client/commands/diagnostics/doctor_command.hpp"

#include <unistd.h>

#include <iostream>

#include "client/commands/diagnostics/cluster_doctor.hpp"
#include "client/install/node_doctor.hpp"
#include "client/connection/connect_target.hpp"
#include "client/commands/cluster/member_commands.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/connection/target.hpp"
#include "protocol/session/credential.hpp"

namespace wendro::client {

bool is_doctor_command(const cli::Matches& command) { return command.is({"doctor"}); }

Task<int> run_doctor_command(const RootOptions& root, const cli::Matches& command, const Console& console) {
  // This machine's node first: its units, the former install and the cutover journal.
  const install::ServiceLayer services = install::ServiceLayer::from_environment(console);
  // Holds pointers to services and std::cin, so services must stay in scope until doctor_node has
  // finished.
  install::NodeCheckIo node_io{.services = &services, .in = &std::cin, .root = ::geteuid() == 0};
  auto local = co_await install::doctor_node(command.flag("fix"), console, node_io);
  if (!local) {
    console.eprint("Error: " + local.error().to_string() + "\n");
    co_return 1;
  }
  console.print("\n");
  auto target = resolve_connection(root, daemon_socket_address());
  Result<void> checked;
  if (!target) {
    checked = std::unexpected(std::move(target.error()));
  } else {
    auto token = require_token(console, root.token, *target, "this command");
    if (!token) co_return 1;
    DoctorIo io;
    // Settings and token are copied so that each call can open another connection; console is held
    // by reference and must outlive the task.
    io.connect = [settings = *target, token = *token, &console]() { return connect_target(settings, token, console); };
    io.fix = command.flag("fix");
    io.session_credential = is_session_credential_text(*token);
    io.input_is_terminal = ::isatty(STDIN_FILENO) == 1;
    io.read_line = read_stdin_line;
    checked = co_await cluster_doctor(std::move(io), console);
  }
  if (!checked) console.print("Cluster: not checked - " + checked.error().to_string() + "\n");
  co_return 0;
}

}  // namespace wendro::client
