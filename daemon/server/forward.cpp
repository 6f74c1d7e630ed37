#include "daemon/server/forward.hpp"

#include "daemon/server/send_to_client.hpp"
#include <fmt/format.h>

#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace {

// Requests that carry or move file content get the long limit.
std::chrono::seconds forward_timeout(const ClientMessage& request) {
  switch (request.kind) {
    case ClientMessageKind::StageUploadChunk:
    case ClientMessageKind::UploadProjectFileChunk:
    case ClientMessageKind::FsUploadChunk:
      return std::chrono::seconds(600);
    default:
      return std::chrono::seconds(30);
  }
}

}  // namespace

std::vector<ServerMessage> peer_reply_or_invalid(Result<std::vector<ServerMessage>> parsed, std::string_view kind_name) {
  if (parsed) return std::move(*parsed);
  static const log::Log log("wendro_daemon::server");
  log.error(fmt::format("failed to parse peer {} response", kind_name), {log::kv("error", parsed.error().to_string())});
  std::vector<ServerMessage> out;
  out.push_back(error_reply("invalid response from peer node"));
  return out;
}

boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           Uuid node) {
  std::vector<ServerMessage> out;
  if (!cluster) {
    out.push_back(error_reply(std::string(kNotInCluster)));
    co_return out;
  }
  auto timeout = forward_timeout(request);
  std::string text = to_json(request);
  auto reply = co_await cluster->forward_to_peer(node, std::move(text), timeout);
  if (!reply) {
    out.push_back(error_reply("failed to reach target node: " + reply.error().chain().front()));
    co_return out;
  }
  co_return peer_reply_or_invalid(read_server_message_list(*reply), request.name());
}

}  // namespace wendro::daemon::server
