#include "daemon/change_history/change_requests.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/change_history/change_detail.hpp"
#include "daemon/change_history/change_entries.hpp"
#include "daemon/change_history/change_log.hpp"
#include "daemon/change_history/restore_change.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents.hpp"
#include "protocol/server_message/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::change_history {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

constexpr std::string_view kLabel = "change history";
// The pause before a restored configuration restarts the daemon, so that the answer reaches
// the client first.
constexpr std::chrono::milliseconds kRestartDelay{800};
// Every forwarded change-history request; none of them carries file content.
constexpr std::chrono::seconds kForwardTimeout{30};

const std::optional<std::string>& request_node(const ClientMessage& request) {
  static const std::optional<std::string> none;
  if (const auto* r = request.get<client_message::ListChangeHistory>()) return r->node_id;
  if (const auto* r = request.get<client_message::GetChangeEntry>()) return r->node_id;
  if (const auto* r = request.get<client_message::RestoreChange>()) return r->node_id;
  return none;
}

ServerMessage list_local(const ChangeHistoryServices& services, const client_message::ListChangeHistory& request) {
  auto entries = list_local_changes(services, request.kind, request.limit);
  if (!entries) return server::error_reply(entries.error().to_string());
  return ServerMessage::make(server_message::ChangeHistory{std::move(*entries), {}});
}

// A peer's own list: the request names the peer, which therefore answers from itself alone.
asio::awaitable<ServerMessage> query_peer_change_history(const ChangeHistoryServices& services, Uuid peer,
                                                         std::optional<ChangeKind> kind, std::uint32_t limit) {
  const ClientMessage request = ClientMessage::make(client_message::ListChangeHistory{peer.to_string(), kind, limit});
  co_return co_await forward_change_request(services, request, peer);
}

// Every peer asked at once; the answers in the peers' order (an `error` for a query that threw).
asio::awaitable<std::vector<ServerMessage>> ask_peers(const ChangeHistoryServices& services, const std::vector<Uuid>& peers,
                                                      std::optional<ChangeKind> kind, std::uint32_t limit) {
  if (peers.empty()) co_return std::vector<ServerMessage>{};
  auto ex = co_await asio::this_coro::executor;
  using Query = decltype(asio::co_spawn(ex, query_peer_change_history(services, peers[0], kind, limit), asio::deferred));
  std::vector<Query> queries;
  for (const Uuid& peer : peers)
    queries.push_back(asio::co_spawn(ex, query_peer_change_history(services, peer, kind, limit), asio::deferred));
  auto [order, failures, answers] = co_await asio::experimental::make_parallel_group(std::move(queries))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (failures[i]) answers[i] = server::error_reply("failed to reach peer node: the query ended abnormally");
  co_return std::move(answers);
}

asio::awaitable<void> restart_after_config_restore(std::function<void()> restart) {
  Timer timer(co_await asio::this_coro::executor, kRestartDelay);
  co_await timer.async_wait(asio::use_awaitable);
  change_log().info("change history: restarting this daemon after a config restore");
  restart();
}

}  // namespace

asio::awaitable<ServerMessage> forward_change_request(const ChangeHistoryServices& services,
                                                     const ClientMessage& request, const Uuid& node) {
  if (!services.peers) co_return server::error_reply("target node is remote but this daemon is standalone");
  auto answer = co_await services.peers->forward_to_peer(node, to_json(request), kForwardTimeout);
  if (!answer) co_return server::error_reply("failed to reach peer node: " + answer.error().to_string());
  auto replies = read_server_message_list(*answer);
  if (!replies) co_return server::error_reply("invalid response from peer: " + replies.error().to_string());
  if (replies->empty()) co_return server::error_reply("peer returned no message");
  co_return std::move(replies->back());
}

