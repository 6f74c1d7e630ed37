// Reports put into durable agents, against a real store file and a test agent runtime: which
// agents take a report, the rows of the queue and their states, the turns the agents get, and
// a restart in the middle of a fan-out.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/general/report_deliveries.hpp"
#include "daemon/reports/delivery/deliver.hpp"
#include "daemon/reports/delivery/loop.hpp"
#include "daemon/reports/delivery/queue.hpp"
#include "daemon/reports/requests.hpp"
#include "protocol/report/agent_text.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;

// Durable agents of the test: what delivery reads of them, the turns they were given and the
// reports their transcripts name (the user entry of each turn of reports).
struct TestAgents {
  struct Turn {
    Uuid agent_id;
    std::string message;
    ReportTurnRef report;
  };
  std::mutex mutex;
  std::map<Uuid, DeliveryAgent> agents;  // ordered by id, as the store lists equal times
  std::vector<Turn> turns;
  std::set<Uuid> in_terminal_chat;
  std::set<Uuid> refuse;  // a turn for one of these fails
  std::set<Uuid> hang;    // a turn for one of these never ends (the daemon stops meanwhile)
  // A turn for one of these begins (its user entry is written) and the daemon stops before the
  // start returns, so its reports are never marked.
  std::set<Uuid> stop_after_start;
  struct Entry {
    std::int64_t at_ms;
    ReportTurnRef report;
  };
  std::map<Uuid, std::vector<Entry>> transcripts;

  DeliveryAgents functions() {
    DeliveryAgents f;
    f.load_all = [this]() -> Result<std::vector<DeliveryAgent>> {
      std::lock_guard guard(mutex);
      std::vector<DeliveryAgent> out;
      for (const auto& [id, a] : agents) out.push_back(a);
      return out;
    };
    f.load = [this](const Uuid& id) -> Result<std::optional<DeliveryAgent>> {
      std::lock_guard guard(mutex);
      auto found = agents.find(id);
      if (found == agents.end()) return std::optional<DeliveryAgent>{};
      return std::optional<DeliveryAgent>(found->second);
    };
    f.open_in_terminal_chat = [this](const Uuid& id) {
      std::lock_guard guard(mutex);
      return in_terminal_chat.contains(id);
    };
    f.send_turn = [this](Uuid agent_id, std::string message, ReportTurnRef report) -> asio::awaitable<Result<void>> {
      bool refused = false, hangs = false;
      {
        std::lock_guard guard(mutex);
        refused = refuse.contains(agent_id);
        hangs = hang.contains(agent_id);
        if (!refused && !hangs) {
          // Stamped by the wall clock, as the transcript store stamps it.
          const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch());
          transcripts[agent_id].push_back(Entry{now.count(), report});
          turns.push_back(Turn{agent_id, std::move(message), std::move(report)});
        }
        hangs = hangs || stop_after_start.contains(agent_id);
      }
      if (hangs) {
        // Waits on a timer nobody advances: the io_context is torn down with it.
        Timer never(co_await asio::this_coro::executor, std::chrono::hours(1000));
        co_await never.async_wait(asio::use_awaitable);
      }
      if (refused) co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
      co_return Result<void>{};
    };
    f.report_turn_started = [this](const Uuid& agent_id, const Uuid& report_id,
                                   std::int64_t since_ms) -> Result<std::optional<std::uint32_t>> {
      std::lock_guard guard(mutex);
      const auto& entries = transcripts[agent_id];
      for (auto it = entries.rbegin(); it != entries.rend() && it->at_ms >= since_ms; ++it)
        if (it->report.report_id == report_id) return std::optional<std::uint32_t>(it->report.more);
      return std::optional<std::uint32_t>{};
    };
    return f;
  }
  std::vector<Turn> turns_of(const Uuid& id) {
    std::lock_guard guard(mutex);
    std::vector<Turn> out;
    for (const auto& t : turns)
      if (t.agent_id == id) out.push_back(t);
    return out;
  }
  void set(const Uuid& id, auto change) {
    std::lock_guard guard(mutex);
    change(agents[id]);
  }
};

