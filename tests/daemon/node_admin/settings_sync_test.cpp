// The cluster-wide settings between nodes: what a stored change sends to the peers, and a
// peer's copy taken in only when newer, saved, and told to the clients and the flag state.

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/config/cluster/preferences.hpp"
#include "daemon/config/file/load.hpp"
#include "daemon/node_admin/shared_settings/members_policy.hpp"
#include "daemon/node_admin/shared_settings/sync.hpp"
#include "daemon/node_admin/shared_settings/shared_settings.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/auth.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::node_admin {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace pm = peer_message;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

// Records what the services pass on: `applied` for the flag state, `published` for the clients and
// `sent` for the peers. The callbacks hold `this`, so a fixture must not be copied or moved once
// it is built.
struct Fixture {
  platform::testing::TempDir dir;
  NodeAdminServices s;
  std::vector<config::ClusterFeatureConfig> applied;
  std::vector<config::ClusterPreferences> published;
  std::vector<PeerMessage> sent;
  explicit Fixture(config::DaemonConfig initial = {}) {
    s.config = std::make_shared<config::SharedConfig>(std::move(initial));
    // Only the path is set and no file is written, so the file's existence later proves that a
    // save took place.
    s.config_path = dir / "config.toml";
    s.preferences = std::make_shared<config::SharedClusterPreferences>();
    s.preferences_dir = dir.path();
    s.apply_cluster_features = [this](const config::ClusterFeatureConfig& c) { applied.push_back(c); };
    s.publish_preferences = [this](const config::ClusterPreferences& p) { published.push_back(p); };
    // The lambda is itself a coroutine and reaches `sent` through its captured `this`. That stays
    // valid because the lambda lives in `s` for as long as the fixture does.
    s.broadcast_to_peers = [this](PeerMessage m) -> asio::awaitable<void> {
      sent.push_back(std::move(m));
      co_return;
    };
  }
  // Returns only when the copy has been dealt with, so tests can look at the results directly
  // afterwards.
  void receive(PeerMessage m) { run(receive_settings_sync(s, std::move(m))); }
  // Puts a plain file where the new paths expect a folder, so nothing can be created below it.
  // Unlike removed permissions, this also stops a privileged user.
  void break_saves() {
    std::ofstream(dir / "blocked") << "";
    s.config_path = dir / "blocked" / "config.toml";
    s.preferences_dir = dir / "blocked";
  }
};

// Early access is on by default here and off in the stored settings, so a copy that was taken in
// can be told from the old one by more than its stamp.
PeerMessage features_copy(std::int64_t stamp, bool early = true) {
  return PeerMessage::make(pm::SyncClusterFeatureConfig{ClusterFeatureConfig{early, {{"team.members", true}}, stamp}});
}

// The values are wrapped as JSON strings, the form in which they are read back after the copy is
// stored.
PeerMessage preferences_copy(std::int64_t stamp, std::map<std::string, std::string> values) {
  ClusterPreferences p{.values = {}, .updated_at = stamp};
  for (auto& [k, v] : values) p.values[k] = rec::AnyJson{json::Value(v)};
  return PeerMessage::make(pm::SyncClusterPreferences{p});
}

ClusterMember member(std::string id, std::string name) {
  return {.account_id = std::move(id), .display_name = std::move(name), .role = MemberRole::Member,
          .default_os_user = std::nullopt, .os_users = {}, .claude_account = std::nullopt};
}