asio::awaitable<ServerMessage> list_change_history_cluster(const ChangeHistoryServices& services,
                                                           const std::optional<ChangeKind>& kind, std::uint32_t limit) {
  const ChangeHistoryServices& s = services;
  auto local = co_await run_blocking(*s.blocking, [&] { return list_local_changes(s, kind, limit); });
  if (!local) co_return server::error_reply(local.error().to_string());
  server_message::ChangeHistory reply{std::move(*local), {}};
  if (s.cluster_node_id) {
    const std::vector<Uuid> linked = s.linked_peers ? s.linked_peers() : std::vector<Uuid>{};
    auto named = [&](const Uuid& id) {
      return std::find(reply.unreachable_nodes.begin(), reply.unreachable_nodes.end(), id) != reply.unreachable_nodes.end();
    };
    // Known peers without a link are not asked.
    for (const Uuid& peer : s.known_peers ? s.known_peers() : std::vector<Uuid>{})
      if (std::find(linked.begin(), linked.end(), peer) == linked.end() && !named(peer))
        reply.unreachable_nodes.push_back(peer);
    std::vector<ServerMessage> answers = co_await ask_peers(s, linked, kind, limit);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (auto* list = answers[i].get<server_message::ChangeHistory>()) {
        // The peer's own unreachable nodes are its business.
        for (auto& e : list->entries) reply.entries.push_back(std::move(e));
        continue;
      }
      if (const auto* error = answers[i].get<server_message::Error>())
        change_log().warn("change history: peer did not answer",
                          {kv("peer", linked[i].to_string()), kv("message", error->message)});
      if (!named(linked[i])) reply.unreachable_nodes.push_back(linked[i]);
    }
  }
  sort_and_cap_entries(reply.entries, limit);
  co_return ServerMessage::make(std::move(reply));
}

Result<std::optional<Uuid>> resolve_request_node(const std::optional<Uuid>& cluster_node_id,
                                                 const std::optional<std::string>& node_id, std::string_view label) {
  if (!node_id) return std::optional<Uuid>();
  if (!cluster_node_id)
    return failf("cannot route {} to an explicit node while this daemon is not clustered", label);
  auto id = Uuid::parse(*node_id);
  if (!id) return fail("invalid node_id: expected a UUID");
  if (*id == *cluster_node_id) return std::optional<Uuid>();
  return std::optional<Uuid>(*id);
}

asio::awaitable<ServerMessage> handle_change_history_request(std::shared_ptr<const ChangeHistoryServices> services,
                                                             ClientMessage request) {
  const K kind = request.kind;
  if (kind != K::ListChangeHistory && kind != K::GetChangeEntry && kind != K::RestoreChange)
    co_return server::error_reply("not a change history request");
  auto route = resolve_request_node(services->cluster_node_id, request_node(request), kLabel);
  if (!route) co_return server::error_reply(route.error().to_string());
  // Another node's history is read there.
  if (*route) co_return co_await forward_change_request(*services, request, **route);
  if (!services->blocking) co_return server::error_reply("change history is not served on this node: it has no blocking pool");

  const ChangeHistoryServices& s = *services;
  if (const auto* list = request.get<client_message::ListChangeHistory>()) {
    // Without a node named, the whole cluster's list.
    if (!list->node_id && s.cluster_node_id) co_return co_await list_change_history_cluster(s, list->kind, list->limit);
    co_return co_await run_blocking(*s.blocking, [&] { return list_local(s, *list); });
  }
  if (const auto* get = request.get<client_message::GetChangeEntry>()) {
    co_return co_await run_blocking(*s.blocking, [&] { return get_change_entry_detail(s, get->id); });
  }
  const auto& restore = *request.get<client_message::RestoreChange>();
  RestoreOutcome outcome = co_await run_blocking(*s.blocking, [&] { return restore_change_entry(s, restore.id); });
  if (outcome.restart && s.restart_daemon) {
    auto ex = s.restart_executor ? s.restart_executor : co_await asio::this_coro::executor;
    spawn_logged(ex, "restart after config restore", restart_after_config_restore(s.restart_daemon));
  }
  co_return std::move(outcome.reply);
}

void add_change_history_handlers(server::HandlerTable& table, std::shared_ptr<const ChangeHistoryServices> services) {
  for (K kind : {K::ListChangeHistory, K::GetChangeEntry, K::RestoreChange})
    table.add(kind, [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_change_history_request(services, std::move(request));
      co_return server::send_to_client(ctx.out, reply);
    });
}

}  // namespace wendro::daemon::change_history
