#include "daemon/server/forward_task_list.hpp"

#include <algorithm>
#include <map>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

namespace {

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// The record's place: its node's position in its own fail-over list, or after every position.
std::size_t failover_place(const Task& t) {
  if (!t.node_id) return std::numeric_limits<std::size_t>::max();
  auto it = std::find(t.failover_nodes.begin(), t.failover_nodes.end(), *t.node_id);
  return it == t.failover_nodes.end() ? std::numeric_limits<std::size_t>::max()
                                      : static_cast<std::size_t>(it - t.failover_nodes.begin());
}

bool replaces(const Task& incoming, const Task& kept) {
  if (incoming.owner_epoch != kept.owner_epoch) return incoming.owner_epoch > kept.owner_epoch;
  if (incoming.node_id == kept.node_id) return false;
  const auto a = failover_place(incoming), b = failover_place(kept);
  if (a != b) return a < b;
  // An absent node counts as smaller than any node.
  if (!incoming.node_id) return true;
  if (!kept.node_id) return false;
  return incoming.node_id->bytes() < kept.node_id->bytes();
}

struct PeerAnswer {
  std::size_t index = 0;
  Result<std::string> answer;
};

}  // namespace

std::vector<Task> merge_cluster_tasks(std::vector<Task> records) {
  std::vector<Task> out;
  std::map<Uuid, std::size_t> at;
  for (auto& t : records) {
    auto [it, fresh] = at.emplace(t.id, out.size());
    if (fresh)
      out.push_back(std::move(t));
    else if (replaces(t, out[it->second]))
      out[it->second] = std::move(t);
  }
  return out;
}

asio::awaitable<std::vector<Task>> collect_peer_tasks(std::shared_ptr<PeerForwarder> cluster) {
  std::vector<Task> tasks;
  if (!cluster) co_return tasks;
  const auto peers = cluster->linked_peers();
  if (peers.empty()) co_return tasks;
  const std::string request = to_json(ClientMessage::of(ClientMessageKind::ListTasks));
  auto answers = std::make_shared<AsyncQueue<PeerAnswer>>();
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    spawn_logged(executor, "task list from a peer",
                 [](std::shared_ptr<PeerForwarder> cluster, Uuid peer, std::string text, std::size_t index,
                    std::shared_ptr<AsyncQueue<PeerAnswer>> answers) -> asio::awaitable<void> {
                   auto answer = co_await cluster->forward_to_peer(peer, std::move(text), kTaskListPeerTimeout);
                   answers->try_push(PeerAnswer{index, std::move(answer)});
                 }(cluster, peers[i], request, i, answers));
  }
  std::vector<std::optional<Result<std::string>>> by_peer(peers.size());
  for (std::size_t got = 0; got < peers.size(); ++got) {
    auto next = co_await answers->pop();
    if (!next) break;
    by_peer[next->index] = std::move(next->answer);
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (!by_peer[i]) continue;
    const auto& answer = *by_peer[i];
    if (!answer) {
      server_log().warn("peer did not answer ListTasks",
                        {log::kv("peer", peers[i].to_string()), log::kv("error", answer.error().to_string())});
      continue;
    }
    auto replies = read_server_message_list(*answer);
    if (!replies) {
      server_log().warn("failed to parse peer TaskList",
                        {log::kv("peer", peers[i].to_string()), log::kv("error", replies.error().to_string())});
      continue;
    }
    for (auto& r : *replies)
      if (auto* list = r.get<server_message::TaskList>())
        for (auto& t : list->tasks) tasks.push_back(std::move(t));
  }
  co_return tasks;
}

}  // namespace wendro::daemon::server
