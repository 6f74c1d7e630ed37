// The cluster state a node starts with holds its stored replicated records: a record saved while
// a peer was away reaches that peer by anti-entropy even when this node restarted in between.

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cluster/state/cluster_state.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon {
namespace {

namespace fs = std::filesystem;

// Fills in a whole record, because a row that lacks most of these fields is left out on loading,
// as the test's "broken" row shows. A removed record differs from a live one in its flag alone.
PluginRecord plugin(std::string id, bool removed) {
  PluginRecord r;
  r.id = id;
  r.source = PluginSource{PluginSource::Git{"https://example.invalid/" + id + ".git"}};
  r.commit = "0123456789abcdef0123456789abcdef01234567";
  r.manifest.id = id;
  r.manifest.name = id;
  r.manifest.version = "1.0.0";
  r.manifest_hash = "sha256:" + std::string(64, 'a');
  r.enabled = true;
  r.removed = removed;
  r.created_at = Timestamp(1'700'000'000, 0);
  r.updated_at = Timestamp(1'700'000'100, 0);
  return r;
}

TEST(ClusterSeed, StoredPluginRecordsAndRemovalsAreSeededAndADamagedRowIsLeftOut) {
  std::string tmpl = (fs::temp_directory_path() / "wendro-cluster-seed-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer, not a temporary
  // string.
  const fs::path dir = mkdtemp(tmpl.data());
  {
    auto db = db::open_database(dir / "store.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    for (const auto& record : {plugin("kept", false), plugin("gone", true)})
      ASSERT_TRUE(db::upsert_plugin(**db, rec::to_value(record)));
    // The insert itself must succeed, so that the damage is first met by load_own_records.
    ASSERT_TRUE(db::upsert_plugin(**db, *json::parse(R"({"id":"broken","updated_at":"2024-01-01T00:00:00Z"})")));

    auto own = load_own_records(**db);
    ASSERT_TRUE(own) << own.error().to_string();
    // Three rows went in and two come out: the damaged one does not fail the load, and the removal
    // still counts as a record.
    ASSERT_EQ(own->plugins.size(), 2u);

    cluster::ClusterState state(Uuid::v4());
    seed_own_records(state, {}, *own);
    const auto records = state.records();
    const auto& seeded = records.of(RecordClass::Plugins);
    ASSERT_EQ(seeded.size(), 2u);
    EXPECT_FALSE(seeded.at("kept").upsert.get<peer_message::PluginUpserted>()->record.removed);
    // A removal is held as an upsert whose record has the flag set, not as a missing key.
    EXPECT_TRUE(seeded.at("gone").upsert.get<peer_message::PluginUpserted>()->record.removed);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace wendro::daemon
