#include "client/commands/diagnostics/clients_command.hpp"

#include "client/commands/cluster/status_wait.hpp"

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/commands/history/text.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::client {
namespace sm = server_message;

namespace {

std::string kind_column(const std::optional<ClientKind>& kind) {
  if (!kind) return "?";
  return std::holds_alternative<ClientKind::App>(kind->v) ? "app" : "cli";
}

std::string platform_column(const std::optional<ClientKind>& kind) {
  if (!kind) return "";
  if (const auto* app = std::get_if<ClientKind::App>(&kind->v)) return app->platform.value_or("");
  return std::get<ClientKind::Cli>(kind->v).platform.value_or("");
}

// The connected node first, then, with --all, every other node marked connected.
std::vector<Uuid> nodes_to_ask(const ClusterInfo& cluster, const std::optional<Uuid>& node, bool all) {
  if (!all) return {node.value_or(cluster.node_id)};
  std::vector<Uuid> out{cluster.node_id};
  for (const auto& peer : cluster.peers)
    if (peer.connected) out.push_back(peer.id);
  return out;
}

}  // namespace

std::string node_display_name(const ClusterInfo& cluster, const Uuid& node) {
  if (node == cluster.node_id) return cluster.display_name.value_or(node.to_string());
  for (const auto& peer : cluster.peers)
    if (peer.id == node) return peer.display_name.value_or(node.to_string());
  return node.to_string();
}

Result<std::vector<NodeTarget>> node_targets(const ClusterInfo& cluster, const std::optional<std::string>& reference) {
  if (reference) {
    auto id = resolve_node_ref(cluster, *reference);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::vector<NodeTarget>{{*id, node_display_name(cluster, *id)}};
  }
  std::vector<NodeTarget> targets{{cluster.node_id, node_display_name(cluster, cluster.node_id)}};
  for (const auto& peer : cluster.peers)
    if (peer.connected) targets.push_back({peer.id, node_display_name(cluster, peer.id)});
  return targets;
}

void print_cluster_nodes(const ClusterInfo& cluster, const Console& console) { console.print(cluster_nodes_text(cluster)); }

std::string cluster_nodes_text(const ClusterInfo& cluster) {
  std::string out = "\nCluster Nodes\n" + std::string(13, '=') + "\n";
  out += fmt::format("{:<38} {:<18} {:<24} {:<10}\n", "NODE_ID", "NAME", "ADDRESS", "CONNECTED");
  out += fmt::format("{:<38} {:<18} {:<24} {:<10}\n", cluster.node_id.to_string(), cluster.display_name.value_or("-"),
                     cluster.addresses.empty() ? std::string("-") : cluster.addresses.front(), "yes");
  for (const auto& peer : cluster.peers)
    out += fmt::format("{:<38} {:<18} {:<24} {:<10}\n", peer.id.to_string(), peer.display_name.value_or("-"),
                       peer.address, peer.connected ? "yes" : "no");
  return out;
}

bool is_clients_command(const cli::Matches& c) { return c.is({"clients", "ls"}); }

Task<Result<void>> run_clients_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  std::optional<Uuid> node;
  if (auto text = c.one("node")) {
    auto parsed = Uuid::parse(*text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()).context("invalid --node"));
    node = *parsed;
  }
  co_return co_await run_clients_ls(conn, node, c.flag("all"), console);
}

Task<Result<void>> run_clients_ls(DaemonConnection& conn, std::optional<Uuid> node, bool all, const Console& console) {
  auto status = co_await request_cluster_status(conn, console);
  if (!status) co_return std::unexpected(std::move(status.error()));
  const ClusterInfo cluster = std::move(*status);

  console.print(fmt::format("Connected Clients\n{}\n{:<38} {:<18} {:<8} {:<14} {:<22} NAME\n", std::string(17, '='),
                            "CONNECTION_ID", "NODE", "KIND", "PLATFORM", "PEER"));
  std::size_t rows = 0;
  for (const auto& id : nodes_to_ask(cluster, node, all)) {
    const std::string label = node_display_name(cluster, id);
    // The connected node answers for itself: its own id would send the request on to a peer.
    std::optional<Uuid> asked;
    if (id != cluster.node_id) asked = id;
    auto request = ClientMessage::make(client_message::ListConnectedClients{.node_id = asked});
    if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
    auto accept = accept_kind(ServerMessageKind::ClientList);
    auto reply = co_await conn.recv_response(std::move(accept), console);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* e = reply->get<sm::Error>()) {
      console.eprint(fmt::format("{} ({}): {}\n", label, id.to_string(), e->message));
      continue;
    }
    std::string out;
    for (const auto& client : reply->get<sm::ClientList>()->clients) {
      out += fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} {}\n", client.connection_id, label, kind_column(client.kind),
                         platform_column(client.kind), client.peer, client.name.value_or(""));
      ++rows;
    }
    console.print(out);
  }
  if (rows == 0) console.print("No identified clients are connected.\n");
  if (all)
    console.print("\nRead an app's log with `wendro logs app --client <id> --node <node id>`; node ids are under "
                  "Cluster Nodes.\n");
  print_cluster_nodes(cluster, console);
  client_log().debug("listed connected clients", {log::kv("rows", rows)});
  co_return Result<void>{};
}

}  // namespace wendro::client
