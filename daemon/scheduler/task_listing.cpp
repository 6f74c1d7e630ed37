/*
 * Builds one task list for the whole cluster. It starts from this node's tasks, asks the linked
 * peers in parallel through coroutines that share one PeerAnswers, and waits until the last has
 * answered. The readable replies and the failover copies not marked deleted are then merged to one
 * entry per task id. A peer that fails or sends unparsable text is logged and skipped, so the list
 * may be incomplete but is still returned.
 */
#include "daemon/scheduler/task_listing.hpp"

#include <atomic>
#include <map>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/scheduler/failover_rules.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// The answers of every peer, in peer order, once the last one is in.
struct PeerAnswers {
  std::vector<Uuid> peers;
  // answers[i] belongs to peers[i]. Each coroutine writes only its own slot, so the slots need no
  // lock; the vector must not be resized once they run.
  std::vector<Result<std::string>> answers;
  std::atomic<std::size_t> left{0};
  std::shared_ptr<Scheduler::Signal> done;
};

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
  // `at` maps a task id to its index in `out`. For ids A, B, A the second A finds index 0 and
  // replaces that entry only if it supersedes it, so positions follow first appearance.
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
    auto state = std::make_shared<PeerAnswers>();
    for (const auto& peer : peers->linked_peer_ids()) state->peers.push_back(peer);
    if (!state->peers.empty()) {
      const std::string payload = to_json(ClientMessage::of(ClientMessageKind::ListTasks));
      state->answers.resize(state->peers.size(), Result<std::string>(std::string()));
      // Set to the full count before the first spawn, so that only the last answer can bring it to
      // zero.
      state->left = state->peers.size();
      // The buffer of one lets the last answer leave its permit even if it comes before the
      // receive below has started.
      state->done = std::make_shared<Scheduler::Signal>(s->deps().loop, 1);
      for (std::size_t i = 0; i < state->peers.size(); ++i) {
        spawn_logged(s->deps().loop, "task list fan-out", [state, peers, payload, i]() -> asio::awaitable<void> {
          auto answer = co_await peers->forward_to_peer(state->peers[i], payload, kTaskListPeerTimeout);
          state->answers[i] = std::move(answer);
          if (--state->left == 0) (void)state->done->try_send(boost::system::error_code{});
        });
      }
      boost::system::error_code ec;
      co_await state->done->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      for (std::size_t i = 0; i < state->peers.size(); ++i) {
        const auto peer = state->peers[i].to_string();
        const auto& answer = state->answers[i];
        if (!answer) {
          server_log().warn("peer did not answer ListTasks", {kv("peer", peer), kv("error", answer.error().message())});
          continue;
        }
        auto replies = read_server_message_list(*answer);
        if (!replies) {
          server_log().warn("failed to parse peer TaskList", {kv("peer", peer), kv("error", replies.error().message())});
          continue;
        }
        for (const auto& reply : *replies)
          if (const auto* list = reply.get<server_message::TaskList>())
            listed.insert(listed.end(), list->tasks.begin(), list->tasks.end());
      }
    }
  }
  auto merged = merge_task_listings(listed, list_failover_copies(*s));
  co_return std::vector{ServerMessage::make(server_message::TaskList{std::move(merged)})};
}

}  // namespace wendro::daemon::scheduler
