#include "daemon/server/dispatch/dispatch.hpp"

#include <fmt/format.h>

#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace {

using K = ClientMessageKind;

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// A workspace project made on another node answers in its own kinds: an `error` of that node
// (it could not be reached, or did not understand) becomes the request's failure reply.
void as_workspace_project_replies(const ClientMessage& request, std::vector<ServerMessage>& replies) {
  const auto* create = request.get<client_message::CreateWorkspaceProject>();
  if (!create) return;
  for (auto& reply : replies)
    if (const auto* error = reply.get<server_message::Error>())
      reply = ServerMessage::make(server_message::WorkspaceProjectError{create->request_id, error->message});
}

boost::asio::awaitable<Result<void>> answered_already(Result<void> outcome) { co_return outcome; }

// A keepalive's answer never changes: its text is made once, not encoded for every reply.
const std::string& keepalive_ack_text() {
  static const std::string text = to_json(ServerMessage::of(ServerMessageKind::KeepaliveAck));
  return text;
}

// The same failure text send_to_client gives.
Result<void> sent_as_text(const ClientOutbound& out, std::string text) {
  if (auto sent = out.queue_text(std::move(text)); !sent) return failf("websocket send error: {}", sent.error().message());
  return {};
}

}  // namespace

std::string unsupported_request_message(std::string_view daemon_version) {
  return fmt::format("this node runs {} and does not understand this request from a newer client; update the node",
                     daemon_version);
}

// Not a coroutine itself: what needs a wait costs one task frame, not two.
boost::asio::awaitable<Result<void>> handle_client_message(const DispatchServices& services, RequestContext ctx,
                                                           ClientMessage request) {
  if (auto answered = dispatch_at_once(services, ctx, request)) return answered_already(std::move(*answered));
  return dispatch_awaited(services, std::move(ctx), std::move(request));
}

std::optional<Result<void>> dispatch_at_once(const DispatchServices& services, const RequestContext& ctx,
                                             const ClientMessage& request) {
  if (server_log().enabled(log::Level::debug)) {
    server_log().debug("ws: handling client message", {log::kv("message", describe_client_message(request))});
  }
  // A team member's file requests go to the member file worker (dispatch_awaited).
  if (const MemberIdentity* member = ctx.identity->member(); member && is_member_file_request(request.kind))
    return std::nullopt;
  switch (client_kind_rules(request.kind).serve) {
    case ServeRule::handshake: return send_to_client(ctx.out, error_reply("already authenticated"));
    case ServeRule::internal:
      return send_to_client(
          ctx.out, error_reply(request.kind == K::TaskMoveStep ? "task move steps are internal daemon requests"
                                                               : "task failover syncs are internal daemon requests"));
    case ServeRule::connection:
      if (request.kind == K::UserActive) {
        services.note_user_activity();
        return Result<void>{};
      }
      return sent_as_text(ctx.out, keepalive_ack_text());
    default: return std::nullopt;
  }
}

boost::asio::awaitable<Result<void>> dispatch_awaited(const DispatchServices& services, RequestContext ctx,
                                                      ClientMessage request) {
  // A team member's file requests belong to the member file worker, which confines them to the
  // member's users; without it none of them is served.
  if (const MemberIdentity* member = ctx.identity->member(); member && is_member_file_request(request.kind)) {
    if (!services.member_files) co_return send_to_client(ctx.out, error_reply(not_served_text(request.tag())));
    const MemberIdentity who = *member;
    auto replies = co_await services.member_files(who, std::move(request));
    co_return send_all_to_client(ctx.out, replies);
  }

  switch (client_kind_rules(request.kind).serve) {
    case ServeRule::workspace_node: {
      // A workspace on another node is made there; without a cluster any node named is
      // another node.
      auto node = workspace_node_id(request);
      const auto here = services.cluster ? services.cluster->local_node() : std::nullopt;
      if (node.node_id && node.node_id != here) {
        Uuid target = *node.node_id;
        const ClientMessage asked = request;
        auto replies = co_await forward_and_parse_reply(services.cluster, std::move(request), target);
        as_workspace_project_replies(asked, replies);
        co_return send_all_to_client(ctx.out, replies);
      }
      break;
    }
    case ServeRule::config_node: {
      // Another node's agent files are read and changed there.
      auto node = agent_config_node_id(request);
      const auto here = services.cluster ? services.cluster->local_node() : std::nullopt;
      if (services.cluster && node.node_id && node.node_id != here) {
        const Uuid target = *node.node_id;
        auto reply = co_await forward_agent_config_request(services.cluster, request, target);
        co_return send_to_client(ctx.out, reply);
      }
      break;
    }
    default:
      break;
  }
  if (request.kind == K::Unknown) co_return fail(unsupported_request_message(services.daemon_version));

  auto route = request_route(request.kind);
  if (route != RequestRoute::runner && route != RequestRoute::in_loop) {
    // The loop serves these through its own routes; reaching here is a wiring fault.
    server_log().error("off-loop client message reached handle_client_message - routing bug");
    co_return Result<void>{};
  }
  const RequestHandler* handler = services.handlers->find(request.kind);
  if (!handler) co_return send_to_client(ctx.out, error_reply(not_served_text(request.tag())));
  co_return co_await (*handler)(ctx, std::move(request));
}

}  // namespace wendro::daemon::server
