// Cluster updates: every node of the plan staging at once, then the staged nodes told to restart
// together.
#include "daemon/node_update/self_update.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

void ack(const NodeUpdateServices& s, std::optional<std::string> node_id, bool ok, std::string message) {
  s.state->acks.send(server_message::DaemonUpdateAck{std::move(node_id), ok, std::move(message)});
}

// One staging task's result: a peer's (with its target version) or this node's (no peer).
// No outcome: an update already running answers for itself.
struct StageResult {
  std::optional<ClusterUpdatePlan::Target> peer;
  std::optional<Result<std::string>> outcome;
};
using StageResults = server::AsyncQueue<StageResult>;

// The peers a cluster update run shows as updating; whatever is still marked when the run ends,
// however it ends, is cleared.
class UpdatingMarks {
 public:
  explicit UpdatingMarks(std::shared_ptr<PeerUpdates> peers) : peers_(std::move(peers)) {}
  UpdatingMarks(const UpdatingMarks&) = delete;
  UpdatingMarks& operator=(const UpdatingMarks&) = delete;
  ~UpdatingMarks() {
    for (const auto& id : marked_) peers_->mark_updating(id, false);
  }
  void mark(const std::string& id) {
    if (peers_ && marked_.insert(id).second) peers_->mark_updating(id, true);
  }
  void clear(const std::string& id) {
    if (marked_.erase(id) > 0) peers_->mark_updating(id, false);
  }

 private:
  std::shared_ptr<PeerUpdates> peers_;
  std::set<std::string> marked_;
};

asio::awaitable<void> stage_update_on_peer(std::shared_ptr<const NodeUpdateServices> s, ClusterUpdatePlan::Target target,
                                           std::string url, std::optional<std::string> token, bool refresh,
                                           std::shared_ptr<StageResults> results) {
  StageResult result{target, std::nullopt};
  try {
    result.outcome = co_await s->peers->self_update_on(target.peer.node_id, url, token, refresh, true);
  } catch (const std::exception& e) {
    kLog.warn("cluster update: staging task panicked", {log::kv("error", e.what())});
    result.outcome = Result<std::string>(failf("the staging task failed: {}", e.what()));
  }
  // The relay already waiting for the node answers its own line; here it counts as failed.
  if (!result.outcome) result.outcome = Result<std::string>(failf("a self-update of {} is already in progress", target.peer.node_id));
  results->try_push(std::move(result));
}

asio::awaitable<void> stage_update_on_self(std::shared_ptr<const NodeUpdateServices> s, std::string url,
                                           std::optional<std::string> token, bool refresh,
                                           std::shared_ptr<StageResults> results) {
  StageResult result;
  try {
    auto out = co_await remote_self_update(s, url, token, refresh, true);
    if (out.already_running) kLog.info("cluster update: own update already running, it will ack");
    else result.outcome = std::move(out.result);
  } catch (const std::exception& e) {
    kLog.warn("cluster update: staging task panicked", {log::kv("error", e.what())});
    result.outcome = Result<std::string>(failf("the staging task failed: {}", e.what()));
  }
  results->try_push(std::move(result));
}

}  // namespace

