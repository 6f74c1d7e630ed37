/*
 * Carries out update-node: it settles which manifest to update from, then asks the connected
 * daemon to update itself or works on the cluster. run_node_update_command resolves the source and
 * picks update_daemon, or update_cluster when --cluster or --dry-run is given. update_cluster
 * fetches the node list first, may repoint the address at the release one node runs, and then
 * either prints a plan from the manifest or sends the request. Building addresses, picking nodes
 * and wording verdicts need no connection.
 */
#include "client/commands/update/node_update_commands.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "client/config/local_daemon.hpp"
#include "client/commands/update/check.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/http/update_url.hpp"
#include "util/update/release/service.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

// A missing version and one that does not parse both give none, which node_update_line reports as
// unknown.
std::optional<update::ReleaseVersion> version_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = update::parse_release_version(*text);
  if (!v) return std::nullopt;
  return *v;
}

// Taking the filter by value keeps it alive in this coroutine's own frame, so update_cluster can
// hand the whole wait to within(). The connection and console are references and must outlive the
// wait.
Task<Result<ServerMessage>> await_kind(DaemonConnection& conn, const Console& console, DaemonConnection::Accepts accepts) {
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  co_return reply;
}

bool cluster_ack(const ServerMessage& m) {
  const auto* ack = m.get<sm::DaemonUpdateAck>();
  return ack && !ack->node_id;  // a node's own report carries its id
}

}  // namespace

Result<UpdateSource> resolve_update_source(const std::optional<std::string>& from, bool channel_given,
                                           const std::optional<std::string>& version,
                                           const std::optional<std::string>& token, const Console& console) {
  const auto settings = read_local_update_settings();
  // The settings are read once, above, and serve both the address here and the token further down.
  // --from takes precedence over this address, and having neither is an error.
  auto configured = update_source(settings, update::default_release_service_url());
  if (channel_given)
    console.eprint("release channels are gone; Wendro follows one stable track - ignoring --channel\n");
  std::string base;
  if (from)
    base = *from;
  else if (configured)
    base = configured->manifest_url;
  else
    return fail("no update source: pass --from <url>");
  UpdateSource source{manifest_url_for(base, version), token};
  // The check runs on the finished address, after the manifest name or version has been added, so
  // it covers exactly what will be requested.
  if (auto checked = http::parse_update_url(source.manifest_url); !checked)
    return std::unexpected(std::move(checked.error())
                               .context(fmt::format("update URL from {} rejected",
                                                    from ? "--from" : "the local node's [update].manifest_url")));
  if (!source.token && settings) source.token = settings->token;
  return source;
}

Result<UpdateSource> resolve_update_source(const cli::Matches& c, const Console& console) {
  return resolve_update_source(c.one("from"), c.one("channel").has_value(), c.one("version"), c.one("remote_token"),
                               console);
}

bool is_node_update_command(const cli::Matches& c) { return c.is({"update-node"}); }

