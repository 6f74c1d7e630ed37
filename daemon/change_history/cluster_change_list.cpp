// The change-history requests that span nodes: one carried to the node that holds the
// history, and the cluster's list, every linked peer asked at once and merged with this node's.
#include "daemon/change_history/change_requests.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/change_history/change_entries.hpp"
#include "daemon/change_history/change_log.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/own_strand.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::change_history {

namespace asio = boost::asio;

namespace {

// Every forwarded change-history request; none of them carries file content.
constexpr std::chrono::seconds kForwardTimeout{30};

// A peer's own list: the request names the peer, which therefore answers from itself alone.
asio::awaitable<ServerMessage> query_peer_change_history(const ChangeHistoryServices& services, Uuid peer,
                                                         std::optional<ChangeKind> kind, std::uint32_t limit) {
  const ClientMessage request = ClientMessage::make(client_message::ListChangeHistory{peer.to_string(), kind, limit});
  co_return co_await forward_change_request(services, request, peer);
}

// Every peer asked at once; the answers in the peers' order (an `error` for a query that threw).
// Awaited only through ask_peers, on a strand of its own.
asio::awaitable<std::vector<ServerMessage>> ask_peers_on_strand(const ChangeHistoryServices& services,
                                                                const std::vector<Uuid>& peers,
                                                                std::optional<ChangeKind> kind, std::uint32_t limit) {
  if (peers.empty()) co_return std::vector<ServerMessage>{};
  auto ex = co_await asio::this_coro::executor;
  using Query = decltype(asio::co_spawn(ex, query_peer_change_history(services, peers[0], kind, limit), asio::deferred));
  std::vector<Query> queries;
  for (const Uuid& peer : peers)
    queries.push_back(asio::co_spawn(ex, query_peer_change_history(services, peer, kind, limit), asio::deferred));
  auto wait_for_all_arg = asio::experimental::wait_for_all();
  // race on one thread: this executor is ask_peers' strand.
  auto [order, failures, answers] = co_await asio::experimental::make_parallel_group(std::move(queries))
                                        .async_wait(std::move(wait_for_all_arg), asio::use_awaitable);
  (void)order;
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (failures[i]) answers[i] = server::error_reply("failed to reach peer node: the query ended abnormally");
  co_return std::move(answers);
}

// The peers' queries run as one parallel group, which must not complete on two of the
// daemon's threads at once: the group and its queries run on a strand of their own.
asio::awaitable<std::vector<ServerMessage>> ask_peers(const ChangeHistoryServices& services, const std::vector<Uuid>& peers,
                                                      std::optional<ChangeKind> kind, std::uint32_t limit) {
  auto asked = ask_peers_on_strand(services, peers, kind, limit);
  co_return co_await on_own_strand(std::move(asked));
}

}  // namespace

asio::awaitable<ServerMessage> forward_change_request(const ChangeHistoryServices& services,
                                                     const ClientMessage& request, const Uuid& node) {
  if (!services.peers) co_return server::error_reply("target node is remote but this daemon is standalone");
  auto json = to_json(request);
  auto answer = co_await services.peers->forward_to_peer(node, std::move(json), kForwardTimeout);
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

}  // namespace wendro::daemon::change_history