DeliveryAgent taker(Uuid id, std::vector<std::string> tags = {"ci"}) {
  DeliveryAgent a;
  a.id = id;
  a.report_tags = std::move(tags);
  a.report_auto_deliver = true;
  return a;
}

class ReportDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.set_system(std::chrono::system_clock::now());
    open();
  }

  // A fresh start over the same store file: a new store, delivery and io_context; whatever ran
  // in the old one is gone with it, as with a stopped daemon.
  void open() {
    delivery_.reset();
    store_.reset();
    io_ = std::make_unique<asio::io_context>();
    if (!std::filesystem::exists(dir_.file("data.sqlite3"))) {
      auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
      ASSERT_TRUE(db);
      db_ = *db;
    } else {
      db_.reset();
      auto db = db::open_database(dir_.file("data.sqlite3"));
      ASSERT_TRUE(db);
      db_ = *db;
    }
    store_ = std::make_shared<ReportStore>(db_, dir_.file("reports"), pool_);
    store_->set_local_node_id(std::nullopt);
    delivery_ = std::make_shared<ReportDelivery>(store_, agents_.functions(), DeliveryRoutes{}, io_->get_executor(), clock_);
  }

  // An agent with a row in the agents table (deliveries reference it) and in the runtime.
  Uuid add_agent(std::vector<std::string> tags = {"ci"}) {
    const Uuid id = Uuid::v4();
    db::testing::RawDb(dir_.file("data.sqlite3"))
        .exec("INSERT INTO agents (id, title, provider, workspace_dir, created_at, updated_at) VALUES ('" + id.to_string() +
              "', 't', 'claude', '/w', '2030-01-01T00:00:00.000000000Z', '2030-01-01T00:00:00.000000000Z')");
    agents_.set(id, [&](DeliveryAgent& a) { a = taker(id, tags); });
    return id;
  }

  void TearDown() override { pool_.join(); }

  // One step run to its end on an io_context of its own (the delivery's own may be running a
  // loop that never ends).
  template <class T>
  T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await std::move(task); }, asio::detached);
    io.run();
    return std::move(*out);
  }
  void run_void(asio::awaitable<void> task) {
    asio::io_context io;
    asio::co_spawn(io, std::move(task), asio::detached);
    io.run();
  }

  Report post(std::string title, std::vector<std::string> tags = {"ci"}, std::string body = "body") {
    auto posted = run(post_report(store_, cm::PostReport{.title = std::move(title), .body = std::move(body), .level = ReportLevel::Warning,
                                                         .tags = std::move(tags)},
                                  ReportSource::Agent));
    EXPECT_TRUE(posted) << posted.error().to_string();
    return posted ? *posted : Report{};
  }
  void queue(const Report& r) {
    auto queued = run(queue_report_for_agents(*delivery_, r));
    ASSERT_TRUE(queued) << queued.error().to_string();
  }
  // The pass at `tick` once every row is due.
  void pass(std::uint32_t tick = 1) {
    clock_.set_system(clock_.now_system() + std::chrono::seconds(121));
    run_void(run_delivery_pass(delivery_, std::make_shared<DeliveryPasses>(), tick));
  }
  std::string state(const Report& r, const Uuid& agent) {
    return db::testing::RawDb(dir_.file("data.sqlite3"))
        .one("SELECT state FROM report_deliveries WHERE report_id = '" + r.id.to_string() + "' AND agent_id = '" +
             agent.to_string() + "'");
  }
  Result<server_message::ReportDeliveryAccepted> deliver(const Uuid& agent, const Report& r, std::string text = "") {
    cm::DeliverReportToAgent request{agent, r.id, std::nullopt, r.title, text.empty() ? report_agent_text(r) : text};
    return run(deliver_report_into_agent(*delivery_, request));
  }

  // The delivery queue is durable: a daemon stopped in the middle of a fan-out to five agents
  // (some delivered, one turn in flight, the rest not yet started) gives each agent the report
  // exactly once after it starts again. The turn in flight had begun or not when the stop came.
  void restart_during_a_fan_out(bool turn_begun) {
    std::vector<Uuid> agents;
    for (int i = 0; i < 5; ++i) agents.push_back(add_agent());
    const Report r = post("fan out");
    queue(r);
    // The pass goes row after row; one agent's turn never ends before the stop.
    const Uuid in_flight = agents[2];
    (turn_begun ? agents_.stop_after_start : agents_.hang).insert(in_flight);
    clock_.set_system(clock_.now_system() + std::chrono::seconds(121));
    asio::co_spawn(*io_, run_delivery_pass(delivery_, std::make_shared<DeliveryPasses>(), 1), asio::detached);
    for (int i = 0; i < 500 && state(r, in_flight) != "queued"; ++i) io_->run_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 20; ++i) io_->run_for(std::chrono::milliseconds(10));
    ASSERT_EQ(state(r, in_flight), "queued") << "recorded for the agent, not marked delivered";
    ASSERT_EQ(agents_.turns_of(in_flight).size(), turn_begun ? 1u : 0u);
    for (const auto& a : agents) {
      if (a == in_flight) continue;
      EXPECT_TRUE(state(r, a) == "delivered" || state(r, a) == "pending") << state(r, a);
    }

    // The stop: the io_context and everything in it go; the store file and transcripts stay.
    io_->stop();
    agents_.hang.clear();
    agents_.stop_after_start.clear();
    open();
    // The restarted loop: its first pass at once delivers the pending rows, its third the queued.
    asio::co_spawn(*io_, report_delivery_loop(delivery_), asio::detached);
    for (int round = 0; round < 400; ++round) {
      bool all = true;
      for (const auto& a : agents) all = all && state(r, a) == "delivered";
      if (all) break;
      io_->run_for(std::chrono::milliseconds(5));
      clock_.advance(std::chrono::milliseconds(100));
    }
    for (const auto& a : agents) {
      EXPECT_EQ(state(r, a), "delivered") << a.to_string();
      EXPECT_EQ(agents_.turns_of(a).size(), 1u) << a.to_string();
    }
    io_->stop();
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{2};
  TestClock clock_;
  TestAgents agents_;
  db::DatabaseHandle db_;
  std::unique_ptr<asio::io_context> io_;
  std::shared_ptr<ReportStore> store_;
  std::shared_ptr<ReportDelivery> delivery_;
};

