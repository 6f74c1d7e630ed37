/*
 * Connects the update and client-build messages to the functions that carry them out. Settings
 * requests are answered directly, after their work has run on the blocking pool. The three
 * self-update requests only start work and return, so their outcome travels separately from the
 * request. Client builds are listed as ordinary replies or streamed to the asking client.
 */
#include "daemon/node_update/node_update_handlers.hpp"

#include "daemon/node_update/client_store.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_update {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

// Registering only copies the two shared pointers into the closures and never follows them, which
// is why null is accepted here. A handler that actually runs needs its pointer set.
void add_node_update_handlers(server::HandlerTable& table, std::shared_ptr<const NodeUpdateServices> updates,
                              std::shared_ptr<const DownloadServices> downloads) {
  table.on<K::GetRemoteUpdateSettings>([updates](RequestContext) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    // Capturing by reference works because this coroutine stays suspended until the pool has
    // finished with the lambda.
    auto settings = co_await run_blocking(*updates->blocking, [&] { return serve_get_remote_update_settings(*updates); });
    co_return std::vector<ServerMessage>{ServerMessage::make(server_message::RemoteUpdateSettings{std::move(settings)})};
  });
  table.on<client_message::SetRemoteUpdateSettings>(
      [updates](RequestContext, client_message::SetRemoteUpdateSettings& req) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto saved = co_await run_blocking(*updates->blocking, [&] { return serve_set_remote_update_settings(*updates, req.settings); });
        // Settings that were refused or could not be saved come back as an error message to the
        // client, not as a failed Result of the handler.
        if (!saved) co_return std::vector<ServerMessage>{server::error_reply(saved.error().to_string())};
        co_return std::vector<ServerMessage>{ServerMessage::make(server_message::RemoteUpdateSettings{std::move(*saved)})};
      });
  // The outcome reaches every client as a daemon_update_ack; the request itself is not answered.
  table.on<client_message::DaemonSelfUpdateFromUrl>([updates](RequestContext, client_message::DaemonSelfUpdateFromUrl& req) {
    start_daemon_self_update(updates, req.manifest_url, req.token, req.refresh_artifacts);
  });
  table.on<client_message::RelayDaemonSelfUpdateFromUrl>(
      [updates](RequestContext, client_message::RelayDaemonSelfUpdateFromUrl& req) {
        // Recorded before the task starts, so a relay that fails later is in the audit too;
        // without an audit function the request still runs.
        if (updates->audit) updates->audit("daemon_update", req.target_node_id);
        relay_self_update_task(updates, req.target_node_id, req.manifest_url, req.token, req.refresh_artifacts);
      });
  table.on<client_message::ClusterSelfUpdateFromUrl>([updates](RequestContext, client_message::ClusterSelfUpdateFromUrl& req) {
    if (updates->audit) updates->audit("daemon_update", "cluster");
    start_cluster_update(updates, req.manifest_url, req.token, req.refresh_artifacts, req.node_ids);
  });
  table.on<K::ListClientArtifacts>([downloads](RequestContext) -> asio::awaitable<std::vector<ServerMessage>> {
    auto replies = co_await handle_list_client_artifacts(*downloads);
    co_return replies;
  });
  table.on<client_message::DownloadClientArtifact>(
      [downloads](RequestContext ctx, client_message::DownloadClientArtifact& req) -> asio::awaitable<void> {
        // The replies go out through `ctx.out` while streaming, so there is nothing to return.
        co_await stream_client_artifact(ctx.out, *downloads, req.kind, req.platform);
      });
}

}  // namespace wendro::daemon::node_update
