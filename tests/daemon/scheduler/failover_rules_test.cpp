// The owner and standby rules of task fail-over as tables: failover sets, which record of a task
// wins, what a node does with an incoming record, merged run lists, and who takes over.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/scheduler/failover/rules.hpp"
#include "daemon/scheduler/requests/requests.hpp"

namespace wendro::daemon::scheduler {
namespace {

// Node ids in a known byte order: n(1) < n(2) < ...
Uuid n(std::uint8_t i) {
  std::array<std::uint8_t, 16> b{};
  // Ids compare from the first byte on, so setting this one alone makes their order follow i.
  b[0] = i;
  return Uuid(b);
}

// The membership and vault checks over a normalised set: members n(1) to n(4), of which a vault
// this node keeps leaves n(4) out.
TEST(SchedulerFailover, FailoverSetsNameMembersThatMaySeeTheTasks) {
  // Declared before the scheduler, so it outlives the scheduler that holds its executor. The
  // context is never run: the checks below answer directly.
  boost::asio::io_context io;
  SchedulerDeps deps;
  deps.loop = io.get_executor();
  deps.cluster_node = n(1);
  // The optional holds a set here, which stands for a node that is in a cluster; n(9) is left out
  // of it and serves as the stranger below.
  deps.cluster_members = [] { return std::optional<std::set<Uuid>>({n(1), n(2), n(3), n(4)}); };
  // Only n(4) is refused, so a row with n(4) passes the membership check and fails on this one.
  deps.may_see_node_tasks = [](const Uuid& node) { return node != n(4); };
  auto s = Scheduler::create(std::move(deps));
  struct Case {
    std::vector<Uuid> in;
    // The set expected back when the nodes are accepted, or the error text when they are not.
    // {n(2), n(3)} comes back as {n(1), n(2), n(3)}, with this node put first as the owner. An
    // empty list stays empty and does not become a set of the owner alone.
    std::variant<std::vector<Uuid>, std::string> out;
  } cases[] = {
      {{}, std::vector<Uuid>{}},
      {{n(2), n(3)}, std::vector{n(1), n(2), n(3)}},
      {{n(9)}, "failover node " + n(9).to_string() + " is not a member of this cluster"},
      {{n(2), n(4)}, "failover node " + n(4).to_string() + " may not see this node's tasks (it is left out of a Notes vault this node keeps)"},
      {{n(9), n(4)}, "failover node " + n(9).to_string() + " is not a member of this cluster"},  // the first failing node
  };
  for (const auto& c : cases) {
    auto got = validate_failover_nodes(*s, c.in);
    // The type held in the variant picks the branch, so an expected empty set still means success.
    if (const auto* want = std::get_if<std::vector<Uuid>>(&c.out)) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.out));
    }
  }
  // Stopped while the io_context it was given still exists.
  s->stop();
}

// Fills just the fields the ownership rules compare: owner, epoch and failover set. An owner of
// nullopt is a task with no node id.
Task record(std::optional<Uuid> owner, std::uint64_t epoch, std::vector<Uuid> set) {
  Task t;
  t.node_id = owner;
  t.owner_epoch = epoch;
  t.failover_nodes = std::move(set);
  return t;
}

TEST(SchedulerFailover, FailoverSets) {
  EXPECT_EQ(normalize_failover_set(std::nullopt, {}).value(), std::vector<Uuid>{});
  // Without a node id of its own, a node may only have an empty set, as the line above shows;
  // naming any node is an error.
  EXPECT_EQ(normalize_failover_set(std::nullopt, {n(2)}).error().message(), "task failover needs a cluster: this node is not in one");
  // The owner was not listed, so it is put in front, and the order of the others is kept, since
  // that order decides who takes over.
  EXPECT_EQ(normalize_failover_set(n(1), {n(2), n(3)}).value(), (std::vector{n(1), n(2), n(3)}));
  EXPECT_EQ(normalize_failover_set(n(1), {n(2), n(1)}).value(), (std::vector{n(2), n(1)}));  // listed: kept in place
  EXPECT_EQ(normalize_failover_set(n(1), {n(1)}).value(), std::vector<Uuid>{});           // the owner alone
  EXPECT_EQ(normalize_failover_set(n(1), {n(2), n(2)}).error().message(),
            "failover node " + n(2).to_string() + " is listed twice");
  // The limit counts the owner. n(2) to n(16) are 15 nodes, and the owner n(1) makes 16, which is
  // allowed. With n(17) the list itself has 16, and the owner would make 17, which is refused.
  std::vector<Uuid> fifteen, sixteen;
  for (std::uint8_t i = 2; i < 17; ++i) fifteen.push_back(n(i));
  sixteen = fifteen;
  sixteen.push_back(n(17));
  EXPECT_EQ(normalize_failover_set(n(1), fifteen).value().size(), 16u);
  EXPECT_EQ(normalize_failover_set(n(1), sixteen).error().message(), "a failover set can name at most 16 nodes");
}