TEST(ReportDeliveryRules, WhichAgentsTakeAReport) {
  const Uuid session = Uuid::v4();
  Report report;
  report.tags = {"ci", "nightly"};
  report.session_id = session;
  struct Case {
    const char* what;
    void (*change)(DeliveryAgent&);
    bool takes;
  };
  const Case cases[] = {
      {"auto-delivery on and a tag in common", [](DeliveryAgent&) {}, true},
      {"auto-delivery off", [](DeliveryAgent& a) { a.report_auto_deliver = false; }, false},
      {"run by the factory", [](DeliveryAgent& a) { a.factory = true; }, false},
      {"the assistant", [](DeliveryAgent& a) { a.assistant = true; }, false},
      {"no tags", [](DeliveryAgent& a) { a.report_tags.clear(); }, false},
      {"tags compare exactly", [](DeliveryAgent& a) { a.report_tags = {"CI"}; }, false},
      {"several common tags", [](DeliveryAgent& a) { a.report_tags = {"nightly", "ci"}; }, true},
      {"another session", [](DeliveryAgent& a) { a.session_id = Uuid::v4(); }, true},
  };
  for (const auto& c : cases) {
    DeliveryAgent agent = taker(Uuid::v4());
    c.change(agent);
    EXPECT_EQ(agent_takes_report(agent, report, "root"), c.takes) << c.what;
  }
  DeliveryAgent own = taker(Uuid::v4());
  own.session_id = session;
  EXPECT_FALSE(agent_takes_report(own, report, "root")) << "the posting agent's own session";
  report.tags.clear();
  EXPECT_FALSE(agent_takes_report(taker(Uuid::v4()), report, "root")) << "a report without tags";
}

