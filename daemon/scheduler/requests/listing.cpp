#include "daemon/scheduler/requests/listing.hpp"

#include <map>

#include "daemon/core/logging.hpp"
#include "daemon/scheduler/failover/rules.hpp"
#include "daemon/server/dispatch/forward/cluster_lists.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

}  // namespace

std::vector<Task> list_failover_copies(const Scheduler& s) {
  std::vector<Task> out;
  for (auto& copy : s.all_failover_copies())
    if (!copy.deleted) out.push_back(std::move(copy.task));
  return out;
}

std::vector<Task> merge_task_listings(const std::vector<Task>& listed, const std::vector<Task>& copies) {
  std::vector<Task> out;
  std::map<Uuid, std::size_t> at;
  auto take = [&](const Task& candidate) {
    auto [found, fresh] = at.try_emplace(candidate.id, out.size());
    if (fresh) out.push_back(candidate);
    else if (replica_supersedes(candidate, out[found->second])) out[found->second] = candidate;
  };
  for (const auto& t : listed) take(t);
  for (const auto& t : copies) take(t);
  return out;
}

asio::awaitable<std::vector<ServerMessage>> collect_cluster_task_list(const SchedulerHandle& s) {
  auto listed = s->list_tasks();
  if (auto peers = s->cluster_peers()) {
    const std::string payload = to_json(ClientMessage::of(ClientMessageKind::ListTasks));
    auto answers = co_await server::ask_linked_peers(peers, payload);
    for (const auto& [peer, answer] : answers) {
      if (!answer) {
        server_log().warn("peer did not answer ListTasks", {kv("peer", peer.to_string()), kv("error", answer.error().message())});
        continue;
      }
      auto replies = read_server_message_list(*answer);
      if (!replies) {
        server_log().warn("failed to parse peer TaskList", {kv("peer", peer.to_string()), kv("error", replies.error().message())});
        continue;
      }
      for (const auto& reply : *replies)
        if (const auto* list = reply.get<server_message::TaskList>())
          listed.insert(listed.end(), list->tasks.begin(), list->tasks.end());
    }
  }
  auto merged = merge_task_listings(listed, list_failover_copies(*s));
  co_return std::vector{ServerMessage::make(server_message::TaskList{std::move(merged)})};
}

}  // namespace wendro::daemon::scheduler
