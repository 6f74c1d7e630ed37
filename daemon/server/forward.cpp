#include "daemon/server/forward.hpp"

#include "daemon/server/send_to_client.hpp"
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

boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           std::string subject, Uuid node) {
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
  auto parsed = read_server_message_list(*reply);
  if (!parsed) {
    static const log::Log log("wendro_daemon::server");
    log.error("failed to parse forwarded node response",
              {log::kv("error", parsed.error().to_string()), log::kv("subject", subject)});
    out.push_back(error_reply("invalid response from peer node"));
    co_return out;
  }
  co_return std::move(*parsed);
}

}  // namespace wendro::daemon::server
