/*
 * Replaces the cluster token through the connected node and reports the outcome. The command
 * parses the excluded ids, gets a confirmation unless told to skip it, sends one request, waits
 * for its reply and prints the text built from the reply's three lists. Each stage returns early
 * on failure, so a later one can rely on what came before it.
 */
#include "client/commands/cluster/token_rotation_command.hpp"

#include <fmt/format.h>

#include "client/commands/cluster/node_trust_commands.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

constexpr std::string_view kRotateWarning =
    "Rotating the cluster token signs out every device that holds only the old token: they must pair again. "
    "Excluded nodes are revoked and must pair again too. Offline nodes take the new token when they reconnect.\n";
constexpr std::string_view kRotatePrompt = "Rotate the cluster token? [y/N] ";

}  // namespace

Result<std::vector<Uuid>> parse_node_id_list(const std::vector<std::string>& items) {
  std::vector<Uuid> ids;
  for (const auto& item : items) {
    if (text::trim_space(item).empty()) continue;
    auto id = parse_node_id(item);
    // The first bad id discards those already collected, so a caller never acts on part of a list.
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
  }
  return ids;
}

std::string token_rotation_text(const sm::ClusterTokenRotated& reply) {
  // This heading is printed even when no node was updated, and then reads "on 0 node(s)"; the two
  // sections below are left out when empty.
  std::string out = fmt::format("Cluster token rotated on {} node(s):\n", reply.updated.size());
  for (const auto& n : reply.updated) out += fmt::format("  {}  {}\n", n.node_id.to_string(), n.name);
  if (!reply.pending.empty()) {
    out += "Not updated yet (they take the token when they next connect):\n";
    for (const auto& n : reply.pending)
      out += fmt::format("  {}  {}  ({})\n", n.node_id.to_string(), n.name, n.reason.value_or("not reached"));
  }
  if (!reply.revoked.empty()) {
    out += "Revoked and dropped from the cluster (pair them again to rejoin):\n";
    for (const auto& n : reply.revoked) out += fmt::format("  {}  {}\n", n.node_id.to_string(), n.name);
  }
  return out;
}

bool is_rotate_token_command(const cli::Matches& command) { return command.is({"node", "rotate-token"}); }

Task<Result<void>> run_rotate_token_command(const cli::Matches& command, DaemonConnection& connection,
                                            const Console& console, LineReader read_line) {
  // A bad id stops the command before anything is asked or sent.
  auto exclude = parse_node_id_list(command.many("exclude"));
  if (!exclude) co_return std::unexpected(std::move(exclude.error()));
  if (!command.flag("yes")) {
    // Anything but a confirmed result is handed back as it is, before the request has been built.
    if (auto confirmed = confirm_on_terminal(console, kRotateWarning, kRotatePrompt, read_line); !confirmed)
      co_return confirmed;
  }
  ClientMessage request = ClientMessage::make(cm::RotateClusterToken{.exclude = std::move(*exclude)});
  if (auto sent = co_await connection.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ClusterTokenRotated);
  // Past the two checks below, the reply is taken to be the accepted kind and is dereferenced
  // without a further test.
  auto reply = co_await connection.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  console.print(token_rotation_text(*reply->get<sm::ClusterTokenRotated>()));
  co_return Result<void>{};
}

}  // namespace wendro::client
