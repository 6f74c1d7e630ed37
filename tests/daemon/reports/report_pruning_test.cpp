// Pruning on a store seeded with old rows: pinned reports stay, the rest go after 90 days or
// beyond their task's 100 newest, each with its folder and one change.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/general/reports.hpp"
#include "daemon/reports/requests.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;

// Seeds rows and folders straight into the database and the attachment directory, runs one pruning
// pass to its end, then compares the rows, folders and broadcast changes it left. Seeding past the
// store gives each report a chosen age and sends no change, so the receiver holds only what
// pruning sent. The subscription must come before the pass, or its messages would be missed.
TEST(ReportPruning, PinnedStayOldAndSurplusGoWithTheirFolders) {
  db::testing::TempDir dir;
  asio::thread_pool pool{1};
  auto db = db::testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  auto store = std::make_shared<ReportStore>(*db, dir.file("reports"), pool);
  const std::int64_t now = Timestamp::now().unix_ms();
  const std::int64_t day = 24LL * 3600 * 1000;
  const Uuid task = Uuid::v4();
  auto seed = [&](std::int64_t created_ms, bool pinned, std::optional<Uuid> of_task) {
    Report r;
    r.id = Uuid::v4();
    r.title = "r";
    r.task_id = of_task;
    r.created_at = r.updated_at = Timestamp::from_unix_ms(created_ms);
    r.pinned = pinned;
    EXPECT_TRUE(db::save_report(**db, report_row(r)));
    std::filesystem::create_directories(dir.file("reports") / r.id.to_string());
    // A real file inside the folder, so pruning has to remove a directory that is not empty.
    std::ofstream(dir.file("reports") / r.id.to_string() / Uuid::v4().to_string()) << "x";
    return r.id;
  };
  const Uuid old_pinned = seed(now - 200 * day, true, std::nullopt);
  // One millisecond past 90 days, while the next row is a full day inside the limit, so time
  // passing during the test cannot flip either result.
  const Uuid old = seed(now - 90 * day - 1, false, std::nullopt);
  const Uuid young = seed(now - 89 * day, false, std::nullopt);
  const Uuid oldest_of_task = seed(now - 10 * day, false, task);
  const Uuid pinned_of_task = seed(now - 20 * day, true, task);
  // These hundred are newer than `oldest_of_task`, which makes it number 101 although ten days is
  // far below the age limit. Distinct milliseconds give them a fixed order.
  for (int i = 0; i < 100; ++i) seed(now - day + i, false, task);

  auto changes = store->changes().subscribe();
  asio::io_context io;
  asio::co_spawn(io, prune_reports(store), asio::detached);
  io.run();

  auto exists = [&](const Uuid& id) {
    auto row = db::load_report(**db, id.to_string());
    return row && *row;
  };
  EXPECT_TRUE(exists(old_pinned));
  EXPECT_FALSE(exists(old));
  EXPECT_TRUE(exists(young));
  EXPECT_FALSE(exists(oldest_of_task)) << "the task's 101st newest unpinned report";
  EXPECT_TRUE(exists(pinned_of_task)) << "pinned reports do not count towards the 100";
  EXPECT_FALSE(std::filesystem::exists(dir.file("reports") / old.to_string()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("reports") / oldest_of_task.to_string()));
  EXPECT_TRUE(std::filesystem::exists(dir.file("reports") / young.to_string()));
  std::vector<Uuid> deleted;
  for (auto got = changes.try_recv(); got.kind == Broadcast<ReportChange>::Received::Kind::message; got = changes.try_recv())
    if (const auto* d = std::get_if<ReportChange::Deleted>(&got.message->v)) deleted.push_back(d->report_id);
  // Both lists are sorted because the order of deletions is not tested; a duplicate or extra
  // deletion would still show.
  std::sort(deleted.begin(), deleted.end());
  std::vector<Uuid> expected{old, oldest_of_task};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
  pool.join();
}

}  // namespace
}  // namespace wendro::daemon::reports