// On a daemon running as root: a report goes into an agent of its own account, and one the
// daemon filed (or one stored before accounts were kept) into any agent that asked for it.
TEST(ReportDeliveryRules, AnotherAccountsReportNeverGoesIntoAnAgent) {
  struct Case {
    const char* what;
    std::optional<std::string> report_account, agent_account;
    bool takes;
  };
  const Case cases[] = {
      {"the agent's own account", "alice", "alice", true},
      {"account names ignore ASCII case", "ALICE", "alice", true},
      {"another account's post", "alice", "bob", false},
      {"an account's post into an agent of the daemon's account", "alice", std::nullopt, false},
      {"an account's post into an agent running as root by name", "alice", "root", false},
      {"a post of the daemon's account", "root", "bob", true},
      {"a report stored before accounts were kept", std::nullopt, "bob", true},
      {"the daemon's post into an agent of the daemon's account", "root", std::nullopt, true},
  };
  for (const auto& c : cases) {
    Report report;
    report.tags = {"ci"};
    report.account = c.report_account;
    DeliveryAgent agent = taker(Uuid::v4());
    agent.account = c.agent_account;
    EXPECT_EQ(agent_takes_report(agent, report, "root"), c.takes) << c.what;
  }
}

TEST(ReportDeliveryRules, DueTwentySecondsAfterTheLastChangeAtMostTwoMinutesAfterTheStart) {
  Report r;
  r.created_at = Timestamp(1000, 0);
  r.updated_at = r.created_at;
  EXPECT_EQ(delivery_due_at(r), Timestamp(1020, 0));
  r.updated_at = Timestamp(1015, 0);
  EXPECT_EQ(delivery_due_at(r), Timestamp(1035, 0));
  r.updated_at = Timestamp(1105, 0);
  EXPECT_EQ(delivery_due_at(r), Timestamp(1120, 0));
}

TEST(ReportDeliveryRules, ReadinessAndBatches) {
  const auto now = Clock::SteadyTime(std::chrono::hours(1));
  DeliveryAgent idle = taker(Uuid::v4());
  EXPECT_TRUE(ready_for_reports(idle, false, std::nullopt, now));
  EXPECT_FALSE(ready_for_reports(idle, true, std::nullopt, now)) << "open in a terminal chat";
  EXPECT_FALSE(ready_for_reports(idle, false, now - std::chrono::milliseconds(59999), now));
  EXPECT_TRUE(ready_for_reports(idle, false, now - std::chrono::seconds(60), now));
  EXPECT_FALSE(ready_for_reports(idle, false, now + std::chrono::seconds(5), now)) << "a later time counts as now";
  for (auto busy : {&DeliveryAgent::is_working, &DeliveryAgent::awaiting_input, &DeliveryAgent::limit_waiting}) {
    DeliveryAgent a = idle;
    a.*busy = true;
    EXPECT_FALSE(ready_for_reports(a, false, std::nullopt, now));
  }

  EXPECT_FALSE(build_report_batch({}));
  std::vector<db::ReportDeliveryRow> rows;
  for (int i = 0; i < 7; ++i) {
    db::ReportDeliveryRow row;
    row.report_id = Uuid::v4().to_string();
    row.title = "r" + std::to_string(i);
    row.text = "text " + std::to_string(i);
    rows.push_back(row);
  }
  auto batch = build_report_batch(rows);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->rows.size(), 5u);
  EXPECT_EQ(batch->report.more, 4u);
  EXPECT_EQ(batch->report.title, "r0");
  EXPECT_EQ(batch->message,
            "Several new reports arrived for this thread. What changed since the last one, and what should I do about "
            "them?\n\ntext 0\n\ntext 1\n\ntext 2\n\ntext 3\n\ntext 4");
}

