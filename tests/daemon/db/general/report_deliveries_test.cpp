// Report deliveries: queueing at the cap, state moves, and recipients.

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Follows report deliveries to one agent through their states: a pending row waits for its due
// time, queueing moves it on or adds a new row until the agent's cap is reached, and later calls
// mark rows delivered or dropped. The fixture creates the agent first, and delivery(n) gives the
// same report id for the same n, so repeated calls address one row. Most state changes name the
// states they may start from, and a row in another state is left alone.
struct DeliveriesTest : testing::StoreTest {
  std::string agent;
  void SetUp() override {
    // A fatal assertion in the base SetUp returns only from that function; this wrapper stops here
    // too, before db is used.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    NewAgent n;
    n.title = "a";
    n.workspace_dir = "/w";
    agent = create_agent(*db, n)->id;
  }
  ReportDeliveryRow delivery(int report) {
    ReportDeliveryRow d;
    d.report_id = fmt::format("00000000-0000-4000-8000-{:012}", report);
    d.agent_id = agent;
    d.title = "t" + std::to_string(report);
    d.text = "x";
    // Timestamps here are in seconds but stored in milliseconds, so this row falls due at 100000
    // and was created at 50000.
    d.due_at = Timestamp(100, 0);
    d.created_at = Timestamp(50, 0);
    return d;
  }
};

TEST_F(DeliveriesTest, QueueingStopsAtTheCap) {
  for (int i = 1; i <= 19; ++i) ASSERT_EQ(queue_report_delivery(*db, delivery(i), 20)->first, ReportDeliveryState::Queued);
  // The flag tells whether this call settled the state: true for a new or moved row, false for one
  // found already settled.
  EXPECT_EQ(*queue_report_delivery(*db, delivery(20), 20), std::pair(ReportDeliveryState::Queued, true));
  EXPECT_EQ(*queue_report_delivery(*db, delivery(21), 20), std::pair(ReportDeliveryState::Skipped, true));
  // Report 1 gets its stored state back even though the queue is full, so a repeated call does not
  // turn a queued delivery into a skipped one.
  EXPECT_EQ(*queue_report_delivery(*db, delivery(1), 20), std::pair(ReportDeliveryState::Queued, false));
  EXPECT_EQ(queued_deliveries_for_agent(*db, agent)->size(), 20u);
}

TEST_F(DeliveriesTest, PendingRowsMoveOnAndOthersStay) {
  ASSERT_TRUE(store_pending_delivery(*db, delivery(1)));
  ASSERT_TRUE(reschedule_delivery(*db, delivery(1).report_id, agent, 500));
  auto queued = queue_report_delivery(*db, delivery(1), 20);
  EXPECT_EQ(*queued, std::pair(ReportDeliveryState::Queued, true));
  // Queueing keeps the due time and the attempt count set by the reschedule, and ignores the
  // 100000 in the row passed in.
  EXPECT_EQ(raw().one("SELECT state, due_at, attempts, created_at FROM report_deliveries"), "queued|500|1|50000");

  ReportDeliveryRow changed = delivery(1);
  changed.title = "new";
  // Both calls succeed but change nothing, since the row is no longer pending.
  ASSERT_TRUE(store_pending_delivery(*db, changed));
  ASSERT_TRUE(reschedule_delivery(*db, delivery(1).report_id, agent, 900));
  EXPECT_EQ(raw().one("SELECT title, due_at FROM report_deliveries"), "t1|500");

  EXPECT_FALSE(*set_delivery_state(*db, delivery(1).report_id, agent, {ReportDeliveryState::Pending}, ReportDeliveryState::Sent));
  EXPECT_TRUE(*set_delivery_state(*db, delivery(1).report_id, agent, {ReportDeliveryState::Pending, ReportDeliveryState::Queued},
                                  ReportDeliveryState::Delivered));
  ASSERT_TRUE(store_pending_delivery(*db, delivery(2)));
  auto recipients = report_recipients(*db, {delivery(1).report_id, delivery(2).report_id});
  ASSERT_TRUE(recipients);
  // Delivery 2 is still pending, so its report has no entry in the map.
  EXPECT_EQ(recipients->size(), 1u);
  EXPECT_EQ(recipients->at(delivery(1).report_id), std::vector<std::string>{agent});
  // A row due exactly at the given time counts as due.
  EXPECT_EQ(due_pending_deliveries(*db, 100000)->size(), 1u);
  // Only the pending row is dropped; the delivered one keeps its state.
  EXPECT_EQ(*drop_agent_deliveries(*db, agent), 1);
  EXPECT_EQ(*drop_agent_deliveries(*db, agent), 0);
  // Pruning goes by creation time: both rows date from 50000, before 60000.
  EXPECT_EQ(*prune_report_deliveries(*db, 60000), 2);
}

TEST_F(DeliveriesTest, ABatchMovesOnlyItsRowsInTheFromState) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue_report_delivery(*db, delivery(i), 20));
  ASSERT_TRUE(set_delivery_state(*db, delivery(2).report_id, agent, {ReportDeliveryState::Queued}, ReportDeliveryState::Dropped));
  // Report 1 moves, report 2 is already dropped and report 4 has no row, so the count is 1. Report
  // 3 is queued but not named, and stays.
  auto moved = set_delivery_states(*db, agent, {delivery(1).report_id, delivery(2).report_id, delivery(4).report_id},
                                   ReportDeliveryState::Queued, ReportDeliveryState::Delivered);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 1);
  EXPECT_EQ(raw().one("SELECT group_concat(state) FROM (SELECT state FROM report_deliveries ORDER BY report_id)"),
            "delivered,dropped,queued");
}

TEST_F(DeliveriesTest, UnknownStoredStateFailsReads) {
  ASSERT_TRUE(store_pending_delivery(*db, delivery(1)));
  raw().exec("UPDATE report_deliveries SET state = 'lost'");
  EXPECT_EQ(deliveries_for_report(*db, delivery(1).report_id).error().to_string(), "invalid report delivery state lost");
  // Queueing reads the stored state first and refuses one it does not know instead of overwriting
  // it.
  EXPECT_EQ(queue_report_delivery(*db, delivery(1), 20).error().to_string(), "invalid report delivery state lost");
}

}  // namespace
}  // namespace wendro::db
