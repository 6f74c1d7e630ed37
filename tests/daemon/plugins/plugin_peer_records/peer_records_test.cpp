// A peer's plugin record reaches this node's plugins table, where the reconcile reads it: the
// newer record wins, an older or identical one writes nothing, and only a changed row wakes
// the reconcile.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/plugins/peer_records.hpp"
#include "daemon/plugins/registry.hpp"

namespace wendro::daemon::plugins {
namespace {

namespace fs = std::filesystem;

// The id is fixed, so records built here compete for the same row. updated_s is an offset in
// seconds from a common base: record(20) is ten seconds newer than record(10). Two calls with
// equal arguments give equal records, which the repeat step relies on.
PluginRecord record(std::int64_t updated_s, bool enabled = true, bool removed = false) {
  PluginRecord r;
  r.id = "notes";
  r.source = PluginSource{PluginSource::Git{"https://example.invalid/notes.git"}};
  r.commit = "0123456789abcdef0123456789abcdef01234567";
  r.manifest.id = "notes";
  r.manifest.name = "Notes";
  r.manifest.version = "1.0.0";
  r.manifest_hash = "sha256:" + std::string(64, 'a');
  r.enabled = enabled;
  r.removed = removed;
  r.created_at = Timestamp(1'700'000'000, 0);
  r.updated_at = Timestamp(1'700'000'000 + updated_s, 0);
  return r;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory and an
// empty database. The registry and the sink share one database handle, which lets a row written by
// the sink be read back through the registry.
class PeerPluginRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable string that ends in
    // them.
    std::string tmpl = (fs::temp_directory_path() / "wendro-peer-plugins-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    auto db = db::open_database(dir_ / "store.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = *db;
    registry_ = std::make_shared<PluginRegistry>(Uuid::v4(), db_, nullptr, dir_);
    sink_ = std::make_shared<PeerPluginRecords>(db_);
    // Links the sink to the registry whose wakeup the tests listen on.
    sink_->attach(registry_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Takes the record; whether the reconcile was woken by it.
  bool take_and_see_wake(const PluginRecord& r) {
    boost::asio::io_context io;
    // The listener must exist before take() runs, or a wake sent during take() could be missed.
    auto listener = registry_->reconcile_wakeup().listen(io.get_executor());
    auto taken = sink_->take(r);
    EXPECT_TRUE(taken) << taken.error().to_string();
    std::optional<bool> woken;
    // The deadline is already now, so the wait reports a wake that has happened and otherwise ends
    // without blocking the test.
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { woken = co_await listener.wait(std::chrono::steady_clock::now()); },
        boost::asio::detached);
    // Runs the coroutine to its end before returning, so the locals it captured by reference are
    // still alive.
    io.run();
    return woken.value_or(false);
  }

  std::vector<PluginRecord> stored() {
    auto records = registry_->load_plugin_records();
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(records) << records.error().to_string();
    return records ? *records : std::vector<PluginRecord>{};
  }

  fs::path dir_;
  db::DatabaseHandle db_;
  std::shared_ptr<PluginRegistry> registry_;
  std::shared_ptr<PeerPluginRecords> sink_;
};

// The steps build on one another through the same row, so their order matters. The stamp 15 is
// newer than the first record but older than the stored 20, so it loses. A removal stays as a row
// marked removed with stamp 30, and that stamp is what keeps the save from 25 from bringing the
// plugin back.
TEST_F(PeerPluginRecordsTest, NewerRecordsReplaceTheRowAndWakeTheReconcile) {
  const struct {
    const char* name;
    PluginRecord incoming;
    bool wakes;
    std::int64_t stored_updated_s;  // the row's stamp afterwards
    bool stored_enabled;
    bool stored_removed;
  } steps[] = {
      {"saved on a peer", record(10), true, 10, true, false},
      {"the same record again", record(10), false, 10, true, false},
      {"disabled later", record(20, false), true, 20, false, false},
      {"an older copy arriving late", record(15, true), false, 20, false, false},
      {"removed later", record(30, false, true), true, 30, false, true},
      {"an older save after the removal", record(25, true), false, 30, false, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(take_and_see_wake(step.incoming), step.wakes);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].updated_at, Timestamp(1'700'000'000 + step.stored_updated_s, 0));
    EXPECT_EQ(rows[0].enabled, step.stored_enabled);
    EXPECT_EQ(rows[0].removed, step.stored_removed);
  }
}

TEST_F(PeerPluginRecordsTest, EqualStampWithOtherContentIsTaken) {
  // The cluster state keeps the later of two equal stamps; the row follows it.
  ASSERT_TRUE(take_and_see_wake(record(10)));
  // Only the commit differs, so the stamp alone can't decide that there is nothing to write: equal
  // stamps with equal content are skipped, as in the steps above, but these are not.
  PluginRecord other = record(10);
  other.commit = "fedcba9876543210fedcba9876543210fedcba98";
  EXPECT_TRUE(take_and_see_wake(other));
  EXPECT_EQ(stored().at(0).commit, other.commit);
}

TEST_F(PeerPluginRecordsTest, RowsTakenBeforeTheRegistryJoinsAreReadByItsFirstPass) {
  // This sink is never attached, so take() must store the row without a registry to wake. The
  // fixture's registry then finds it through the shared database.
  auto early = std::make_shared<PeerPluginRecords>(db_);
  ASSERT_TRUE(early->take(record(10)));
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::plugins