// The main road: a report tagged "ci" reaches the agent that follows "ci" as one turn, its row
// going from pending through queued (the agent was busy) to delivered.
TEST_F(ReportDeliveryTest, AReportReachesTheAgentThatFollowsItsTag) {
  const Uuid follower = add_agent({"ci"});
  const Uuid other = add_agent({"deploy"});
  agents_.set(follower, [](DeliveryAgent& a) { a.is_working = true; });
  const Report r = post("Nightly build broke");
  queue(r);
  EXPECT_EQ(state(r, follower), "pending");
  EXPECT_EQ(state(r, other), "<none>");

  pass();
  EXPECT_EQ(state(r, follower), "queued") << "the agent was busy";
  EXPECT_TRUE(agents_.turns_of(follower).empty());

  agents_.set(follower, [](DeliveryAgent& a) { a.is_working = false; });
  auto delivered = run(deliver_waiting_reports(*delivery_, follower));
  ASSERT_TRUE(delivered) << delivered.error().to_string();
  EXPECT_EQ(state(r, follower), "delivered");
  const auto turns = agents_.turns_of(follower);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_NE(turns[0].message.find("\n\n---\nNew report: Nightly build broke\nLevel: Warning\n"), std::string::npos)
      << turns[0].message;
  EXPECT_EQ(turns[0].report.report_id, r.id);
  EXPECT_EQ(turns[0].report.more, 0u);
  auto posted = run(store_->get_report(r.id));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->posted_to, std::vector<Uuid>{follower});
  EXPECT_EQ(posted->agent_id, follower) << "the report is marked as posted to the agent";
}

TEST_F(ReportDeliveryTest, QueueingFollowsTheReportsChangesInItsFirstTwoMinutes) {
  const Uuid a = add_agent();
  Report r = post("first");
  queue(r);
  const auto due = [&] {
    return db::testing::RawDb(dir_.file("data.sqlite3")).one("SELECT due_at FROM report_deliveries");
  };
  EXPECT_EQ(due(), std::to_string(r.created_at.unix_ms() + 20000));
  // An edit before delivery moves the row's due time and title; a row that left "pending" stays.
  r.title = "edited";
  r.updated_at = Timestamp(r.created_at.seconds() + 15, r.created_at.nanos());
  queue(r);
  EXPECT_EQ(due(), std::to_string(r.created_at.unix_ms() + 35000));
  EXPECT_EQ(db::testing::RawDb(dir_.file("data.sqlite3")).one("SELECT title FROM report_deliveries"), "edited");
  ASSERT_TRUE(run(store_->run_db([&](db::Database& d) {
    return db::set_delivery_state(d, r.id.to_string(), a.to_string(), {ReportDeliveryState::Pending},
                                  ReportDeliveryState::Delivered);
  })));
  r.title = "again";
  queue(r);
  EXPECT_EQ(state(r, a), "delivered");
  EXPECT_EQ(db::testing::RawDb(dir_.file("data.sqlite3")).one("SELECT title FROM report_deliveries"), "edited");
  // Two minutes on, a change queues nothing.
  const Report late = post("late");
  clock_.set_system(clock_.now_system() + std::chrono::seconds(300));
  queue(late);
  EXPECT_EQ(state(late, a), "<none>");
}

TEST_F(ReportDeliveryTest, DueRowsThatNoLongerFitAreSkipped) {
  const Uuid gone = add_agent();
  const Uuid changed_mind = add_agent();
  const Uuid deleted_report_agent = add_agent({"other"});
  const Report r = post("for two");
  queue(r);
  const Report doomed = post("deleted first", {"other"});
  queue(doomed);
  agents_.set(changed_mind, [](DeliveryAgent& a) { a.report_auto_deliver = false; });
  {
    std::lock_guard guard(agents_.mutex);
    agents_.agents.erase(gone);
  }
  auto deleted = run(handle_report_request(store_, ClientMessage::make(cm::DeleteReport{.report_id = doomed.id})));
  EXPECT_TRUE(deleted.empty());
  pass();
  EXPECT_EQ(state(r, gone), "skipped");
  EXPECT_EQ(state(r, changed_mind), "skipped");
  EXPECT_EQ(state(doomed, deleted_report_agent), "skipped");
}

