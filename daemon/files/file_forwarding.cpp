/*
 * Decides whether a request belongs to another node of the cluster and sends it there with a time
 * limit suited to its kind. The limit picked here is passed through server::forward_timeout_for
 * along with the request before it is used.
 */
#include "daemon/files/file_forwarding.hpp"

#include "daemon/server/forward.hpp"


namespace wendro::daemon::files {

namespace asio = boost::asio;

std::optional<Uuid> node_elsewhere(const FilesServices& services, const std::optional<Uuid>& node_id) {
  // None means "serve it here": this node has no cluster id, the request names no node, or it
  // names this one.
  if (!services.cluster_node_id || !node_id || *node_id == *services.cluster_node_id) return std::nullopt;
  return node_id;
}

std::chrono::seconds file_forward_timeout(ClientMessageKind kind) {
  switch (kind) {
    // Preparing an archive gets 30 minutes and a chunk 10. A kind not listed here gets 30 seconds.
    case ClientMessageKind::FsPrepareArchive:
    case ClientMessageKind::PrepareProjectArchive:
      return std::chrono::seconds(1800);
    case ClientMessageKind::ReadArchiveChunk:
    case ClientMessageKind::UploadProjectFileChunk:
    case ClientMessageKind::FsUploadChunk:
      return std::chrono::seconds(600);
    default:
      return std::chrono::seconds(30);
  }
}

asio::awaitable<ServerMessage> forward_file_request(const FilesServices& services, const Uuid& node,
                                                    const ClientMessage& request, std::string_view fallback,
                                                    std::function<ServerMessage(std::string)> refusal) {
  const auto timeout = server::forward_timeout_for(request, file_forward_timeout(request.kind));
  co_return co_await server::forward_request_to_node_with_timeout(services.peers.get(), node, request, timeout, fallback,
                                                                  std::move(refusal));
}

}  // namespace wendro::daemon::files