TEST(SettingsSync, FeatureSettingsGoInOnlyWhenNewer) {
  // A missing section behaves like one stamped 0: a copy stamped 1 goes in, while 0 and -3 do not.
  // With 5 stored, an equal stamp is stale and only 6 is taken.
  struct Case {
    std::optional<std::int64_t> stored;  // none: no section
    std::int64_t incoming;
    bool taken;
  } cases[] = {{std::nullopt, 1, true}, {std::nullopt, 0, false}, {std::nullopt, -3, false},
               {5, 5, false},           {5, 4, false},            {5, 6, true}};
  for (const auto& c : cases) {
    config::DaemonConfig initial;
    if (c.stored) initial.cluster_features = config::ClusterFeatureConfig{.early_access = false, .overrides = {}, .updated_at = *c.stored};
    Fixture f(initial);
    f.receive(features_copy(c.incoming));
    const auto now = f.s.config->snapshot();
    // -100 stands for no section. None of the cases uses it as a stamp, so a section that was
    // wrongly created cannot be mistaken for a missing one.
    const std::int64_t held = now->cluster_features ? now->cluster_features->updated_at : -100;
    EXPECT_EQ(held, c.taken ? c.incoming : c.stored.value_or(-100)) << c.incoming;
    EXPECT_EQ(f.applied.size(), c.taken ? 1u : 0u) << c.incoming;
    // Only a taken copy is saved, as the peer's change.
    EXPECT_EQ(fs::exists(f.s.config_path), c.taken) << c.incoming;
    if (c.taken) {
      // Read back from disk, so the saved file is checked separately from the settings held in
      // memory.
      auto saved = config::load_config(f.s.config_path, false);
      ASSERT_TRUE(saved) << saved.error().to_string();
      ASSERT_TRUE(saved->config.cluster_features);
      EXPECT_EQ(saved->config.cluster_features->updated_at, c.incoming);
      EXPECT_TRUE(saved->config.cluster_features->overrides.at("team.members"));
    }
  }
}

TEST(SettingsSync, APeerCopyThatCannotBeSavedLeavesTheHeldOne) {
  config::DaemonConfig initial;
  // Both settings start at stamp 3 and the copies carry 9, so they would be taken if saving
  // worked. The failed save is the only reason for them to be left out.
  initial.cluster_features = config::ClusterFeatureConfig{.early_access = false, .overrides = {}, .updated_at = 3};
  initial.cluster_members = config::ClusterMembersConfig{.members = {}, .updated_at = 3};
  Fixture f(initial);
  f.break_saves();
  f.receive(features_copy(9));
  ClusterMembersConfig policy{.members = {member("a", "A")}, .updated_at = 9};
  f.receive(PeerMessage::make(pm::SyncClusterMembers{policy}));
  const auto now = f.s.config->snapshot();
  EXPECT_EQ(now->cluster_features->updated_at, 3);
  EXPECT_FALSE(now->cluster_features->early_access);
  EXPECT_EQ(now->cluster_members->updated_at, 3);
  EXPECT_TRUE(now->cluster_members->members.empty());
  // The flag state is not told either; otherwise it would run on settings that the configuration
  // does not hold.
  EXPECT_TRUE(f.applied.empty());
}

TEST(SettingsSync, MembersPolicyFromAPeerAsItCame) {
  Fixture f;
  // No policy here: any copy goes in, whatever its stamp, and its order is kept.
  ClusterMembersConfig policy{.members = {member("z", "Zed"), member("a", "Ann")}, .updated_at = 0};
  f.receive(PeerMessage::make(pm::SyncClusterMembers{policy}));
  // The list is expected in the order it came, "z" before "a", not sorted by account.
  auto now = f.s.config->snapshot();
  ASSERT_TRUE(now->cluster_members);
  ASSERT_EQ(now->cluster_members->members.size(), 2u);
  EXPECT_EQ(now->cluster_members->members[0].account_id, "z");

  // An equal stamp is stale; a newer one replaces.
  policy = {.members = {member("b", "Bo")}, .updated_at = 0};
  f.receive(PeerMessage::make(pm::SyncClusterMembers{policy}));
  // The stale copy holds one member, so a count of two shows that the first policy is still in
  // place.
  EXPECT_EQ(f.s.config->snapshot()->cluster_members->members.size(), 2u);
  policy.updated_at = 7;
  f.receive(PeerMessage::make(pm::SyncClusterMembers{policy}));
  now = f.s.config->snapshot();
  ASSERT_EQ(now->cluster_members->members.size(), 1u);
  EXPECT_EQ(now->cluster_members->members[0].account_id, "b");
  auto saved = config::load_config(f.s.config_path, false);
  ASSERT_TRUE(saved && saved->config.cluster_members);
  // The file has to hold the newest accepted stamp, so it was written again for the second copy
  // that was taken.
  EXPECT_EQ(saved->config.cluster_members->updated_at, 7);
}

