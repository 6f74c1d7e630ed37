/*
 * Carries out the history subcommands that need the daemon, as one request followed by one reply.
 * The subcommand decides both the request to send and the reply kind that must come back, and the
 * reply is then printed as text or JSON. A cluster lookup goes first on the same connection when
 * nodes have to be named or resolved, so a failure there ends the command before the history
 * request is sent.
 */
#include "client/commands/history/commands.hpp"

#include <fmt/format.h>

#include "client/commands/history/text.hpp"
#include "client/cli/output_forms.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

// The cluster as the connected node sees it; its `error` is the bare message.
Task<Result<ClusterInfo>> history_cluster_status(DaemonConnection& conn, const Console& console) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ClusterStatus);
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ClusterStatus);
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail(e->message);
  co_return reply->get<sm::ClusterStatus>()->cluster;
}

// Accepts all three history replies whichever one was asked for; run_history_command compares the
// kind with the expected one afterwards, so a mismatch ends in an error that names the reply.
bool is_history_reply(const ServerMessage& m) {
  return m.kind == ServerMessageKind::ChangeHistory || m.kind == ServerMessageKind::ChangeEntryDetail ||
         m.kind == ServerMessageKind::ChangeRestored;
}

}  // namespace

bool is_history_command(const cli::Matches& c) {
  const auto sub = sub_of(c);
  return c.is({"history"}) && (sub == "list" || sub == "show" || sub == "restore");
}

Task<Result<void>> run_history_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string sub = sub_of(c);
  auto kind = parse_change_kind_filter(c.one("kind"));
  if (!kind) co_return std::unexpected(std::move(kind.error()));

  // The cluster names the nodes of the list, and resolves a --node given by name.
  std::optional<ClusterInfo> cluster;
  const auto node_ref = c.one("node");
  // A show or restore without a node skips this extra round trip, and node_id then stays empty in
  // its request.
  if (sub == "list" || node_ref) {
    auto status = co_await history_cluster_status(conn, console);
    if (!status) co_return std::unexpected(std::move(status.error()));
    cluster = std::move(*status);
  }
  std::optional<std::string> node_id;
  if (node_ref) {
    auto node = resolve_node_ref(*cluster, *node_ref);
    if (!node) co_return std::unexpected(std::move(node.error()));
    node_id = node->to_string();
  }

  ClientMessage request;
  // Starts as the reply kind for list; the show and restore branches replace it together with
  // their request, and the two must stay paired.
  ServerMessageKind expected = ServerMessageKind::ChangeHistory;
  if (sub == "list") {
    // Without a limit the request asks for 50 entries.
    std::uint32_t limit = static_cast<std::uint32_t>(std::stoul(c.one("limit").value_or("50")));
    request = ClientMessage::make(cm::ListChangeHistory{node_id, *kind, limit});
  } else {
    auto id = Uuid::parse(c.one("id").value_or(""));
    if (!id) co_return fail("the following required argument was not provided: id");
    if (sub == "show") {
      request = ClientMessage::make(cm::GetChangeEntry{node_id, *id});
      expected = ServerMessageKind::ChangeEntryDetail;
    } else {
      request = ClientMessage::make(cm::RestoreChange{node_id, *id});
      expected = ServerMessageKind::ChangeRestored;
    }
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = is_history_reply;
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  // After this check the reply kind also tells which subcommand ran, which the branches below rely
  // on.
  if (reply->kind != expected) co_return failf("unexpected response: {}", message_type_tag(*reply));

  const bool json = c.flag("json");
  if (const auto* history = reply->get<sm::ChangeHistory>()) {
    if (json) {
      json::Object o;
      o.push_back(json::Member{"entries", rec::to_value(history->entries)});
      o.push_back(json::Member{"unreachable_nodes", rec::to_value(history->unreachable_nodes)});
      console.print(json_output(json::Value(std::move(o))));
    } else {
      // Dereferencing cluster is valid here because only list expects ChangeHistory, and list has
      // always fetched the cluster above.
      console.print(render_change_list(history->entries, history->unreachable_nodes, node_display_names(*cluster)));
    }
  } else if (const auto* detail = reply->get<sm::ChangeEntryDetail>()) {
    console.print(json ? json_output(detail->detail) : render_change_entry(detail->detail));
  } else if (const auto* restored = reply->get<sm::ChangeRestored>()) {
    // A reply of the right kind can still report that the restore did not happen, so ok decides
    // between a failed command and printing the message.
    if (!restored->ok) co_return failf("restore failed: {}", restored->message);
    console.print(restored->message + "\n");
  }
  co_return Result<void>{};
}

}  // namespace wendro::client
