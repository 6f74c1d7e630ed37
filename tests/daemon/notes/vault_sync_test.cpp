// Merging the cluster's vault list: time stamps, protected vaults, scope and S3 settings.

#include <gtest/gtest.h>

#include "daemon/notes/vault_sync.hpp"

namespace wendro::config::test {
namespace {

// Merging a shared vault list into a node's config, checked on plain config values. Each test
// starts on node a_ with one vault, "team", which lists a_ and b_ and is stamped at time 10; c_
// plays the outsider. A test passes a list with its own time and the id of the node it comes from,
// then checks the returned flag and the config. The merge changes the config in place, so tests
// that compare two senders work on copies.
class VaultMerge : public ::testing::Test {
 protected:
  VaultMerge() {
    config_.cluster = ClusterSection{};
    config_.cluster->node_id = a_;
    VaultSection v;
    v.id = "team";
    v.name = "Team";
    v.nodes = {a_.to_string(), b_.to_string()};
    v.bucket = "bkt";
    config_.vaults = {v};
    config_.vaults_updated_at = 10;
  }
  // Id and nodes equal the fixture's vault and there are no S3 settings, so a merge can only show
  // in the name and the time.
  SharedVaults renamed(std::int64_t at, std::string name = "Renamed") const {
    return {{{"team", std::move(name), {a_.to_string(), b_.to_string()}, std::nullopt}}, at};
  }
  Uuid a_ = Uuid::v4(), b_ = Uuid::v4(), c_ = Uuid::v4();
  DaemonConfig config_;
};

TEST_F(VaultMerge, OlderListChangesNothing) {
  EXPECT_FALSE(apply_shared_vaults(config_, renamed(9), b_.to_string()));
  EXPECT_EQ(config_.vaults[0].name, "Team");
}

TEST_F(VaultMerge, ProtectedVaultResistsOutsiders) {
  DaemonConfig from_c = config_;
  // The rename from c_ is ignored, yet the call returns true: 11 is newer than 10, so the stamp
  // moves on even when no vault changes.
  EXPECT_TRUE(apply_shared_vaults(from_c, renamed(11), c_.to_string()));
  EXPECT_EQ(from_c.vaults[0].name, "Team");
  EXPECT_EQ(from_c.vaults_updated_at, 11);

  DaemonConfig from_b = config_;
  EXPECT_TRUE(apply_shared_vaults(from_b, renamed(11), b_.to_string()));
  EXPECT_EQ(from_b.vaults[0].name, "Renamed");

  // A newer list that lacks a vault asks for its removal. Sent by c_ it leaves "team" in place,
  // sent by b_ it takes it away.
  SharedVaults empty{{}, 12};
  DaemonConfig removal_c = config_, removal_b = config_;
  apply_shared_vaults(removal_c, empty, c_.to_string());
  EXPECT_EQ(removal_c.vaults.size(), 1u);
  apply_shared_vaults(removal_b, empty, b_.to_string());
  EXPECT_TRUE(removal_b.vaults.empty());
}

TEST_F(VaultMerge, SameTimeOnlyFillsMissingS3) {
  // The time equals the config's 10. The other name and the extra vault "added" are there to show
  // what a tie must not bring in.
  SharedVaults same{{{"team", "Other", {}, VaultS3Config{true, "new-bucket", {}, {}, {}, {}, {}, 30}},
                     {"added", "Added", {}, std::nullopt}},
                    10};
  EXPECT_FALSE(apply_shared_vaults(config_, same, b_.to_string())) << "the local vault has its own bucket";
  config_.vaults[0].bucket.reset();
  EXPECT_TRUE(apply_shared_vaults(config_, same, b_.to_string()));
  ASSERT_EQ(config_.vaults.size(), 1u);
  EXPECT_EQ(config_.vaults[0].name, "Team");
  EXPECT_EQ(config_.vaults[0].bucket, "new-bucket");
  // The list gave 30 seconds, but the interval is stored as 60.
  EXPECT_EQ(config_.vaults[0].sync_interval_secs, 60u);
}

TEST_F(VaultMerge, OutOfScopeVaultsAreStoredWithoutS3) {
  config_.default_session_user = "alice";
  // Only c_ is in the new vault's nodes while this node is a_, so its bucket and keys must be
  // dropped on arrival.
  SharedVaults list{{{"elsewhere", "E", {c_.to_string()}, VaultS3Config{true, "b", {}, {}, {}, "ak", "sk", 300}}}, 20};
  ASSERT_TRUE(apply_shared_vaults(config_, list, b_.to_string()));
  const VaultSection* v = find_vault(config_, "elsewhere");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->bucket || v->access_key || v->secret_key);
  EXPECT_FALSE(v->enabled);
  EXPECT_EQ(v->user, "alice");
  EXPECT_FALSE(vault_kept_on_this_node(config_, *v));
  EXPECT_FALSE(find_vault(config_, "team")) << "a node of its list may remove it";
}

TEST(VaultScope, StripAndNoNodeId) {
  // With no cluster section there is no node id to look up: a vault without nodes still counts as
  // kept here, one that names nodes does not.
  DaemonConfig c;
  VaultSection everywhere, restricted;
  everywhere.id = "all";
  everywhere.bucket = "b";
  restricted.id = "some";
  restricted.nodes = {Uuid::v4().to_string()};
  restricted.secret_key = "sk";
  c.vaults = {everywhere, restricted};
  EXPECT_TRUE(vault_kept_on_this_node(c, everywhere));
  EXPECT_FALSE(vault_kept_on_this_node(c, restricted));
  EXPECT_TRUE(strip_out_of_scope_vault_s3(c));
  EXPECT_EQ(c.vaults[0].bucket, "b");
  EXPECT_FALSE(c.vaults[1].secret_key);
  // The first call already removed the key, so the second has nothing to strip and returns false.
  EXPECT_FALSE(strip_out_of_scope_vault_s3(c));
}

}  // namespace
}  // namespace wendro::config::test
