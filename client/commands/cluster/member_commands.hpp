#pragma once
// `wendro node members`: the cluster's signed membership records, which say which identity
// keys may hold a peer link as which node. Alone it lists them; `admit NODE IDENTITY` admits a
// node set up by hand and `revoke IDENTITY` revokes a key, after a confirmation unless --yes.
// Arguments are checked before anything is asked or sent.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli/matches.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/cluster/membership.hpp"

namespace wendro::client {

bool is_members_command(const cli::Matches& command);

// Trimmed and lower-cased; fails with "invalid identity <as typed>: must be 64 hex characters".
Result<std::string> parse_member_identity(std::string_view text);
// The members subcommand as typed: none lists; `admit` carries a node and an identity,
// `revoke` an identity and the confirmation flag. Nothing is checked here.
struct MembersCommand {
  enum class Action { list, admit, revoke } action = Action::list;
  std::string node;
  std::string identity;
  bool yes = false;
};
MembersCommand read_members_command(const cli::Matches& command);
// `get_cluster_members`, `admit_member` or `revoke_member` for the parsed command.
Result<ClientMessage> member_request(const cli::Matches& command);
// "member " or "revoked", the node id, the key's fingerprint (the text itself when it is no
// key), "by" the issuer and the UTC time, two spaces between the parts.
std::string format_member_record(const MemberRecord& record);

// One line of standard input; none at its end or on a read failure.
using LineReader = std::function<std::optional<std::string>()>;
std::optional<std::string> read_stdin_line();
// Writes the warning line and the prompt to standard error and reads the answer: "y", "Y" or
// "yes" (trimmed) go on, anything else fails "cancelled".
Result<void> confirm_on_terminal(const Console& console, std::string_view warning, std::string_view prompt,
                                 const LineReader& read_line);

Task<Result<void>> run_members_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console, LineReader read_line = read_stdin_line);

}  // namespace wendro::client