// Without a version, a base ending in .json is taken as the manifest itself, and another base as a
// directory: \"rel/\" becomes \"rel/manifest.json\". With version 1.2.0 the same base gives
// \"rel/manifest-1.2.0.json\".
std::string manifest_url_for(std::string_view base, const std::optional<std::string>& version) {
  if (version) return versioned_manifest_url(base, *version);
  if (base.ends_with(".json")) return std::string(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/manifest.json";
}

std::string versioned_manifest_url(std::string_view url, std::string_view version) {
  while (url.ends_with('/')) url.remove_suffix(1);
  // A last segment ending in .json is a manifest name and is replaced; otherwise the whole address
  // is kept as the directory. So \"rel/manifest.json\" and \"rel/manifest-1.1.0.json\" both turn
  // into \"rel/manifest-1.2.0.json\" for 1.2.0.
  if (auto slash = url.rfind('/'); slash != std::string_view::npos && url.substr(slash).ends_with(".json"))
    url = url.substr(0, slash);
  return fmt::format("{}/manifest-{}.json", url, version);
}

std::vector<ClusterUpdateNode> cluster_update_nodes(const ClusterInfo& cluster) {
  std::vector<ClusterUpdateNode> out;
  const std::string own = cluster.node_id.to_string();
  // The answering daemon must stay first, because update_cluster keeps only the first entry when
  // the cluster was not asked for. It counts as connected and has no platform here, so
  // node_target_version falls back to the manifest's version for it.
  out.push_back({own, cluster.display_name.value_or(own), cluster.version, std::nullopt, true});
  for (const auto& p : cluster.peers) {
    const std::string id = p.id.to_string();
    out.push_back({id, p.display_name.value_or(id), p.version, p.platform, p.connected});
  }
  return out;
}

// The daemon build for the node's platform can carry a version other than the manifest's. If the
// manifest says 2.1.0 but that build is 2.0.5, the node is measured against 2.0.5; with no
// platform or no such build it is measured against 2.1.0.
std::string node_target_version(const update::VerifiedManifest& manifest, const ClusterUpdateNode& node) {
  if (node.platform)
    if (const auto* daemon = update::find_artifact(manifest, update::ArtifactKind::daemon, *node.platform))
      return daemon->artifact.version;
  return manifest.version;
}

std::string node_update_line(const ClusterUpdateNode& node, std::string_view target) {
  auto have = version_of(node.version);
  auto want = update::parse_release_version(target);
  std::string verdict;
  // The order of the tests matters. Unknown versions go first because the comparisons dereference
  // both values, and offline comes after the comparisons, so a disconnected node already on the
  // target is not called skipped. For target 1.5.0, a connected node on 1.4.0 reads \"update to
  // v1.5.0\" and one on 1.6.0 is left alone.
  if (!have || !want)
    verdict = "version unknown, skipped";
  else if (*have == *want)
    verdict = fmt::format("already on v{}", target);
  else if (*have > *want)
    verdict = fmt::format("ahead of v{}, left alone (nodes are never downgraded)", target);
  else if (!node.connected)
    verdict = "offline, skipped";
  else
    verdict = fmt::format("update to v{}", target);
  return fmt::format("{} (v{}): {}", node.name, node.version.value_or("unknown"), verdict);
}

Result<ClusterUpdateNode> resolve_cluster_node(const std::vector<ClusterUpdateNode>& nodes, std::string_view wanted) {
  // An exact id wins over names, so a node can still be reached by id when another node is named
  // like it.
  for (const auto& n : nodes)
    if (n.id == wanted) return n;
  std::vector<const ClusterUpdateNode*> named;
  for (const auto& n : nodes)
    if (text::iequals_ascii(n.name, wanted)) named.push_back(&n);
  // Names are compared without regard to ASCII case and need not be unique. Only a single match is
  // accepted; two nodes named \"Lab\" and \"lab\" lead to an error that lists their ids to choose
  // from.
  if (named.size() == 1) return *named.front();
  std::string list;
  if (named.empty()) {
    for (const auto& n : nodes) list += (list.empty() ? "" : ", ") + n.name;
    return failf("no node named {} in the cluster (nodes: {})", wanted, list);
  }
  for (const auto* n : named) list += (list.empty() ? "" : ", ") + n->id;
  return failf("{} nodes are named {}; pass a node id instead ({})", named.size(), wanted, list);
}

Task<Result<void>> update_daemon(DaemonConnection& conn, const Console& console, std::string manifest_url,
                                 std::optional<std::string> token, bool refresh) {
  console.print(fmt::format("Asking daemon to update itself and its CLI from {}...\n", manifest_url));
  ClientMessage request = ClientMessage::make(cm::DaemonSelfUpdateFromUrl{manifest_url, token, refresh});
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::DaemonUpdateAck);
  auto reply = co_await await_kind(conn, console, std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return failf("server error: {}", e->message);
  const auto& ack = *reply->get<sm::DaemonUpdateAck>();
  // A refusal arrives as the same kind of message as a consent, so without this test it would be
  // printed as a success.
  if (!ack.ok) co_return failf("daemon refused update: {}", ack.message);
  console.print(fmt::format("daemon: {}\n", ack.message));
  co_return Result<void>{};
}

Task<Result<void>> update_cluster(DaemonConnection& conn, const Console& console, std::string manifest_url,
                                  std::optional<std::string> token, bool refresh, bool cluster, bool dry_run,
                                  std::optional<std::string> match_node) {
  // The node list is needed before anything else: the match, the dry-run plan and the notes on
  // nodes left alone all work from it.
  ClientMessage status = ClientMessage::of(ClientMessageKind::ClusterStatus);
  if (auto sent = co_await conn.send(std::move(status)); !sent) co_return sent;
  DaemonConnection::Accepts status_reply = accept_kind(ServerMessageKind::ClusterStatus);
  auto info = co_await await_kind(conn, console, std::move(status_reply));
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (const auto* e = info->get<sm::Error>()) co_return fail("error: " + e->message);
  auto nodes = cluster_update_nodes(info->get<sm::ClusterStatus>()->cluster);
  // This is a dry run for the connected daemon alone. Only its own entry remains, so the match
  // below can find no other node either.
  if (!cluster) nodes.resize(1);

  if (const auto& match = match_node) {
    auto resolved = resolve_cluster_node(nodes, *match);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const ClusterUpdateNode* found = &*resolved;
    if (!found->version) co_return failf("node {} has not reported its version", found->name);
    // The version becomes part of a manifest name below, so one that does not parse as a release
    // is refused here.
    if (auto v = update::parse_release_version(*found->version); !v)
      co_return std::unexpected(std::move(v.error())
                                    .context(fmt::format("node {} runs v{}, which is not a published release", found->name,
                                                         *found->version)));
    console.print(fmt::format("{} runs v{}: rolling that release out.\n", found->name, *found->version));
    // Only the manifest name changes: with the matched node on 1.4.2, \"rel/manifest.json\"
    // becomes \"rel/manifest-1.4.2.json\".
    manifest_url = versioned_manifest_url(manifest_url, *found->version);
  }
  // Must follow the match, which may just have put a version into the address.
  const auto pinned = update::version_from_manifest_url(manifest_url);

  // The client fetches the manifest itself and returns before the update request is built, so the
  // daemon has been asked for nothing but its status.
  if (dry_run) {
    auto client = update::update_http_client(token);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto manifest = update::fetch_remote_manifest(*client, manifest_url);
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));
    const auto count = manifest->artifacts.size();
    std::string out = fmt::format("Manifest:   {} (release v{}, {} artifact{}, all verified)\nNodes:\n", manifest_url,
                                  manifest->version, count, count == 1 ? "" : "s");
    // Each node is judged against its own target, since builds for different platforms may differ
    // in version.
    for (const auto& n : nodes) out += "  " + node_update_line(n, node_target_version(*manifest, n)) + "\n";
    console.print(out + "Dry run: no node was asked to update.\n");
    co_return Result<void>{};
  }

  // Only an address that names a version gives a target to compare with here, as the manifest is
  // not fetched on this path. The lines cover just the nodes already ahead of that version.
  if (pinned) {
    auto want = update::parse_release_version(*pinned);
    for (const auto& n : nodes)
      if (auto have = version_of(n.version); have && want && *have > *want)
        console.print("Left alone: " + node_update_line(n, *pinned) + "\n");
  }
  console.print(fmt::format("Asking the cluster to update from {}...\n", manifest_url));
  ClientMessage request =
      ClientMessage::make(cm::ClusterSelfUpdateFromUrl{manifest_url, token, refresh, std::nullopt});
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  // Matching on the kind alone would let a single node's report end the wait in place of the
  // answer for the cluster.
  DaemonConnection::Accepts ack_reply = cluster_ack;
  auto waiting = await_kind(conn, console, std::move(ack_reply));
  // Two results are nested: the outer one is empty when the 60 seconds ran out, and the inner one
  // tells whether receiving the reply worked.
  auto waited = co_await within(std::chrono::seconds(60), std::move(waiting));
  if (!waited) co_return fail("the daemon did not answer within 60s");
  auto reply = std::move(*waited);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return failf("server error: {}", e->message);
  const auto& ack = *reply->get<sm::DaemonUpdateAck>();
  if (!ack.ok) co_return failf("cluster update refused: {}", ack.message);
  console.print(fmt::format("daemon: {}\nEach node reports as it is staged, then they restart together. Follow it with "
                            "`wendro cluster-status`.\n",
                            ack.message));
  co_return Result<void>{};
}


Task<Result<void>> run_node_update_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto target = resolve_update_source(c, console);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const bool refresh = c.flag("refresh_artifacts"), cluster = c.flag("cluster"), dry_run = c.flag("dry_run");
  // A dry run goes to update_cluster even without --cluster, because the plan is made there; its
  // `cluster` argument then narrows the plan to the connected daemon.
  if (!cluster && !dry_run)
    co_return co_await update_daemon(conn, console, target->manifest_url, target->token, refresh);
  co_return co_await update_cluster(conn, console, target->manifest_url, target->token, refresh, cluster, dry_run,
                                    c.one("match_node"));
}

}  // namespace wendro::client
