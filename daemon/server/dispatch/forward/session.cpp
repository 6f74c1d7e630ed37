#include "daemon/server/dispatch/forward/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/named_ids.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

const log::Log& routing_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// The label of the forwarding line, and whether the line is DEBUG (the frequent kinds).
std::pair<std::string_view, bool> forward_label(ClientMessageKind kind) {
  switch (kind) {
    case K::Attach: return {"attach", false};
    case K::Detach: return {"detach", false};
    case K::SendInput: return {"send_input", false};
    case K::KillSession: return {"kill_session", false};
    case K::ClaimSession: return {"claim_session", false};
    case K::SendPtyInput: return {"send_pty_input", true};
    case K::ResizePty: return {"resize_pty", true};
    case K::GetSessionHistory: return {"get_session_history", false};
    case K::GetSessionHistoryPage: return {"get_session_history_page", false};
    default: return {"other", false};
  }
}

std::optional<std::vector<ServerMessage>> parsed_or_invalid(const std::string& payload, std::string_view error_line) {
  auto replies = read_server_message_list(payload);
  if (replies) return std::move(*replies);
  routing_log().error(std::string(error_line), {log::kv("error", replies.error().to_string())});
  return std::vector<ServerMessage>{error_reply("invalid response from peer")};
}

// The owner knows no such session: this node's routing for it goes, and the client hears it
// ended. Resize results stay so that a resize still gets its answer.
std::vector<ServerMessage> pruned_replies(PeerForwarder& cluster, const Uuid& session_id, const Uuid& owner,
                                          std::vector<ServerMessage> replies) {
  routing_log().info("forward_to_session_owner: owner disclaims session - pruning stale local routing and reporting killed",
                     {log::kv("session_id", session_id.to_string()), log::kv("owner_node_id", owner.to_string())});
  cluster.prune_session(session_id);
  std::vector<ServerMessage> out;
  for (auto& r : replies)
    if (r.kind == ServerMessageKind::PtyResizeResult) out.push_back(std::move(r));
  out.push_back(ServerMessage::make(server_message::SessionKilled{session_id}));
  return out;
}

}  // namespace

std::optional<Uuid> routed_session_id(const ClientMessage& request) {
  // The kind table's serve column says which kinds go to the session's owner; the session is
  // the payload's own `session_id`.
  if (serve_place(request.kind) != ServeRule::session) return std::nullopt;
  std::optional<Uuid> found;
  for_each_named_id(
      request,
      [&](NamedIdKind kind, std::string_view id) {
        if (kind != NamedIdKind::session || found) return;
        if (auto parsed = Uuid::parse(id)) found = *parsed;
      },
      true);
  return found;
}

asio::awaitable<std::optional<std::vector<ServerMessage>>> forward_to_session_owner(const SessionRouting& routing,
                                                                                  const ClientMessage& request,
                                                                                  const Uuid& session_id) {
  PeerForwarder* cluster = routing.cluster.get();
  if (!cluster) co_return std::nullopt;
  const auto found = cluster->session_owner(session_id);
  if (!found.known || !found.owner) co_return std::nullopt;
  const Uuid owner = *found.owner;
  if (owner == cluster->local_node()) {
    routing_log().debug("forward_to_session_owner: session is local, handling locally",
                        {log::kv("session_id", session_id.to_string())});
    co_return std::nullopt;
  }
  const auto [label, quiet] = forward_label(request.kind);
  routing_log().event(quiet ? log::Level::debug : log::Level::info, "forward_to_session_owner: forwarding to remote owner",
                      {log::kv("session_id", session_id.to_string()), log::kv("owner_node_id", owner.to_string()),
                       log::kv("msg_type", label)});

  if (routing.relay_uploads) {
    auto relayed = co_await routing.relay_uploads(owner, request);
    if (!relayed) co_return std::vector<ServerMessage>{error_reply(relayed.error().to_string())};
  }
  std::string text = to_json(request);
  const auto timeout = forward_timeout_for(request, kSessionForwardTimeout);
  auto answer = co_await cluster->forward_to_peer(owner, std::move(text), timeout);
  if (!answer) co_return std::vector<ServerMessage>{error_reply("failed to forward to peer: " + answer.error().to_string())};
  auto replies = parsed_or_invalid(*answer, "failed to parse peer forwarding response");
  const bool disclaimed = std::any_of(replies->begin(), replies->end(),
                                      [](const ServerMessage& m) { return m.kind == ServerMessageKind::SessionUnknown; });
  if (disclaimed) co_return pruned_replies(*cluster, session_id, owner, std::move(*replies));
  co_return replies;
}

asio::awaitable<void> wait_for_session_owner(PeerForwarder* cluster, const Uuid& session_id) {
  if (!cluster) co_return;
  for (int attempt = 1; attempt <= kOwnerLookups; ++attempt) {
    if (cluster->session_owner(session_id).owner) co_return;
    if (attempt == kOwnerLookups) co_return;
    co_await cluster->clock().wait_for(kOwnerLookupPause);
  }
}

bool replies_refuse_session(const std::vector<ServerMessage>& replies) {
  return std::any_of(replies.begin(), replies.end(), [](const ServerMessage& m) {
    switch (m.kind) {
      case ServerMessageKind::SessionUnknown:
      case ServerMessageKind::SessionLost:
      case ServerMessageKind::Error:
        return true;
      case ServerMessageKind::PtyResizeResult: {
        const auto* r = m.get<server_message::PtyResizeResult>();
        return r && (r->status == PtyResizeStatus::NotFound || r->status == PtyResizeStatus::Failed);
      }
      default:
        return false;
    }
  });
}

