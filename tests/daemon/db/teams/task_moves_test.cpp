// The task move journal (reuse checks, phase claims) and failover task copies.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/teams/task_moves.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Exercises the journal that records a task move between two nodes, and the table of task copies
// kept for failover. The bundles share one operation id, so repeated saves meet the same journal
// row, and the tests follow how its phase, role and error change. Raw SQL reads the row back or
// damages it to show which faults are refused and which are tolerated.
constexpr const char* kOp = "99999999-0000-4000-8000-000000000001";

json::Value bundle(const char* target = "22222222-0000-4000-8000-000000000002", const char* runs = "[]") {
  return *json::parse(fmt::format(
      R"({{"operation_id":"{}","source_node_id":"11111111-0000-4000-8000-000000000001","target_node_id":"{}",)"
      R"("destination_project_id":null,"destination_working_dir":"/w","task":{{"id":"t1"}},"runs":{}}})",
      kOp, target, runs));
}

struct TaskMovesTest : testing::StoreTest {
};

TEST_F(TaskMovesTest, ReusedOperationMustKeepItsParameters) {
  ASSERT_TRUE(save_task_move(*db, bundle(), TaskMoveRole::Source, TaskMovePhase::Prepared, std::nullopt));
  // A repeated save with the same parameters moves the phase and the error forward only. The role
  // and the bundle of the first save stay, and differing runs do not count as different
  // parameters.
  ASSERT_TRUE(save_task_move(*db, bundle("22222222-0000-4000-8000-000000000002", R"([{"id":"r"}])"),
                             TaskMoveRole::Target, TaskMovePhase::Staged, std::string("slow")));
  auto entry = load_task_move(*db, kOp);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->role, TaskMoveRole::Source);
  EXPECT_EQ((*entry)->phase, TaskMovePhase::Staged);
  EXPECT_TRUE((*entry)->bundle.find("runs")->as_array().empty());
  EXPECT_EQ((*entry)->last_error, std::optional<std::string>("slow"));
  // Another target node under the same operation id is a conflict, so this is refused rather than
  // overwriting the first move.
  auto refused = save_task_move(*db, bundle("33333333-0000-4000-8000-000000000003"), TaskMoveRole::Source,
                                TaskMovePhase::Staged, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            std::string("task move operation ") + kOp + " was already used with different parameters");
}

TEST_F(TaskMovesTest, ClaimsAreCompareAndSet) {
  ASSERT_TRUE(save_task_move(*db, bundle(), TaskMoveRole::Source, TaskMovePhase::Activated, std::nullopt));
  std::vector<TaskMovePhase> early{TaskMovePhase::Prepared, TaskMovePhase::Staged};
  // The claim succeeds only from one of the listed phases. Activated is not among them, so the
  // answer is false, which is not an error.
  EXPECT_FALSE(*claim_task_move_phase(*db, kOp, TaskMoveRole::Source, early, TaskMovePhase::Complete, std::nullopt));
  // Unlike a claim, this update does not look at the current phase, so it can also go back from
  // Activated to Staged.
  ASSERT_TRUE(update_task_move_phase(*db, kOp, TaskMovePhase::Staged, std::nullopt));
  EXPECT_TRUE(*claim_task_move_phase(*db, kOp, TaskMoveRole::Source, early, TaskMovePhase::SourceCommitted, std::nullopt));
  EXPECT_EQ(raw().one("SELECT phase FROM task_moves"), "source_committed");
  // The phase is now source_committed, outside the list as well, yet the wrong role is reported as
  // an error instead of a plain false.
  EXPECT_EQ(claim_task_move_phase(*db, kOp, TaskMoveRole::Target, early, TaskMovePhase::Complete, std::nullopt)
                .error()
                .to_string(),
            std::string("task move operation ") + kOp + " belongs to a different node role");
  EXPECT_EQ(update_task_move_phase(*db, "nope", TaskMovePhase::Complete, std::nullopt).error().to_string(),
            "task move operation nope not found");
  // The lookup goes by the id of the task inside the bundle, and a move counts as active until its
  // phase is Complete.
  EXPECT_TRUE(*load_active_task_move(*db, "t1"));
  ASSERT_TRUE(update_task_move_phase(*db, kOp, TaskMovePhase::Complete, std::nullopt));
  EXPECT_FALSE(*load_active_task_move(*db, "t1"));
  raw().exec("UPDATE task_moves SET role = 'both'");
  EXPECT_EQ(load_task_move(*db, kOp).error().to_string(), "invalid task move role both");
}

TEST_F(TaskMovesTest, ReplicaRowsAreReadLeniently) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(save_task_replica(
        *db, StoredTaskReplica{*json::parse(fmt::format(R"({{"id":"{}"}})", id)), json::Value(json::Array{}), true,
                               Timestamp(5, 0)}));
  // Two of the three rows are damaged, each in a different column, and two rows still load: one
  // kind of damage is tolerated, the other costs the row.
  raw().exec("UPDATE task_replicas SET runs = 'x' WHERE task_id = 'a'; UPDATE task_replicas SET task = 'x' WHERE task_id = 'b'");
  auto loaded = load_task_replicas(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_TRUE(loaded->front().deleted);
  // An unreadable time is not tolerated: it fails the whole load and names the task.
  raw().exec("UPDATE task_replicas SET updated_at = 'x' WHERE task_id = 'c'");
  EXPECT_EQ(load_task_replicas(*db).error().chain().front(), "bad task replica timestamp for c");
  ASSERT_TRUE(delete_task_replica(*db, "c"));
  // Deleting a copy that is already gone succeeds, so a caller may repeat it.
  ASSERT_TRUE(delete_task_replica(*db, "c"));
}

}  // namespace
}  // namespace wendro::db