TEST_F(ReportDeliveryTest, DeliveringIntoAnAgentChecksItFirst) {
  const Uuid agent = add_agent();
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = true; });
  const Report r = post("sized");
  auto too_long = deliver(agent, r, std::string(131073, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "the report is 131073 bytes; the limit is 131072");
  EXPECT_EQ(state(r, agent), "<none>");
  auto exact = deliver(agent, r, std::string(131072, 'x'));
  ASSERT_TRUE(exact) << exact.error().to_string();
  EXPECT_EQ(exact->state, ReportDeliveryState::Queued);
  // The same request again changes nothing and answers the row's state.
  auto again = deliver(agent, r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, ReportDeliveryState::Queued);

  const Uuid both = add_agent();
  agents_.set(both, [](DeliveryAgent& a) { a.factory = a.assistant = true; });
  auto refused = deliver(both, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "an agent run by the software factory does not take reports automatically");
  agents_.set(both, [](DeliveryAgent& a) { a.factory = false; });
  refused = deliver(both, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the Wendro Assistant does not take reports automatically");
  auto missing = deliver(Uuid::v4(), r);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("not found"), std::string::npos);
}

TEST_F(ReportDeliveryTest, TwentyWaitingReportsAreTheCap) {
  const Uuid agent = add_agent();
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = true; });
  for (int i = 0; i < 20; ++i) {
    auto accepted = deliver(agent, post("r" + std::to_string(i)));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->state, ReportDeliveryState::Queued);
  }
  const Report over = post("over");
  auto skipped = deliver(agent, over);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->state, ReportDeliveryState::Skipped);
  EXPECT_EQ(state(over, agent), "skipped");
}

TEST_F(ReportDeliveryTest, FiveReportsATurnAndATurnAMinute) {
  const Uuid agent = add_agent();
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = true; });
  std::vector<Report> reports;
  for (int i = 0; i < 7; ++i) {
    reports.push_back(post("r" + std::to_string(i)));
    ASSERT_TRUE(deliver(agent, reports.back()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // rows made in one millisecond order by id
  }
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = false; });
  ASSERT_TRUE(run(deliver_waiting_reports(*delivery_, agent)));
  auto turns = agents_.turns_of(agent);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].report.more, 4u);
  EXPECT_EQ(turns[0].report.report_id, reports[0].id) << "oldest first";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state(reports[i], agent), "delivered") << i;
  EXPECT_EQ(state(reports[5], agent), "queued");
  clock_.advance(std::chrono::seconds(59));
  ASSERT_TRUE(run(deliver_waiting_reports(*delivery_, agent)));
  EXPECT_EQ(agents_.turns_of(agent).size(), 1u) << "within the minute nothing more goes in";
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(run(deliver_waiting_reports(*delivery_, agent)));
  turns = agents_.turns_of(agent);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].report.more, 1u);
  EXPECT_EQ(turns[1].report.report_id, reports[5].id);
  EXPECT_EQ(state(reports[6], agent), "delivered");
}

// The stop came after the turn of three reports began and before they were marked: after the
// restart the three are marked delivered from the turn's user entry, and a later report still
// gets a turn of its own.
TEST_F(ReportDeliveryTest, ABatchWhoseTurnBeganBeforeAStopIsMarkedNotSentAgain) {
  const Uuid agent = add_agent();
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = true; });
  std::vector<Report> reports;
  for (int i = 0; i < 3; ++i) {
    reports.push_back(post("r" + std::to_string(i)));
    ASSERT_TRUE(deliver(agent, reports.back()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // rows made in one millisecond order by id
  }
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = false; });
  agents_.stop_after_start.insert(agent);
  asio::co_spawn(*io_, deliver_waiting_reports(*delivery_, agent), asio::detached);
  for (int i = 0; i < 500 && agents_.turns_of(agent).empty(); ++i) io_->run_for(std::chrono::milliseconds(10));
  ASSERT_EQ(agents_.turns_of(agent).size(), 1u);
  for (const auto& r : reports) ASSERT_EQ(state(r, agent), "queued");

  io_->stop();
  agents_.stop_after_start.clear();
  open();
  ASSERT_TRUE(run(deliver_waiting_reports(*delivery_, agent)));
  EXPECT_EQ(agents_.turns_of(agent).size(), 1u) << "no second turn";
  for (const auto& r : reports) EXPECT_EQ(state(r, agent), "delivered");

  const Report later = post("later");
  ASSERT_TRUE(deliver(agent, later));
  EXPECT_EQ(state(later, agent), "queued") << "a minute after the marked turn";
  clock_.advance(std::chrono::seconds(60));
  ASSERT_TRUE(run(deliver_waiting_reports(*delivery_, agent)));
  auto turns = agents_.turns_of(agent);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].report.report_id, later.id);
  EXPECT_EQ(state(later, agent), "delivered");
}