asio::awaitable<std::optional<std::vector<ServerMessage>>> probe_peers_for_session_owner(PeerForwarder* cluster,
                                                                                       const ClientMessage& request,
                                                                                       const Uuid& session_id) {
  if (!cluster) co_return std::nullopt;
  if (cluster->session_owner(session_id).owner) co_return std::nullopt;
  const std::string text = to_json(request);
  const auto started = cluster->clock().now_steady();
  std::optional<std::vector<ServerMessage>> refusal;
  for (const Uuid& peer : cluster->linked_peers()) {
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(cluster->clock().now_steady() - started);
    if (spent >= kProbeBudget) {
      routing_log().warn("owner unknown: peer probe budget exhausted, stopping sweep",
                         {log::kv("session_id", session_id.to_string())});
      break;
    }
    routing_log().debug("owner unknown: probing peer for live session owner",
                        {log::kv("session_id", session_id.to_string()), log::kv("peer_node_id", peer.to_string())});
    std::string payload = text;
    auto answer = co_await cluster->forward_to_peer(peer, std::move(payload), kProbeTimeout);
    if (!answer) {
      routing_log().debug("owner unknown: peer probe failed", {log::kv("session_id", session_id.to_string()),
                                                               log::kv("peer_node_id", peer.to_string()),
                                                               log::kv("error", answer.error().to_string())});
      continue;
    }
    auto replies = parsed_or_invalid(*answer, "failed to parse peer probe response");
    if (!replies_refuse_session(*replies)) {
      routing_log().info("owner unknown: peer accepted session write",
                         {log::kv("session_id", session_id.to_string()), log::kv("peer_node_id", peer.to_string())});
      co_return replies;
    }
    if (!refusal) refusal = std::move(replies);
  }
  co_return refusal;
}

namespace {

// The owner could not be reached: its link is gone or the forward failed on the way.
bool owner_unreachable(const std::vector<ServerMessage>& replies) {
  return std::any_of(replies.begin(), replies.end(), [](const ServerMessage& m) {
    const auto* e = m.get<server_message::Error>();
    return e && (e->message.find("failed to forward to peer") != std::string::npos ||
                 e->message.find("peer not connected") != std::string::npos);
  });
}

}  // namespace

asio::awaitable<std::optional<std::vector<ServerMessage>>> route_kill_session(const SessionRouting& routing,
                                                                            const ClientMessage& request,
                                                                            const Uuid& session_id) {
  PeerForwarder* cluster = routing.cluster.get();
  // A session made a moment ago on another node may not have its record here yet.
  co_await wait_for_session_owner(cluster, session_id);
  auto replies = co_await forward_to_session_owner(routing, request, session_id);
  if (replies) {
    if (!owner_unreachable(*replies)) co_return replies;
    routing_log().info("kill_session: peer is disconnected, cleaning up stale session locally",
                       {log::kv("session_id", session_id.to_string())});
    co_return std::nullopt;
  }
  if (!cluster) co_return std::nullopt;
  const auto owner = cluster->session_owner(session_id).owner;
  if (owner && owner == cluster->local_node()) co_return std::nullopt;
  // No owner is known here: what this node holds may be only a mirror, so the node that runs
  // the session is looked for before anything is ended locally.
  auto probed = co_await probe_peers_for_session_owner(cluster, request, session_id);
  if (probed && !replies_refuse_session(*probed)) co_return probed;
  routing_log().info("kill_session: owner unknown and no connected peer claims it - reaping orphaned stub locally",
                     {log::kv("session_id", session_id.to_string())});
  co_return std::nullopt;
}

namespace {

// Input travels with the id of the connection that typed it, whatever the client wrote: the
// owner checks its claim against that id.
template <class Input>
bool stamp_as(ClientMessage& request, const std::string& connection_id) {
  const auto* input = request.get<Input>();
  if (!input) return false;
  Input stamped = *input;
  stamped.connection_id = connection_id;
  request = ClientMessage::make(std::move(stamped));
  return true;
}

void stamp_typing_connection(ClientMessage& request, const std::string& connection_id) {
  if (stamp_as<client_message::SendInput>(request, connection_id)) return;
  if (stamp_as<client_message::SendPtyInput>(request, connection_id)) return;
  stamp_as<client_message::ResizePty>(request, connection_id);
}

}  // namespace

PlaceRouter session_place_router(SessionRouting routing) {
  auto shared = std::make_shared<const SessionRouting>(std::move(routing));
  return [shared](ClientMessageKind, RequestHandler inner) -> RequestHandler {
    return [inner = std::move(inner), shared](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      if (auto session_id = routed_session_id(request)) {
        stamp_typing_connection(request, ctx.connection_id);
        std::optional<std::vector<ServerMessage>> replies;
        if (request.kind == K::KillSession) {
          replies = co_await route_kill_session(*shared, request, *session_id);
        } else {
          // A session made a moment ago on another node may not have its record here yet.
          if (request.kind == K::RestartPtyProcess) co_await wait_for_session_owner(shared->cluster.get(), *session_id);
          replies = co_await forward_to_session_owner(*shared, request, *session_id);
        }
        if (replies) co_return send_all_to_client(ctx.out, *replies);
      }
      co_return co_await inner(ctx, std::move(request));
    };
  };
}

std::shared_ptr<HandlerTable> route_session_handlers(const HandlerTable& table, SessionRouting routing,
                                                     std::map<ClientMessageKind, RequestHandler> replacing) {
  PlaceRouting places;
  places.routers[ServeRule::session] = session_place_router(std::move(routing));
  places.replacing = std::move(replacing);
  return route_by_place(table, places);
}

}  // namespace wendro::daemon::server
