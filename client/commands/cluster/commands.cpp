/*
 * Turns a parsed command into a request to the daemon and prints the reply. run_cluster_command
 * tests the command names in turn; the status goes through request_cluster_status, the other
 * requests through ask, which sends and then waits for one kind of reply. A reply from ask may
 * still be an error message, so its callers look for sm::Error before they read the expected
 * payload. Failures go back as an unexpected Result, except a refused rename, which is printed
 * here and returned as exit_now.
 */
#include "client/commands/cluster/commands.hpp"

#include "client/commands/cluster/status_wait.hpp"

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::client {
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

// Returns a send failure at once, without waiting for a reply. Success only means that an answer
// arrived: it may hold sm::Error instead of the kind asked for, so callers test for that before
// dereferencing get.
Task<Result<ServerMessage>> ask(DaemonConnection& conn, const Console& console, ClientMessage message, Kind reply) {
  if (auto sent = co_await conn.send(std::move(message)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto accepts = accept_kind(reply);
  co_return co_await conn.recv_response(std::move(accepts), console);
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

}  // namespace

// The underline of 14 signs matches the length of the title. Widths are minimums: a 36-character
// UUID leaves two blanks in its 38-wide column, and a longer name is not cut but pushes the rest
// of its row right.
std::string cluster_status_text(const ClusterInfo& cluster) {
  std::string out = "Cluster Status\n" + std::string(14, '=') + "\n  Node ID:        " + cluster.node_id.to_string();
  if (cluster.display_name) out += " (" + *cluster.display_name + ")";
  out += "\n\n";
  if (cluster.peers.empty()) return out + "No peers.\n";
  out += fmt::format("{:<38} {:<18} {:<24} {:<10}\n", "PEER ID", "NAME", "ADDRESS", "CONNECTED");
  for (const auto& peer : cluster.peers)
    out += fmt::format("{:<38} {:<18} {:<24} {:<10}\n", peer.id.to_string(), peer.display_name.value_or("-"),
                       peer.address, yes_no(peer.connected));
  return out;
}

void print_cluster_status(const ClusterInfo& cluster, const Console& console) { console.print(cluster_status_text(cluster)); }

// Must name the same commands as run_cluster_command, whose last branch has no test of its own: a
// command added only here would run as identity show.
bool is_cluster_command(const cli::Matches& c) {
  return c.is({"cluster-status"}) || c.is({"rename-node"}) || c.is({"discover"}) || c.is({"identity", "show"});
}

Task<Result<ClusterOutcome>> run_cluster_command(const cli::Matches& c, DaemonConnection& conn,
                                                 const Console& console) {
  if (c.is({"cluster-status"})) {
    client_log().info("requesting cluster status");
    auto status = co_await request_cluster_status(conn, console);
    if (!status) {
      client_log().error("server returned error on cluster status", {log::kv("error", status.error().to_string())});
      co_return std::unexpected(std::move(status.error()));
    }
    const ClusterInfo& cluster = *status;
    client_log().debug("received cluster status", {log::kv("node_id", cluster.node_id.to_string())});
    print_cluster_status(cluster, console);
    co_return ClusterOutcome{};
  }

  if (c.is({"rename-node"})) {
    const std::string node_text = c.one("node_id").value_or(""), name = c.one("name").value_or("");
    auto node_id = Uuid::parse(node_text);
    // The id is parsed before anything is sent, so a mistyped one fails without asking the node.
    if (!node_id) co_return std::unexpected(std::move(node_id.error()).context("invalid node_id - must be a UUID"));
    client_log().info("renaming cluster node", {log::kv("node_id", node_text), log::kv("new_name", name)});
    auto message = ClientMessage::make(client_message::RenameNode{*node_id, name});
    auto reply = co_await ask(conn, console, std::move(message), Kind::ClusterActionAck);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* e = reply->get<sm::Error>()) {
      client_log().error("server returned error renaming node", {log::kv("node_id", node_text),
                                                                  log::kv("error", e->message)});
      console.eprint("error: " + e->message + "\n");
      // The error is already on standard error, so this is a successful Result with exit_now set;
      // an unexpected one would hand the same error to the caller again.
      co_return ClusterOutcome{.exit_now = true};
    }
    client_log().debug("rename acknowledged", {log::kv("node_id", node_text), log::kv("new_name", name)});
    // The acknowledgement's own words, whether or not it reports success.
    console.print(reply->get<sm::ClusterActionAck>()->message + "\n");
    co_return ClusterOutcome{};
  }

  if (c.is({"discover"})) {
    client_log().info("discovering nodes");
    auto message = ClientMessage::of(ClientMessageKind::DiscoverNodes);
    auto reply = co_await ask(conn, console, std::move(message), Kind::DiscoveredNodes);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* e = reply->get<sm::Error>()) {
      client_log().error("server returned error on discover", {log::kv("error", e->message)});
      co_return fail("error: " + e->message);
    }
    const auto& found = *reply->get<sm::DiscoveredNodes>();
    client_log().debug("received discovered nodes", {log::kv("node_count", found.nodes.size())});
    // The note goes to standard error, so standard output holds only the table or the line for an
    // empty result; it can accompany either.
    if (found.message) console.eprint(*found.message + "\n");
    if (found.nodes.empty()) {
      console.print("No Wendro nodes discovered on the Tailscale network.\n");
      co_return ClusterOutcome{};
    }
    std::string out =
        fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} NAME\n", "ADDRESS", "HOSTNAME", "REACHABLE", "WENDROD", "VERSION");
    for (const auto& n : found.nodes)
      out += fmt::format("{:<24} {:<20} {:<10} {:<8} {:<10} {}\n", n.address, n.hostname.value_or("-"),
                         yes_no(n.reachable), yes_no(n.is_wendro_daemon), n.daemon_version.value_or("-"),
                         n.display_name.value_or("-"));
    console.print(out);
    co_return ClusterOutcome{};
  }

  // identity show
  auto message = ClientMessage::of(ClientMessageKind::GetClusterConfig);
  auto reply = co_await ask(conn, console, std::move(message), Kind::ClusterConfig);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  const auto& config = *reply->get<sm::ClusterConfig>();
  // The key is needed only for the fingerprint; the identity line prints the node's text as
  // received. Text that is no key fails here, before any of the three lines is printed.
  auto identity = identity::parse_identity_hex(config.identity);
  if (!identity)
    co_return std::unexpected(
        std::move(identity.error()).context(fmt::format("the node reported an invalid identity `{}`", config.identity)));
  console.print(fmt::format("Identity:    {}\nFingerprint: {}\nNode id:     {}\n", config.identity,
                            identity::identity_fingerprint(identity->key), config.node_id));
  co_return ClusterOutcome{};
}

}  // namespace wendro::client
