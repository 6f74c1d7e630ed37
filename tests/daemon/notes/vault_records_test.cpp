// The records made of a vault entry: what clients see, what a peer receives, a new entry and
// storage settings taken from the cluster.

#include "daemon/notes/vault_records.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"

namespace wendro::config {
namespace {

// Checks the conversions between a vault entry and the records clients and peers exchange, without
// touching a disk or network. The tests start from configured(), change the fields that matter and
// compare the result. Two fixed node ids stand for this node and a peer, since the allow list
// decides both who keeps a vault and who is sent its storage keys.
const std::string kMe = "11111111-1111-4111-8111-111111111111";
const std::string kPeer = "22222222-2222-4222-8222-222222222222";

// region and secret_key are present but empty, so the tests can tell an empty text from an absent
// one. The prefix has outer slashes, which one record trims and another keeps.
VaultSection configured() {
  VaultSection v = new_vault_section("team", "Team notes");
  v.local_dir = "/srv/team-notes";
  v.enabled = true;
  v.bucket = "notes-bucket";
  v.prefix = "/team/notes/";
  v.region = "";
  v.access_key = "AKIA-EXAMPLE";
  v.secret_key = "";
  return v;
}

TEST(VaultRecords, WhoKeepsTheVault) {
  VaultSection v = configured();
  EXPECT_TRUE(allow_list_permits(v, kMe)) << "an empty list is every node";
  v.nodes = {kPeer};
  EXPECT_FALSE(allow_list_permits(v, kMe));
  EXPECT_TRUE(allow_list_permits(v, kPeer));
  EXPECT_FALSE(allow_list_permits(v, "22222222-2222-4222-8222-22222222222A")) << "byte for byte";
}

TEST(VaultRecords, WhatClientsSee) {
  const VaultSection v = configured();
  auto held = vault_summary_for(v, true);
  EXPECT_EQ(held.resolved_dir, "/srv/team-notes");
  EXPECT_TRUE(held.sync_enabled);
  auto elsewhere = vault_summary_for(v, false);
  // Passing false marks the vault as not kept here, which hides its folder and reports sync as off
  // although the entry enables it.
  EXPECT_FALSE(elsewhere.resolved_dir);
  EXPECT_FALSE(elsewhere.sync_enabled);

  auto settings = notes_settings_for_vault(v, false);
  EXPECT_EQ(settings.resolved_dir, "/srv/team-notes") << "shown also where the vault is not kept";
  EXPECT_TRUE(settings.sync_enabled);
  EXPECT_TRUE(settings.configured);
  EXPECT_EQ(settings.prefix, "team/notes");
  EXPECT_FALSE(settings.region) << "an empty text is absent";
  EXPECT_TRUE(settings.access_key_set);
  EXPECT_FALSE(settings.secret_key_set);
  EXPECT_EQ(rec::to_json(settings).find("AKIA"), std::string::npos) << "no credential in the client's record";

  VaultSection bare = v;
  // Trimming the slashes leaves nothing, so the prefix is reported as absent and not as an empty
  // text.
  bare.prefix = "///";
  bare.bucket = "";
  auto bare_settings = notes_settings_for_vault(bare, true);
  EXPECT_FALSE(bare_settings.prefix);
  EXPECT_FALSE(bare_settings.sync_enabled) << "an empty bucket is no bucket";
  EXPECT_FALSE(vault_summary_for(bare, true).sync_enabled);
}

TEST(VaultRecords, StorageKeysOnlyToPeersThatKeepTheVault) {
  struct Case {
    std::vector<std::string> nodes;
    std::string own;
    bool shared;
  };
  // Keys go out only when the list permits both this node and the peer. With {kPeer} this node is
  // not listed, with {kMe} the peer is not, and an empty own id matches no entry.
  const std::vector<Case> cases = {
      {{}, kMe, true},
      {{kMe, kPeer}, kMe, true},
      {{kPeer}, kMe, false},
      {{kMe}, kMe, false},
      {{kPeer}, "", false},
  };
  for (const auto& c : cases) {
    VaultSection v = configured();
    v.nodes = c.nodes;
    auto shared = shared_vault_config_for_peer(v, c.own, kPeer);
    // The allow list is sent in either case; only the storage part is withheld.
    EXPECT_EQ(shared.nodes, c.nodes);
    ASSERT_EQ(shared.s3.has_value(), c.shared) << c.nodes.size();
    if (c.shared) {
      EXPECT_EQ(shared.s3->secret_key, "") << "sent as stored";
      EXPECT_EQ(shared.s3->prefix, "/team/notes/");
      EXPECT_EQ(shared.s3->access_key, "AKIA-EXAMPLE");
    }
  }
}

TEST(VaultRecords, NewEntryAndSettingsFromTheCluster) {
  const VaultSection fresh = new_vault_section("work", "Work");
  EXPECT_EQ(fresh, (VaultSection{.id = "work", .name = "Work", .sync_interval_secs = 300}));

  // Intervals below 60 seconds are raised to 60: 0 and 30 both become 60, while 61 stays.
  for (auto [received, stored] : {std::pair<std::uint64_t, std::uint64_t>{0, 60}, {30, 60}, {60, 60}, {61, 61}}) {
    VaultSection v = configured();
    v.nodes = {kMe};
    v.user = "alice";
    apply_vault_s3_config(v, VaultS3Config{.enabled = false, .bucket = "other", .sync_interval_secs = received});
    EXPECT_EQ(v.sync_interval_secs, stored) << received;
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.bucket, "other");
    EXPECT_FALSE(v.access_key) << "a received absence clears the field";
    // The folder, the user and the allow list are this node's own settings and survive the
    // received storage settings.
    EXPECT_EQ(v.local_dir, "/srv/team-notes");
    EXPECT_EQ(v.user, "alice");
    EXPECT_EQ(v.nodes, std::vector<std::string>{kMe});
  }
}

}  // namespace
}  // namespace wendro::config
