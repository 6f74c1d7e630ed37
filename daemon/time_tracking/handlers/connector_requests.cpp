/*
 * Finds the node a connector request belongs to, then serves it here or sends it there as JSON and
 * passes back the peer's replies. The routing step takes the target out of the request, looks up
 * its node in the stored settings and compares that with this node's id. Serving means a sync run,
 * a task search through the plugin, or a read of the sync log. Failures along the way are turned
 * into an error reply, so callers receive messages in either case.
 */
#include "daemon/time_tracking/handlers/connector_requests.hpp"

#include <fmt/format.h>

#include "daemon/db/general/time_tracking.hpp"
#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/time_tracking/handlers/replies.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/sync/connector_sync.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/time_usage.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

// The pointer refers into the request, so it is valid only while that request lives and is not
// moved from. Null means the request is of a kind that names no connector here.
const std::string* target_of(const ClientMessage& request) {
  if (const auto* r = request.get<cm::SyncTimeConnector>()) return &r->target;
  if (const auto* r = request.get<cm::SearchTimeTasks>()) return &r->target;
  if (const auto* r = request.get<cm::ListTimeSyncLog>()) return &r->target;
  return nullptr;
}

Result<Uuid> connector_node(const TimeServices& services, const ClientMessage& request, const std::string& target) {
  if (!services.db) return fail("no database on this node");
  auto config = store::get_connector(*services.db, target);
  if (!config) return failf("failed to read the connector settings: {}", config.error().to_string());
  // Stored settings decide, even when this node has the plugin as well; the fallback below is for
  // searches alone, so a sync or a log read without settings fails.
  if (*config) return (*config)->node_id;
  // A search works on a node that has the plugin before the connector has settings.
  if (request.kind == ClientMessageKind::SearchTimeTasks && services.registry &&
      is_plugin_connector_target(*services.registry, target))
    return services.node_id;
  return failf("connector {} is not set up", target);
}

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

asio::awaitable<std::vector<ServerMessage>> search(const TimeServices& services, const cm::SearchTimeTasks& request,
                                                   const ClientMessage& whole) {
  auto split = split_connector_target(request.target);
  if (!split) co_return one(time_error_reply(whole, split.error().message()));
  if (!services.registry) co_return one(time_error_reply(whole, "plugins are not served on this node"));
  json::Object body;
  body.push_back({"limit", json::Value(static_cast<std::uint64_t>(kSearchLimit))});
  body.push_back({"query", json::Value(request.query)});
  body.push_back({"type", json::Value("search_tasks")});
  json::Value object(std::move(body));
  auto answer = co_await plugins::call_time_connector(*services.registry, split->first, split->second, std::move(object), kSearchTimeout);
  if (!answer) co_return one(time_error_reply(whole, answer.error().to_string()));
  auto reply = rec::read<SearchReply>(*answer);
  if (!reply) co_return one(time_error_reply(whole, fmt::format("the connector's search reply is malformed: {}", reply.error().message())));
  // The limit sent in the request does not bind the connector's answer, so it is enforced again
  // here: of 35 tasks the first 20 are kept, while 12 pass unchanged.
  if (reply->tasks.size() > kSearchLimit) reply->tasks.resize(kSearchLimit);
  co_return one(ServerMessage::make(sm::TimeTasks{request.target, request.request_id, std::move(reply->tasks)}));
}

std::vector<ServerMessage> sync_log(const TimeServices& services, const cm::ListTimeSyncLog& request, const ClientMessage& whole) {
  // Routing has already checked the database, but the serving function can also be called
  // directly, so the check is repeated before the log is read.
  if (!services.db) return one(time_error_reply(whole, "no database on this node"));
  auto rows = read_sync_log(services, request.target, request.limit);
  if (!rows) return one(time_error_reply(whole, rows.error().to_string()));
  return one(ServerMessage::make(sm::TimeSyncLog{request.target, std::move(*rows)}));
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> serve_connector_request(const TimeServices& services, const ClientMessage& request) {
  if (const auto* r = request.get<cm::SyncTimeConnector>()) {
    auto ran = co_await run_time_sync(services, r->target, true);
    if (!ran) co_return one(time_error_reply(request, ran.error().to_string()));
    co_return one(ServerMessage::make(sm::TimeSyncRun{r->target, *ran}));
  }
  if (const auto* r = request.get<cm::SearchTimeTasks>()) co_return co_await search(services, *r, request);
  if (const auto* r = request.get<cm::ListTimeSyncLog>()) co_return sync_log(services, *r, request);
  co_return one(time_error_reply(request, "not a connector request"));
}

asio::awaitable<std::vector<ServerMessage>> route_connector_request(const TimeServices& services, ClientMessage request) {
  // `request` is a by-value parameter held in the coroutine frame, so this pointer stays good
  // across the awaits below as long as the request is not moved.
  const std::string* target = target_of(request);
  if (!target) co_return one(time_error_reply(request, "not a connector request"));
  auto node = connector_node(services, request, *target);
  if (!node) co_return one(time_error_reply(request, node.error().message()));
  // The comparison decides between the two paths: a matching id is served in place and needs no
  // cluster.
  if (*node == services.node_id) co_return co_await serve_connector_request(services, request);
  if (!services.cluster) co_return one(time_error_reply(request, fmt::format("connector {} runs on another node", *target)));
  std::string text = to_json(request);
  // The forward waits 310 seconds, longer than the 60 a search may take on the other node, so a
  // search that times out there can still report its own error before this wait ends.
  auto answer = co_await services.cluster->forward_to_peer(*node, std::move(text), kConnectorForwardTimeout);
  if (!answer)
    co_return one(time_error_reply(request, fmt::format("failed to reach node {}: {}", node->to_string(), answer.error().to_string())));
  auto replies = read_server_message_list(*answer);
  if (!replies) co_return one(time_error_reply(request, fmt::format("invalid response from peer: {}", replies.error().to_string())));
  // The peer's messages are returned as they came, its error replies included.
  co_return std::move(*replies);
}

}  // namespace wendro::daemon::time_tracking
