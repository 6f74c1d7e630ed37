#include "daemon/server/dispatch/forward/cluster_lists.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

namespace {

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

struct IndexedAnswer {
  std::size_t index = 0;
  Result<std::string> answer;
};

}  // namespace

asio::awaitable<std::vector<PeerAnswer>> ask_linked_peers(std::shared_ptr<PeerForwarder> cluster, std::string request,
                                                          std::chrono::seconds timeout) {
  std::vector<PeerAnswer> out;
  if (!cluster) co_return out;
  const auto peers = cluster->linked_peers();
  if (peers.empty()) co_return out;
  auto answers = std::make_shared<AsyncQueue<IndexedAnswer>>();
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    spawn_logged(executor, "list from a peer",
                 [](std::shared_ptr<PeerForwarder> cluster, Uuid peer, std::string text, std::size_t index,
                    std::shared_ptr<AsyncQueue<IndexedAnswer>> answers,
                    std::chrono::seconds timeout) -> asio::awaitable<void> {
                   auto answer = co_await cluster->forward_to_peer(peer, std::move(text), timeout);
                   answers->try_push(IndexedAnswer{index, std::move(answer)});
                 }(cluster, peers[i], request, i, answers, timeout));
  }
  std::vector<std::optional<Result<std::string>>> by_peer(peers.size());
  for (std::size_t got = 0; got < peers.size(); ++got) {
    auto next = co_await answers->pop();
    if (!next) break;
    by_peer[next->index] = std::move(next->answer);
  }
  for (std::size_t i = 0; i < peers.size(); ++i)
    if (by_peer[i]) out.push_back(PeerAnswer{peers[i], std::move(*by_peer[i])});
  co_return out;
}

namespace {

// The peer's replies, or none after a WARN naming what the answer was for.
std::optional<std::vector<ServerMessage>> peer_replies(const PeerAnswer& a, std::string_view kind, std::string_view reply) {
  if (!a.answer) {
    server_log().warn(fmt::format("peer did not answer {}", kind),
                      {log::kv("peer", a.peer.to_string()), log::kv("error", a.answer.error().to_string())});
    return std::nullopt;
  }
  auto replies = read_server_message_list(*a.answer);
  if (!replies) {
    server_log().warn(fmt::format("failed to parse peer {}", reply),
                      {log::kv("peer", a.peer.to_string()), log::kv("error", replies.error().to_string())});
    return std::nullopt;
  }
  return std::move(*replies);
}

}  // namespace

asio::awaitable<ServerMessage> add_peer_notifications(std::shared_ptr<PeerForwarder> cluster, ServerMessage local,
                                                      std::int64_t since_ms) {
  auto* reply = local.payload.get<server_message::Notifications>();
  if (!reply || !cluster) co_return local;
  if (const auto self = cluster->local_node())
    for (auto& item : reply->items)
      if (!item.node_id) item.node_id = self->to_string();
  const std::string request = to_json(ClientMessage::make(client_message::GetNotifications{since_ms}));
  auto answers = co_await ask_linked_peers(cluster, request);
  for (const auto& a : answers) {
    auto replies = peer_replies(a, "GetNotifications", "Notifications");
    if (!replies) continue;
    for (auto& r : *replies) {
      auto* theirs = r.payload.get<server_message::Notifications>();
      if (!theirs) continue;
      for (auto& item : theirs->items) reply->items.push_back(std::move(item));
      reply->active_clients += theirs->active_clients;
    }
  }
  std::stable_sort(reply->items.begin(), reply->items.end(),
                   [](const auto& a, const auto& b) { return a.created_at_ms < b.created_at_ms; });
  co_return local;
}

}  // namespace wendro::daemon::server
