// Cluster updates: which node gets which release, every node staging at once, then the staged
// nodes told to restart together.
#include "daemon/node_update/self_update.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/update/release_pair.hpp"
#include "util/update/remote_update.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

void ack(const NodeUpdateServices& s, std::optional<std::string> node_id, bool ok, std::string message) {
  s.state->acks.send(server_message::DaemonUpdateAck{std::move(node_id), ok, std::move(message)});
}

// Dotted numeric components from the left, a missing one counting as 0; text that is not a
// number counts as 0 too.
int compare_versions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] != '.'; ++i)
      if (s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    s = i < s.size() ? s.substr(i + 1) : std::string_view();
    return v;
  };
  while (!a.empty() || !b.empty()) {
    auto x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

ClusterUpdatePlan plan_cluster_update(const std::vector<PeerUpdates::Peer>& peers, const std::optional<std::string>& own_id,
                                      const std::string& own_platform, std::string_view running_version,
                                      const ReleaseForPlatform& release_for,
                                      const std::optional<std::vector<std::string>>& node_ids) {
  auto listed = [&](const std::string& id) {
    return !node_ids || std::find(node_ids->begin(), node_ids->end(), id) != node_ids->end();
  };
  ClusterUpdatePlan plan;
  for (const auto& p : peers) {
    if (!p.version || !p.platform) {
      ++plan.unknown;
      continue;
    }
    auto release = release_for(*p.platform);
    if (!release) ++plan.no_release;
    else if (compare_versions(*p.version, *release) >= 0) ++plan.current;
    else if (!p.online) ++plan.offline;
    else if (listed(p.node_id)) plan.peers.push_back({p, *release});
  }
  if (auto release = release_for(own_platform); !release) ++plan.no_release;
  else if (compare_versions(running_version, *release) < 0) plan.own = release;
  else ++plan.current;
  if (plan.own && own_id && !listed(*own_id)) plan.own.reset();
  return plan;
}

std::vector<std::string> update_skip_notes(const ClusterUpdatePlan& plan) {
  std::vector<std::string> notes;
  if (plan.offline) notes.push_back(fmt::format("{} offline node(s) skipped", plan.offline));
  if (plan.unknown) notes.push_back(fmt::format("{} node(s) that reported no version or platform skipped", plan.unknown));
  if (plan.no_release)
    notes.push_back(fmt::format("{} node(s) with no signed release for their platform skipped", plan.no_release));
  return notes;
}

namespace {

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

asio::awaitable<void> run_cluster_update(std::shared_ptr<const NodeUpdateServices> s, std::optional<std::string> url,
                                         std::optional<std::string> token, bool refresh,
                                         std::optional<std::vector<std::string>> node_ids) {
  auto source = resolve_update_source(*s, url, token);
  if (!source) {
    ack(*s, std::nullopt, false, source.error().to_string());
    co_return;
  }
  auto fetched = co_await run_blocking(*s->blocking, [&]() -> Result<update::VerifiedManifest> {
    auto client = update::update_http_client(source->second ? std::optional<std::string_view>(*source->second) : std::nullopt);
    if (!client) return std::unexpected(std::move(client.error()).context("build http client failed"));
    auto m = update::fetch_remote_manifest(*client, source->first);
    if (!m) return std::unexpected(std::move(m.error()).context("manifest fetch failed"));
    return m;
  });
  if (!fetched) {
    ack(*s, std::nullopt, false, fetched.error().to_string());
    co_return;
  }
  co_await drive_cluster_update(s, source->first, source->second, refresh, *fetched, std::move(node_ids));
}

}  // namespace

std::optional<std::string> find_signed_release(const update::VerifiedManifest& manifest, const std::string& platform) {
  auto pair = update::daemon_cli_release_pair(manifest, platform);
  if (!pair) {
    kLog.debug("cluster update: no signed release for this platform",
               {log::kv("platform", platform), log::kv("error", pair.error().to_string())});
    return std::nullopt;
  }
  return pair->daemon->artifact.version;
}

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

void start_cluster_update(std::shared_ptr<const NodeUpdateServices> s, std::optional<std::string> url,
                          std::optional<std::string> token, bool refresh, std::optional<std::vector<std::string>> node_ids) {
  spawn_logged(s->tasks, "cluster update", run_cluster_update(s, std::move(url), std::move(token), refresh, std::move(node_ids)));
}

}  // namespace wendro::daemon::node_update
