/*
 * Finds out whether a file request belongs to another cluster node and carries it there under a
 * time limit picked by its kind. The general sender passes the request, the limit and a refusal
 * callback to the server's forwarding layer. The archive sender sits on top of it and chooses the
 * error reply that the callback builds, and the build sender sits on top of that and lets only the
 * two build kinds through.
 */
#include "daemon/files/handlers/forwarding.hpp"

#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"


namespace wendro::daemon::files {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

std::optional<Uuid> node_elsewhere(const FilesServices& services, const std::optional<Uuid>& node_id) {
  return server::local_node_id_for_target(services.cluster_node_id, node_id).elsewhere;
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
  // The per-kind limit is only an input: `forward_timeout_for` also sees the request and returns
  // the limit that is used.
  const auto timeout = server::forward_timeout_for(request, file_forward_timeout(request.kind));
  co_return co_await server::forward_request_to_node_with_timeout(services.peers.get(), node, request, timeout, fallback,
                                                                  std::move(refusal));
}

asio::awaitable<ServerMessage> forward_archive_request(const FilesServices& services, const Uuid& node,
                                                       const ClientMessage& request, std::string_view fallback) {
  std::string request_id;
  bool chunk_read = false;
  // A message holds one payload, so at most one branch matches; the comma in the last one sets
  // both variables.
  if (const auto* p = request.get<cm::FsPrepareArchive>()) request_id = p->request_id;
  else if (const auto* q = request.get<cm::PrepareProjectArchive>()) request_id = q->request_id;
  else if (const auto* r = request.get<cm::ReadArchiveChunk>()) request_id = r->request_id, chunk_read = true;
  // The id and the flag are copied into the callback, but `services` is held by reference and must
  // outlive the forward.
  std::function<ServerMessage(std::string)> refusal = [&services, request_id, chunk_read](std::string text) {
    if (chunk_read) return ServerMessage::make(sm::FsChunkError{request_id, local_node_label(services), std::move(text)});
    return ServerMessage::make(sm::ArchiveError{request_id, std::move(text)});
  };
  ServerMessage reply = co_await forward_file_request(services, node, request, fallback, std::move(refusal));
  co_return reply;
}

asio::awaitable<ServerMessage> forward_archive_build(const FilesServices& services, const Uuid& node,
                                                     const ClientMessage& build, std::string_view fallback) {
  // Checked before the forward, so a wrong kind costs no trip to the peer.
  if (!build.get<cm::FsPrepareArchive>() && !build.get<cm::PrepareProjectArchive>()) {
    std::string text = "not an archive build request";
    co_return ServerMessage::make(sm::ArchiveError{std::string(), std::move(text)});
  }
  ServerMessage reply = co_await forward_archive_request(services, node, build, fallback);
  co_return reply;
}

}  // namespace wendro::daemon::files