asio::awaitable<void> drive_cluster_update(std::shared_ptr<const NodeUpdateServices> s, std::string url,
                                           std::optional<std::string> token, bool refresh,
                                           const update::VerifiedManifest& manifest,
                                           std::optional<std::vector<std::string>> node_ids) {
  auto release_for = [&](const std::string& platform) { return find_signed_release(manifest, platform); };
  std::optional<std::string> own_id = s->peers ? s->peers->own_node_id() : std::nullopt;
  const auto plan = plan_cluster_update(s->peers ? s->peers->peers() : std::vector<PeerUpdates::Peer>{}, own_id, s->platform,
                                        s->running_version, release_for, node_ids);
  const auto notes = update_skip_notes(plan);
  if (plan.peers.empty() && !plan.own) {
    ack(*s, std::nullopt, true,
        fmt::format("{} the signed release for their platform (newest v{}){}.",
                    node_ids ? "The selected nodes already run" : "All nodes already run", manifest.version,
                    notes.empty() ? std::string() : fmt::format(" ({})", fmt::join(notes, ", "))));
    co_return;
  }
  bool one_version = true;
  const std::string first = plan.own ? *plan.own : plan.peers.front().version;
  for (const auto& t : plan.peers) one_version = one_version && t.version == first;
  const std::string label = one_version ? "v" + first : "the signed release for each platform";
  std::string joined;
  for (const auto& n : notes) joined += ", " + n;
  ack(*s, std::nullopt, true,
      fmt::format("Updating {} node(s) to {}{}. Each node downloads first, then they restart together. The cluster "
                  "finishes this on its own - you can close the app.",
                  plan.peers.size() + (plan.own ? 1 : 0), label, joined));
  kLog.info("cluster update: staging",
            {log::kv("peers", plan.peers.size()), log::kv("own", plan.own.has_value()), log::kv("current", plan.current),
             log::kv("offline", plan.offline), log::kv("unknown", plan.unknown), log::kv("no_release", plan.no_release),
             log::kv("selected", node_ids ? fmt::format("{}", node_ids->size()) : std::string("none"))});
  UpdatingMarks marks(s->peers);
  for (const auto& t : plan.peers) marks.mark(t.peer.node_id);
  // Every node stages at once; the results are taken as they finish.
  auto results = std::make_shared<StageResults>();
  const auto executor = co_await asio::this_coro::executor;
  for (const auto& t : plan.peers)
    spawn_logged(executor, "cluster update staging", stage_update_on_peer(s, t, url, token, refresh, results));
  if (plan.own) spawn_logged(executor, "cluster update staging", stage_update_on_self(s, url, token, refresh, results));
  const std::size_t tasks = plan.peers.size() + (plan.own ? 1 : 0);
  std::vector<std::string> staged_peers;
  bool own_staged = false;
  std::size_t failed = 0;
  for (std::size_t got = 0; got < tasks; ++got) {
    auto next = co_await results->pop();
    if (!next) break;
    if (!next->peer) {
      if (!next->outcome) continue;
      const auto& r = *next->outcome;
      ack(*s, own_id, static_cast<bool>(r), r ? *r : r.error().to_string());
      if (r) own_staged = true;
      else ++failed;
      continue;
    }
    const auto& r = *next->outcome;
    const std::string message = r ? *r : r.error().to_string();
    kLog.info("cluster update: node staged", {log::kv("node", next->peer->peer.node_id), log::kv("version", next->peer->version),
                                              log::kv("ok", static_cast<bool>(r)), log::kv("msg", message)});
    ack(*s, next->peer->peer.node_id, static_cast<bool>(r), message);
    if (r) {
      staged_peers.push_back(next->peer->peer.node_id);
    } else {
      ++failed;
      marks.clear(next->peer->peer.node_id);
    }
  }
  const std::size_t restarting = staged_peers.size() + (own_staged ? 1 : 0);
  if (failed > 0)
    ack(*s, std::nullopt, restarting > 0,
        fmt::format("{} node(s) failed to stage the update and keep their version - see the per-node results. {} node(s) "
                    "restart now.",
                    failed, restarting));
  if (restarting == 0) co_return;
  kLog.info("cluster update: restarting staged nodes", {log::kv("peers", staged_peers.size()), log::kv("own", own_staged)});
  for (const auto& id : staged_peers) {
    auto sent = co_await s->peers->commit_on(id);
    // Told to restart (its own status says updating until it does), or not reached: the run is
    // over for this peer either way.
    marks.clear(id);
    if (sent) continue;
    kLog.warn("cluster update: could not tell the node to restart", {log::kv("node", id), log::kv("error", sent.error().to_string())});
    ack(*s, id, false,
        fmt::format("Staged, but the restart signal did not reach the node ({}). It discards the staged update after {} "
                    "minutes; run the update again.",
                    sent.error().to_string(), kStagedUpdateLifetime.count() / 60));
  }
  if (own_staged) {
    if (auto c = commit_staged_update(s); !c) ack(*s, own_id, false, c.error().to_string());
  }
}

}  // namespace wendro::daemon::node_update