TEST(SettingsSync, PreferenceStampRules) {
  struct Case {
    // An incoming stamp of 0 is taken whatever is held, even over 10 or another 0. Any other stamp
    // has to be greater than the held one.
    std::int64_t held, incoming;
    bool taken;
  } cases[] = {{10, 0, true}, {10, 10, false}, {10, 9, false}, {10, 11, true}, {0, 0, true}};
  for (const auto& c : cases) {
    config::ClusterPreferences held{.values = json::Value(json::Object{}), .updated_at = c.held};
    config::ClusterPreferences incoming{.values = json::Value(json::Object{}), .updated_at = c.incoming};
    // The held preferences are changed in place, so both the returned flag and the stamp left
    // behind are checked.
    EXPECT_EQ(take_synced_preferences(held, incoming), c.taken) << c.held << " " << c.incoming;
    EXPECT_EQ(held.updated_at, c.taken ? c.incoming : c.held);
  }
}

TEST(SettingsSync, PreferencesFromAPeerAreRenamedStoredAndPublished) {
  Fixture f;
  // With 20 held, the copy stamped 21 counts as newer, and a second one with the same stamp is
  // stale.
  f.s.preferences->preferences.updated_at = 20;
  // The renamed entry wins over the one the copy carried under the current name.
  f.receive(preferences_copy(21, {{"zaph-theme", "dark"}, {"wendro-theme", "light"}, {"wendro-font", "mono"}}));
  const auto& held = f.s.preferences->preferences;
  EXPECT_EQ(held.updated_at, 21);
  // `zaph-theme` becomes `wendro-theme` and its "dark" replaces the "light" sent under that name;
  // the old key is gone and the font passes through unchanged.
  EXPECT_EQ(json::to_compact(held.values), R"({"wendro-font":"mono","wendro-theme":"dark"})");
  auto loaded = config::load_cluster_preferences(f.dir.path());
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->updated_at, 21);
  ASSERT_EQ(f.published.size(), 1u);

  // Stale: nothing stored, nothing published.
  f.receive(preferences_copy(21, {{"wendro-theme", "blue"}}));
  EXPECT_EQ(json::to_compact(f.s.preferences->preferences.values), R"({"wendro-font":"mono","wendro-theme":"dark"})");
  EXPECT_EQ(f.published.size(), 1u);

  // A file that cannot be written keeps the copy in force, and the clients still hear of it.
  f.break_saves();
  // Preferences differ here from the feature settings and the members policy, which keep the held
  // version when the save fails.
  f.receive(preferences_copy(30, {{"wendro-theme", "blue"}}));
  EXPECT_EQ(f.s.preferences->preferences.updated_at, 30);
  EXPECT_EQ(f.published.size(), 2u);
}

TEST(SettingsSync, StoredChangesAreSentToThePeersAndRefusalsAreNot) {
  Fixture f;
  // The third argument is the time of the change and becomes the stamp that the peers compare, as
  // the 1000 below shows.
  auto saved = save_member(f.s, member("a", "Ann"), 1000);
  auto copy = peer_copy_of(saved);
  ASSERT_TRUE(copy);
  const auto* members = copy->get<pm::SyncClusterMembers>();
  ASSERT_TRUE(members);
  EXPECT_EQ(members->config.updated_at, 1000);
  ASSERT_EQ(members->config.members.size(), 1u);

  // A blank id and an empty name are refused, so there is no stored change and nothing to send.
  EXPECT_FALSE(peer_copy_of(save_member(f.s, member(" ", ""), 1001)));

  client_message::SetClusterPreferences set;
  set.preferences.values["wendro-x"] = rec::AnyJson{json::Value("1")};
  // The same helper finds the copy in replies about preferences, and the kind of message follows
  // the kind of setting that changed.
  auto prefs = peer_copy_of(set_cluster_preferences(f.s, set, 2000));
  ASSERT_TRUE(prefs && prefs->get<pm::SyncClusterPreferences>());
  EXPECT_EQ(prefs->get<pm::SyncClusterPreferences>()->preferences.updated_at, 2000);

  run(tell_peers(f.s, std::move(copy)));
  run(tell_peers(f.s, std::nullopt));
  // Two calls, one message: without a copy `tell_peers` sends nothing, so callers can pass on the
  // result of a refused change unchecked.
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(f.sent[0].get<pm::SyncClusterMembers>());
}

}  // namespace
}  // namespace wendro::daemon::node_admin