TEST_F(ReportDeliveryTest, ARefusedTurnKeepsTheReportsQueued) {
  const Uuid in_chat = add_agent();
  const Uuid refusing = add_agent();
  agents_.in_terminal_chat.insert(in_chat);
  agents_.refuse.insert(refusing);
  const Report r = post("kept");
  for (const Uuid& a : {in_chat, refusing}) {
    auto accepted = deliver(a, r);
    ASSERT_TRUE(accepted) << "a failed immediate attempt is no failure of the request";
    EXPECT_EQ(accepted->state, ReportDeliveryState::Queued);
    EXPECT_EQ(state(r, a), "queued");
  }
  EXPECT_TRUE(agents_.turns.empty());
  agents_.in_terminal_chat.clear();
  agents_.refuse.clear();
  pass(3);  // every third pass retries the waiting reports of every agent
  EXPECT_EQ(state(r, in_chat), "delivered");
  EXPECT_EQ(state(r, refusing), "delivered");
}

TEST_F(ReportDeliveryTest, AStoppedAgentDropsWhatWaits) {
  const Uuid agent = add_agent();
  agents_.set(agent, [](DeliveryAgent& a) { a.is_working = true; });
  const Report pending_one = post("p1"), pending_two = post("p2"), queued = post("q"), delivered = post("d");
  queue(pending_one);
  queue(pending_two);
  ASSERT_TRUE(deliver(agent, queued));
  ASSERT_TRUE(deliver(agent, delivered));
  ASSERT_TRUE(run(store_->run_db([&](db::Database& d) {
    return db::set_delivery_state(d, delivered.id.to_string(), agent.to_string(), {ReportDeliveryState::Queued},
                                  ReportDeliveryState::Delivered);
  })));
  run_void(drop_stopped_agent_reports(*delivery_, agent));
  EXPECT_EQ(state(pending_one, agent), "dropped");
  EXPECT_EQ(state(pending_two, agent), "dropped");
  EXPECT_EQ(state(queued, agent), "dropped");
  EXPECT_EQ(state(delivered, agent), "delivered");
}

TEST_F(ReportDeliveryTest, OldRowsArePrunedWhateverTheirState) {
  const Uuid agent = add_agent();
  const Report r = post("old");
  queue(r);
  clock_.set_system(clock_.now_system() + std::chrono::hours(24 * 7) + std::chrono::seconds(1));
  run_void(prune_report_deliveries(*delivery_));
  EXPECT_EQ(state(r, agent), "<none>");
}

TEST_F(ReportDeliveryTest, ARestartDuringAFanOutDeliversEachAgentExactlyOnce) { restart_during_a_fan_out(false); }

TEST_F(ReportDeliveryTest, ARestartAfterATurnBeganBeforeItsMarkingStartsNoSecondTurn) {
  restart_during_a_fan_out(true);
}

TEST_F(ReportDeliveryTest, TheLoopQueuesAPostedReportAndDeliversItWhenDue) {
  const Uuid agent = add_agent();
  asio::co_spawn(*io_, report_delivery_loop(delivery_), asio::detached);
  io_->run_for(std::chrono::milliseconds(20));
  const Report r = post("from the loop");
  for (int i = 0; i < 100 && state(r, agent) != "pending"; ++i) io_->run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state(r, agent), "pending");
  clock_.set_system(clock_.now_system() + std::chrono::seconds(60));
  for (int round = 0; round < 200 && state(r, agent) != "delivered"; ++round) {
    clock_.advance(std::chrono::milliseconds(500));
    io_->run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state(r, agent), "delivered");
  EXPECT_EQ(agents_.turns_of(agent).size(), 1u);
  io_->stop();
}

}  // namespace
}  // namespace wendro::daemon::reports
