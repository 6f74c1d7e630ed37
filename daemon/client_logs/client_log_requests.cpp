#include "daemon/client_logs/client_log_requests.hpp"

#include <algorithm>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/diagnostics.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

constexpr std::chrono::seconds kLogBudget{10};
constexpr std::chrono::seconds kPerfBudget{25};

std::optional<std::uint32_t> capped(std::optional<std::uint32_t> lines) {
  if (lines) return std::min(*lines, kMaxClientLogLines);
  return lines;
}

// A request that names another node goes there (a node outside a cluster answers it with the
// forward's refusal). One that names this node is answered here.
asio::awaitable<std::optional<Result<void>>> refuse_other_node(const RequestContext& ctx, const ClientMessage& request,
                                                               const std::optional<Uuid>& node,
                                                               const std::optional<Uuid>& own_node,
                                                               const std::shared_ptr<PeerForwarder>& cluster) {
  if (!node || node == own_node) co_return std::nullopt;
  auto replies = co_await forward_and_parse_reply(cluster.get(), request, *node);
  co_return send_all_to_client(ctx.out, replies);
}

// Lines and error of an app's answer of kind `Answer`.
template <class Answer>
std::pair<std::vector<std::string>, std::optional<std::string>> lines_of(Result<ClientMessage> answer) {
  if (!answer) return {{}, answer.error().message()};
  auto* a = answer->get<Answer>();
  if (!a) return {{}, std::string("the app answered a different request")};
  return {std::move(a->lines), std::move(a->error)};
}

template <class Request, class Asked, class Answer, class Reply>
RequestHandler lines_handler(std::shared_ptr<ConnectedClients> clients, std::optional<Uuid> own_node,
                             std::shared_ptr<PeerForwarder> cluster) {
  return [clients, own_node, cluster](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    const Request& r = *request.get<Request>();
    if (auto refused = co_await refuse_other_node(ctx, request, r.node_id, own_node, cluster)) co_return *refused;
    const Uuid id = Uuid::v4();
    const ServerMessage asked = ServerMessage::make(Asked{id, capped(r.lines)});
    auto [lines, error] = lines_of<Answer>(co_await clients->request_log_from_client(r.client_id, id, asked, kLogBudget));
    co_return send_to_client(ctx.out, ServerMessage::make(Reply{r.client_id, std::move(lines), std::move(error)}));
  };
}

}  // namespace

void add_client_log_handlers(HandlerTable& table, std::shared_ptr<ConnectedClients> clients,
                             std::optional<Uuid> own_node, std::shared_ptr<PeerForwarder> cluster) {
  table.add(K::ListConnectedClients,
            [clients, own_node, cluster](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              const auto& node = request.get<client_message::ListConnectedClients>()->node_id;
              if (auto refused = co_await refuse_other_node(ctx, request, node, own_node, cluster)) co_return *refused;
              co_return send_to_client(ctx.out, ServerMessage::make(server_message::ClientList{clients->list()}));
            });
  table.add(K::GetAppLog, lines_handler<client_message::GetAppLog, server_message::AppLogRequest,
                                        client_message::AppLogResponse, server_message::AppLog>(clients, own_node, cluster));
  table.add(K::GetFrontendDiagnostics,
            lines_handler<client_message::GetFrontendDiagnostics, server_message::FrontendDiagnosticsRequest,
                          client_message::FrontendDiagnosticsResponse, server_message::FrontendDiagnostics>(clients, own_node,
                                                                                                              cluster));
  table.add(K::AppPerf, [clients, own_node, cluster](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    const auto& r = *request.get<client_message::AppPerf>();
    if (auto refused = co_await refuse_other_node(ctx, request, r.node_id, own_node, cluster)) co_return *refused;
    const Uuid id = Uuid::v4();
    const ServerMessage asked = ServerMessage::make(server_message::AppPerfRequest{id, r.action, r.minutes});
    auto answer = co_await clients->request_log_from_client(r.client_id, id, asked, kPerfBudget);
    server_message::AppPerf reply{r.client_id, std::nullopt, std::nullopt};
    if (!answer) {
      reply.error = answer.error().message();
    } else if (auto* a = answer->get<client_message::AppPerfResponse>()) {
      reply.json = std::move(a->json);
      reply.error = std::move(a->error);
    } else {
      reply.error = "the app answered a different request";
    }
    co_return send_to_client(ctx.out, ServerMessage::make(std::move(reply)));
  });
  auto answer = [clients](RequestContext, ClientMessage request) -> asio::awaitable<Result<void>> {
    std::optional<Uuid> id;
    if (auto* a = request.get<client_message::AppLogResponse>()) id = a->request_id;
    if (auto* a = request.get<client_message::FrontendDiagnosticsResponse>()) id = a->request_id;
    if (auto* a = request.get<client_message::AppPerfResponse>()) id = a->request_id;
    if (id) clients->complete_pending_request(*id, std::move(request));
    co_return Result<void>{};
  };
  for (auto kind : {K::AppLogResponse, K::FrontendDiagnosticsResponse, K::AppPerfResponse}) table.add(kind, answer);
}

}  // namespace wendro::daemon::server
