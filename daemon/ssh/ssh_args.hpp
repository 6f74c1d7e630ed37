#pragma once
// The rules a saved SSH connection must keep before `ssh` is started for it, and the argument
// lists built from a valid one. `ssh` is always run from an argument list, never a shell, and
// the user's extra arguments may only be options from an allow-list, so nothing in a connection
// can make ssh run a local command, read another configuration or reach past "--".

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/ssh/ssh_connection.hpp"

namespace wendro::daemon::ssh {

using Args = std::vector<std::string>;
// A rule's message; none when the value passes.
using Refusal = std::optional<std::string>;

Refusal check_ssh_token(std::string_view what, std::string_view value, std::string_view extra);
Refusal check_jump_host_list(std::string_view value);
Refusal check_ssh_port(std::string_view value);
Refusal check_port_forward(std::string_view value);
Refusal check_send_env(std::string_view value);
Refusal check_option_value_one_of(std::string_view option, std::string_view value, std::string_view first,
                                  std::string_view second);

// The message of the first rule the connection breaks.
Refusal validate_ssh_connection(const SshConnection& connection);

// "-p" and the port, and the key to use (a stored key only with IdentitiesOnly).
Args ssh_base_args(const SshConnection& connection, const std::optional<std::string>& stored_key_path);
// "-o PermitLocalCommand=no", the extra options, "--", user@host; or the rule's message.
std::variant<Args, std::string> ssh_destination_args(const SshConnection& connection);
// The pre-launch probe: batch mode, a 10 s connect time-out, the remote command "exit 0".
std::variant<Args, std::string> ssh_probe_args(const SshConnection& connection,
                                               const std::optional<std::string>& stored_key_path);
// An interactive session on a terminal, starting in `remote_dir` when one is set.
std::variant<Args, std::string> ssh_session_args(const SshConnection& connection,
                                                 const std::optional<std::string>& stored_key_path);

// The text between POSIX single quotes, each quote inside written as '\''.
std::string posix_single_quoted(std::string_view text);

}  // namespace wendro::daemon::ssh
