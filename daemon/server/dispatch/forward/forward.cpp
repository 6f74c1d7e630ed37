#include "daemon/server/dispatch/forward/forward.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include <fmt/format.h>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

std::chrono::seconds forward_timeout_for(const ClientMessage& request, std::chrono::seconds caller_timeout) {
  if (!carries_upload(request)) return caller_timeout;
  return std::max(caller_timeout, std::chrono::seconds(kUploadForwardTimeout));
}

bool carries_upload(const ClientMessage& request) {
  switch (request.kind) {
    case ClientMessageKind::StageUploadChunk:
    case ClientMessageKind::UploadProjectFileChunk:
    case ClientMessageKind::FsUploadChunk:
    case ClientMessageKind::SaveSessionFile:
    case ClientMessageKind::AddReportAttachment:
    case ClientMessageKind::UploadNote:
    case ClientMessageKind::SaveFactoryAttachment:
      return true;
    case ClientMessageKind::SendAgentMessage: {
      const auto* m = request.get<client_message::SendAgentMessage>();
      return m && !m->files.empty();
    }
    default:
      return false;
  }
}

std::vector<ServerMessage> peer_reply_or_invalid(Result<std::vector<ServerMessage>> parsed, std::string_view kind_name) {
  if (parsed) return std::move(*parsed);
  static const log::Log log("wendro_daemon::server");
  log.error(fmt::format("failed to parse peer {} response", kind_name), {log::kv("error", parsed.error().to_string())});
  std::vector<ServerMessage> out;
  out.push_back(error_reply("invalid response from peer node"));
  return out;
}

namespace {

// The list forwarder's steps; `subject` (the route's label) names the forwarding in its log line.
boost::asio::awaitable<std::vector<ServerMessage>> forward_for_replies(PeerForwarder* cluster, ClientMessage request,
                                                                       Uuid node, std::optional<std::string_view> subject) {
  std::vector<ServerMessage> out;
  if (!cluster) {
    out.push_back(error_reply(std::string(kNotInCluster)));
    co_return out;
  }
  auto timeout = forward_timeout_for(request, kForwardTimeout);
  std::string text = to_json(request);
  auto reply = co_await cluster->forward_to_peer(node, std::move(text), timeout);
  if (!reply) {
    out.push_back(error_reply("failed to reach target node: " + reply.error().chain().front()));
    co_return out;
  }
  auto parsed = read_server_message_list(*reply);
  if (!subject) co_return peer_reply_or_invalid(std::move(parsed), request.name());
  if (parsed) co_return std::move(*parsed);
  static const log::Log log("wendro_daemon::server");
  log.error("failed to parse forwarded node response",
            {log::kv("error", parsed.error().to_string()), log::kv("subject", std::string(*subject))});
  out.push_back(error_reply("invalid response from peer node"));
  co_return out;
}

}  // namespace

boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           Uuid node) {
  co_return co_await forward_for_replies(cluster, std::move(request), node, std::nullopt);
}

boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           std::string_view label, Uuid node) {
  co_return co_await forward_for_replies(cluster, std::move(request), node, label);
}

boost::asio::awaitable<std::vector<ServerMessage>> forward_task_request(PeerForwarder* cluster, ClientMessage request,
                                                                        Uuid node) {
  co_return co_await forward_and_parse_reply(cluster, std::move(request), node);
}

NodeTarget local_node_id_for_target(const std::optional<Uuid>& this_node, const std::optional<Uuid>& target) {
  if (!this_node) return {.elsewhere = std::nullopt, .label = "standalone"};
  if (target && *target != *this_node) return {.elsewhere = *target, .label = this_node->to_string()};
  return {.elsewhere = std::nullopt, .label = this_node->to_string()};
}

ProjectLocation locate_project(const PeerForwarder* cluster, const std::function<SessionOwner(const Uuid&)>& local,
                               const Uuid& project_id) {
  SessionOwner record;
  if (cluster) record = cluster->project_owner(project_id);
  else if (local) record = local(project_id);
  if (!record.known) return {};
  const auto here = cluster ? cluster->local_node() : std::nullopt;
  if (record.owner && cluster && record.owner != here) return {ProjectLocation::Place::Remote, record.owner};
  return {ProjectLocation::Place::Local, std::nullopt};
}

boost::asio::awaitable<ServerMessage> forward_request_to_node_with_timeout(PeerForwarder* cluster, const Uuid& node,
                                                                           const ClientMessage& request,
                                                                           std::chrono::seconds timeout,
                                                                           std::string_view standalone, RefusalReply refusal) {
  if (!cluster) co_return refusal(std::string(standalone));
  std::string text = to_json(request);
  auto answer = co_await cluster->forward_to_peer(node, std::move(text), timeout);
  if (!answer) co_return refusal("failed to reach peer node: " + answer.error().to_string());
  auto replies = read_server_message_list(*answer);
  if (!replies) co_return refusal("invalid response from peer: " + replies.error().to_string());
  if (replies->empty()) co_return refusal("peer returned no message");
  co_return std::move(replies->back());
}

boost::asio::awaitable<ServerMessage> forward_agent_config_request(PeerForwarder* cluster, const ClientMessage& request,
                                                                   const Uuid& node) {
  bool asset = false;
  switch (request.kind) {
    case ClientMessageKind::ListAgentAssets:
    case ClientMessageKind::SaveAgentAsset:
    case ClientMessageKind::DeleteAgentAsset:
    case ClientMessageKind::DiscoverAgentAssets:
    case ClientMessageKind::GetAgentAssetStatus:
    case ClientMessageKind::PreviewAgentAsset:
    case ClientMessageKind::ApplyAgentAssets:
      asset = true;
      break;
    default:
      break;
  }
  RefusalReply refusal = [asset](std::string text) {
    if (asset) return ServerMessage::make(server_message::AgentAssetError{std::move(text)});
    return ServerMessage::make(server_message::AgentDocError{std::move(text)});
  };
  const std::chrono::seconds timeout(30);
  const std::string_view standalone = "target node is remote but this daemon is standalone";
  co_return co_await forward_request_to_node_with_timeout(cluster, node, request, timeout, standalone, std::move(refusal));
}

boost::asio::awaitable<ServerMessage> forward_request_to_node(PeerForwarder* cluster, const Uuid& node,
                                                              const ClientMessage& request, std::string_view standalone,
                                                              RefusalReply refusal) {
  const auto timeout = forward_timeout_for(request, kForwardTimeout);
  co_return co_await forward_request_to_node_with_timeout(cluster, node, request, timeout, standalone, std::move(refusal));
}

}  // namespace wendro::daemon::server
