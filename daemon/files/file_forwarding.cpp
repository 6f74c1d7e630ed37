#include "daemon/files/file_forwarding.hpp"

#include "daemon/core/logging.hpp"

namespace wendro::daemon::files {

namespace asio = boost::asio;

std::optional<Uuid> node_elsewhere(const FilesServices& services, const std::optional<Uuid>& node_id) {
  if (!services.cluster_node_id || !node_id || *node_id == *services.cluster_node_id) return std::nullopt;
  return node_id;
}

std::chrono::seconds file_forward_timeout(ClientMessageKind kind) {
  switch (kind) {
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
  if (!services.peers) co_return refusal(std::string(fallback));
  std::string text = to_json(request);
  auto answer = co_await services.peers->forward_to_peer(node, std::move(text), file_forward_timeout(request.kind));
  if (!answer) co_return refusal("failed to reach peer node: " + answer.error().to_string());
  auto replies = read_server_message_list(*answer);
  if (!replies) {
    static const Log log("wendro_daemon::server::file_handlers");
    log.warn("a peer answered a forwarded file request with something unreadable",
             {kv("node_id", node.to_string()), kv("kind", std::string(request.tag())), kv("error", replies.error().to_string())});
    co_return refusal("invalid response from peer: " + replies.error().to_string());
  }
  if (replies->empty()) co_return refusal("peer returned no message");
  co_return std::move(replies->back());
}

}  // namespace wendro::daemon::files
