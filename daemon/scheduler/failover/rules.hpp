#pragma once
// The fail-over rules between the owner of a task and its standby nodes, pure over the records:
// the failover set as a task keeps it, which of two records of a task wins, what a node does
// with an incoming record, how run lists merge, how long an owner has been unreachable and
// which standby takes a task over. The sync loop and the peers' requests that use them need a
// running cluster node.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "protocol/task/task_run.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::scheduler {

inline constexpr std::size_t kFailoverSetLimit = 16;
inline constexpr std::size_t kReplicaRunLimit = 50;
inline constexpr auto kOwnerOfflineTakeover = std::chrono::seconds(120);

// Empty stays empty (on any node); otherwise this node must be in a cluster, no node may be
// listed twice, this node goes first unless listed, at most 16 nodes; this node alone is none.
Result<std::vector<Uuid>> normalize_failover_set(const std::optional<Uuid>& own_id, const std::vector<Uuid>& requested);

// Whether record `a` of a task wins over `b`: the higher epoch, then the owner listed earlier in
// its own failover set, then the smaller owner id. Records of one owner never win over each other.
bool replica_supersedes(const Task& a, const Task& b);

struct FailoverDecision {
  enum class Kind { KeepOwned, Ignore, DeleteOwned, StepDown, AnswerStored, StoreTombstone, DropCopy, StoreCopy };
  Kind kind = Kind::Ignore;
  bool answer = false;  // KeepOwned: send this node's record back
  bool operator==(const FailoverDecision&) const = default;
};

// What this node holds of the task: owned here, a stored standby copy (maybe deleted), or nothing.
struct LocalTaskRecord {
  enum class Kind { Owned, StoredCopy, Nothing };
  Kind kind = Kind::Nothing;
  std::optional<Task> task;
  bool copy_deleted = false;
};

FailoverDecision decide_failover(const LocalTaskRecord& local, const TaskReplica& incoming, const Uuid& own_id);

// The incoming runs over the existing ones (a finished run is never replaced by a running one
// of the same id), newest first, at most 50.
std::vector<TaskRun> merge_task_runs(const std::vector<TaskRun>& existing, const std::vector<TaskRun>& incoming);

// How long the owner has been unreachable, counted from the first look that found it unlinked.
using OfflineSince = std::map<Uuid, std::chrono::steady_clock::time_point>;
std::chrono::steady_clock::duration owner_offline_for(OfflineSince& since, const Uuid& owner, bool linked,
                                                      std::chrono::steady_clock::time_point now);

// The standby that takes the task over: the first node of its set, the owner skipped, that is
// this node or a linked peer; none when this node is not in the set.
std::optional<Uuid> failover_successor(const Task& task, const Uuid& own_id, const std::set<Uuid>& linked);

}  // namespace wendro::daemon::scheduler