// Three rules in turn: the higher epoch wins, then the owner placed earlier in its own record's
// set, then the smaller owner id. With epoch 1 on both sides, n(2) at index 1 beats n(3) at index
// 2. An owner missing from its own set ranks behind a listed one. Nodes that compare the same two
// records thus reach the same winner, whichever arrived first.
TEST(SchedulerFailover, Precedence) {
  const std::vector<Uuid> set{n(1), n(2), n(3)};
  struct Case {
    const char* what;
    Task a, b;
    // False covers both a loss and a draw: two records with the same owner and epoch do not
    // supersede each other in either direction.
    bool a_wins;
  };
  const Case cases[] = {
      {"higher epoch wins", record(n(3), 1, set), record(n(1), 0, set), true},
      {"lower epoch loses", record(n(1), 0, set), record(n(3), 1, set), false},
      {"same owner: neither", record(n(2), 4, set), record(n(2), 4, set), false},
      {"owner listed earlier wins", record(n(2), 1, set), record(n(3), 1, set), true},
      {"owner not in its own set loses", record(n(1), 1, {n(2), n(3)}), record(n(3), 1, set), false},
      {"equal positions: the smaller owner wins", record(n(1), 1, {n(2), n(1)}), record(n(2), 1, {n(1), n(2)}), true},
      {"equal positions: the larger owner loses", record(n(2), 1, {n(1), n(2)}), record(n(1), 1, {n(2), n(1)}), false},
      {"no positions: smaller owner wins", record(n(4), 1, {}), record(n(5), 1, {}), true},
      {"absent owner is smallest", record(std::nullopt, 1, {}), record(n(5), 1, {}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(replica_supersedes(c.a, c.b), c.a_wins) << c.what;
}

TEST(SchedulerFailover, Decisions) {
  using K = FailoverDecision::Kind;
  using L = LocalTaskRecord::Kind;
  // The deciding node is a standby in the set, neither first nor last; rows with the set {n(1),
  // n(3)} leave it out.
  const Uuid me = n(2);
  const std::vector<Uuid> set{n(1), n(2), n(3)};
  // A deleted replica still carries its task, because the owner and epoch are needed to judge
  // whether the deletion is newer than what is held.
  auto incoming = [](Task t, bool deleted) { return TaskReplica{.task = std::move(t), .deleted = deleted}; };
  struct Case {
    const char* what;
    // What this node holds: nothing, a task it owns, or a copy kept for another owner. The third
    // value, where given, marks the copy as a tombstone, the trace left by a deletion.
    LocalTaskRecord local;
    TaskReplica in;
    // The flag after KeepOwned says whether to answer with our record: true for an older incoming
    // record, whose sender is behind, and false for an echo of our own.
    FailoverDecision decision;
  };
  // Owned rows turn on precedence: against our epoch 1, n(3) at epoch 2 makes us step down, or
  // delete the task if the record is a deletion. For copies, an equal owner and epoch counts as an
  // update and is stored, while an older record is answered with the stored one. A tombstone at
  // epoch 1 does the same to a live record at epoch 0, so a late message does not bring a deleted
  // task back. A deletion is stored as a tombstone even where no copy was held.
  const Case cases[] = {
      {"our own record echoed back", {L::Owned, record(me, 1, set)}, incoming(record(me, 1, set), false), {K::KeepOwned, false}},
      {"our record with another epoch", {L::Owned, record(me, 2, set)}, incoming(record(me, 1, set), false), {K::Ignore}},
      {"a newer owner: step down", {L::Owned, record(me, 1, set)}, incoming(record(n(3), 2, set), false), {K::StepDown}},
      {"a newer owner deleted it", {L::Owned, record(me, 1, set)}, incoming(record(n(3), 2, set), true), {K::DeleteOwned}},
      {"an older record: answer with ours", {L::Owned, record(me, 1, set)}, incoming(record(n(1), 0, set), false),
       {K::KeepOwned, true}},
      {"no record: a standby stores it", {L::Nothing}, incoming(record(n(1), 0, set), false), {K::StoreCopy}},
      {"no record, not in the set", {L::Nothing}, incoming(record(n(1), 0, {n(1), n(3)}), false), {K::Ignore}},
      {"no record, deleted", {L::Nothing}, incoming(record(n(1), 0, set), true), {K::StoreTombstone}},
      {"copy, dropped from the set", {L::StoredCopy, record(n(1), 0, set)}, incoming(record(n(1), 0, {n(1), n(3)}), false),
       {K::DropCopy}},
      {"copy, the same owner's update", {L::StoredCopy, record(n(1), 0, set)}, incoming(record(n(1), 0, set), false),
       {K::StoreCopy}},
      {"copy newer than the incoming", {L::StoredCopy, record(n(3), 1, set)}, incoming(record(n(1), 0, set), false),
       {K::AnswerStored}},
      {"tombstone holds against an old record", {L::StoredCopy, record(n(1), 1, set), true},
       incoming(record(n(1), 0, set), false), {K::AnswerStored}},
      {"tombstone, deleted again", {L::StoredCopy, record(n(1), 0, set), true}, incoming(record(n(1), 0, set), true),
       {K::Ignore}},
      {"live copy, deleted by its owner", {L::StoredCopy, record(n(1), 0, set)}, incoming(record(n(1), 0, set), true),
       {K::StoreTombstone}},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_failover(c.local, c.in, me), c.decision) << c.what;
}

TEST(SchedulerFailover, RunMergeTakeoverAndSuccessor) {
  auto run = [](std::uint8_t id, std::int64_t started, TaskRunStatus status) {
    return TaskRun{.id = n(id), .status = status, .started_at = Timestamp(started, 0)};
  };
  // Runs are matched by id. Run 1 is finished on the left and run 2 on the right, so the merge
  // must prefer the finished state from either side and not simply trust one list. Run 3 is known
  // on one side only and is kept.
  auto merged = merge_task_runs({run(1, 10, TaskRunStatus::Completed), run(2, 20, TaskRunStatus::Running)},
                                {run(1, 10, TaskRunStatus::Running), run(2, 20, TaskRunStatus::Failed), run(3, 30, TaskRunStatus::Running)});
  // Must hold before the entries are indexed below.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, n(3));                             // newest first
  EXPECT_EQ(merged[1].status, TaskRunStatus::Failed);        // a finished state replaces a running one
  EXPECT_EQ(merged[2].status, TaskRunStatus::Completed);     // but never the other way
  std::vector<TaskRun> many;
  for (std::uint8_t i = 1; i <= 60; ++i) many.push_back(run(i, i, TaskRunStatus::Completed));
  // Of 60 runs, 50 are kept, even when one list is empty and there is nothing to merge.
  EXPECT_EQ(merge_task_runs({}, many).size(), 50u);

  // The owner's unreachable time counts from the first look that found it unlinked.
  OfflineSince since;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // These four calls share the record in since, so their order matters. The first unlinked look
  // starts the count at zero, and 120 seconds later it reads 120. The linked look at 130 clears
  // it, so the look at 140 starts again from zero and does not read 140, or 10.
  EXPECT_EQ(owner_offline_for(since, n(1), false, t0), std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(owner_offline_for(since, n(1), false, t0 + std::chrono::seconds(120)), std::chrono::seconds(120));
  EXPECT_EQ(owner_offline_for(since, n(1), true, t0 + std::chrono::seconds(130)), std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(owner_offline_for(since, n(1), false, t0 + std::chrono::seconds(140)), std::chrono::steady_clock::duration::zero());

  // The first listed standby that is this node or linked takes over; the owner is skipped.
  const Task t = record(n(1), 0, {n(1), n(2), n(3)});
  // Owner n(1) is passed over, and n(2) is this node itself, so it needs no link to anyone to be
  // chosen.
  EXPECT_EQ(failover_successor(t, n(2), {}), n(2));
  EXPECT_EQ(failover_successor(t, n(3), {n(2)}), n(2));  // n(2) is reachable from n(3): it goes first
  // With no link to n(2), this node passes over it and names itself. Two standbys that cannot see
  // each other can therefore each name themselves; the precedence rules above settle which record
  // wins.
  EXPECT_EQ(failover_successor(t, n(3), {}), n(3));
  // A node outside the set gets no successor at all, even though it is linked to n(2), which could
  // take over.
  EXPECT_EQ(failover_successor(t, n(4), {n(2)}), std::nullopt);  // not in the set
}

}  // namespace
}  // namespace wendro::daemon::scheduler
