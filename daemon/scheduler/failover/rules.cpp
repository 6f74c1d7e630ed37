/*
 * Settles conflicts between records of a task and picks its next owner from the arguments alone;
 * the one state that lasts between calls is the OfflineSince map the caller passes in. An incoming
 * replica goes through decide_failover, which weighs it with replica_supersedes against what this
 * node holds and returns a verdict for the caller to carry out. The order of a failover set
 * matters throughout: normalize_failover_set settles it, replica_supersedes breaks epoch ties by
 * it, and failover_successor walks it to choose the standby.
 */
#include "daemon/scheduler/failover/rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace wendro::daemon::scheduler {

Result<std::vector<Uuid>> normalize_failover_set(const std::optional<Uuid>& own_id, const std::vector<Uuid>& requested) {
  if (requested.empty()) return requested;
  if (!own_id) return fail("task failover needs a cluster: this node is not in one");
  std::set<Uuid> seen;
  for (const auto& node : requested)
    if (!seen.insert(node).second) return failf("failover node {} is listed twice", node.to_string());
  std::vector<Uuid> out = requested;
  // With own node A, [B, C] becomes [A, B, C], while [B, A] keeps its order. The limit is checked
  // after this, so 16 other nodes without A make 17 and fail.
  if (!seen.contains(*own_id)) out.insert(out.begin(), *own_id);
  if (out.size() > kFailoverSetLimit) return failf("a failover set can name at most {} nodes", kFailoverSetLimit);
  if (out.size() == 1) return std::vector<Uuid>{};
  return out;
}

namespace {

std::optional<std::size_t> owner_position(const Task& t) {
  if (!t.node_id) return std::nullopt;
  auto it = std::find(t.failover_nodes.begin(), t.failover_nodes.end(), *t.node_id);
  if (it == t.failover_nodes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - t.failover_nodes.begin());
}

bool in_set(const Task& t, const Uuid& node) {
  return std::find(t.failover_nodes.begin(), t.failover_nodes.end(), node) != t.failover_nodes.end();
}

}  // namespace

bool replica_supersedes(const Task& a, const Task& b) {
  if (a.owner_epoch != b.owner_epoch) return a.owner_epoch > b.owner_epoch;
  // Neither record wins here, so the caller settles it: decide_failover lets an incoming live
  // record replace a live copy.
  if (a.node_id == b.node_id) return false;
  const auto pa = owner_position(a), pb = owner_position(b);
  if (pa != pb) {
    if (!pa) return false;
    if (!pb) return true;
    return *pa < *pb;
  }
  // Equal positions: the smaller owner, an absent owner smallest; UUIDs compare by their bytes.
  if (!a.node_id) return true;
  if (!b.node_id) return false;
  return *a.node_id < *b.node_id;
}

FailoverDecision decide_failover(const LocalTaskRecord& local, const TaskReplica& incoming, const Uuid& own_id) {
  using K = FailoverDecision::Kind;
  const Task& t = incoming.task;
  const bool d = incoming.deleted;
  // A record that names this node as owner never changes what is held here, whatever its epoch.
  if (t.node_id == own_id) {
    if (local.kind == LocalTaskRecord::Kind::Owned && local.task && local.task->owner_epoch == t.owner_epoch)
      return {K::KeepOwned, false};
    return {K::Ignore};
  }
  if (local.kind == LocalTaskRecord::Kind::Owned && local.task) {
    if (replica_supersedes(t, *local.task)) return {d ? K::DeleteOwned : K::StepDown};
    return {K::KeepOwned, true};
  }
  if (local.kind == LocalTaskRecord::Kind::StoredCopy && local.task) {
    const Task& c = *local.task;
    if (d) {
      if (local.copy_deleted) return {K::Ignore};
      return {replica_supersedes(c, t) ? K::AnswerStored : K::StoreTombstone};
    }
    if (!in_set(t, own_id)) return {K::DropCopy};
    if (!local.copy_deleted) return {replica_supersedes(c, t) ? K::AnswerStored : K::StoreCopy};
    // A deleted copy gives way only to a record that wins outright. A late live replica from the
    // same owner at the same epoch therefore cannot bring the task back, but one at a higher epoch
    // can.
    return {replica_supersedes(t, c) ? K::StoreCopy : K::AnswerStored};
  }
  if (d) return {K::StoreTombstone};
  if (in_set(t, own_id)) return {K::StoreCopy};
  return {K::Ignore};
}

std::vector<TaskRun> merge_task_runs(const std::vector<TaskRun>& existing, const std::vector<TaskRun>& incoming) {
  std::vector<TaskRun> out = existing;
  for (const auto& run : incoming) {
    auto it = std::find_if(out.begin(), out.end(), [&](const TaskRun& r) { return r.id == run.id; });
    if (it == out.end()) {
      out.push_back(run);
      continue;
    }
    // Replicas can arrive out of order, so a late "running" must not undo a finished run.
    if (it->status != TaskRunStatus::Running && run.status == TaskRunStatus::Running) continue;
    *it = run;
  }
  // Sorting before the cut makes the oldest runs the ones that go.
  std::stable_sort(out.begin(), out.end(), [](const TaskRun& a, const TaskRun& b) { return a.started_at > b.started_at; });
  if (out.size() > kReplicaRunLimit) out.resize(kReplicaRunLimit);
  return out;
}

std::chrono::steady_clock::duration owner_offline_for(OfflineSince& since, const Uuid& owner, bool linked,
                                                      std::chrono::steady_clock::time_point now) {
  if (linked) {
    since.erase(owner);
    return {};
  }
  auto [it, fresh] = since.try_emplace(owner, now);
  // The first look only starts the count: unlinked at 100 s gives 0, and still unlinked at 220 s
  // gives 120 s.
  if (fresh) return {};
  return std::max(now - it->second, std::chrono::steady_clock::duration::zero());
}

// Nodes that see the same links reach the same answer. For the set [A, B, C] with owner A gone and
// B linked, both B and C get B, so C holds back.
std::optional<Uuid> failover_successor(const Task& task, const Uuid& own_id, const std::set<Uuid>& linked) {
  if (!in_set(task, own_id)) return std::nullopt;
  for (const auto& node : task.failover_nodes) {
    if (task.node_id && node == *task.node_id) continue;
    if (node == own_id || linked.contains(node)) return node;
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::scheduler
