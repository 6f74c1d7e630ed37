// The node's shared settings: the members policy, the cluster feature flag settings, the shared
// preferences and the node's controllers, each stored with its stamp and kept as it was when a
// change is refused or cannot be saved.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/config/cluster/preferences.hpp"
#include "daemon/config/file/load.hpp"
#include "daemon/node_admin/shared_settings/members_policy.hpp"
#include "daemon/node_admin/controllers.hpp"
#include "daemon/node_admin/shared_settings/shared_settings.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "util/json/parser.hpp"
#include "protocol/feature/feature_spec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::node_admin {
namespace {

namespace fs = std::filesystem;

// Runs the handlers for members, feature flags, preferences and controllers by direct calls and
// checks both their replies and the state they leave behind. Each Fixture gives them a config in
// memory, files in a temporary folder and two callbacks that record what they are handed. The time
// is passed in as a small number, so the expected stamps are exact. Helpers such as members_of and
// error_of unwrap a reply into a value or a text to compare. Several tests make a good change
// first, then call break_saves, and then check that the last good state is still held.
struct Fixture {
  platform::testing::TempDir dir;
  NodeAdminServices s;
  std::vector<config::ClusterFeatureConfig> applied;
  std::vector<config::ClusterPreferences> published;
  explicit Fixture(config::DaemonConfig initial = {}) {
    s.config = std::make_shared<config::SharedConfig>(std::move(initial));
    s.config_path = dir / "config.toml";
    s.preferences = std::make_shared<config::SharedClusterPreferences>();
    s.preferences_dir = dir.path();
    // Both callbacks hold the address of this Fixture and write into its own lists, so a Fixture
    // has to stay where it was built; a copy or a move would carry callbacks that still write to
    // the old object.
    s.apply_cluster_features = [this](const config::ClusterFeatureConfig& c) { applied.push_back(c); };
    s.publish_preferences = [this](const config::ClusterPreferences& p) { published.push_back(p); };
  }
  // Takes a new snapshot on each call, so a check placed after a change looks at the config of
  // that moment and not at an earlier one.
  config::ConfigSnapshot now() const { return s.config->snapshot(); }
  // Saving fails from here on: the files' folder is a regular file.
  void break_saves() {
    // Opening the stream creates the file, and no folder or file can be made beneath a regular
    // file, whatever rights the test runs with. Only the two paths change here; the settings in
    // memory stay, which lets the tests compare them after a failed save.
    std::ofstream(dir / "blocked") << "";
    s.config_path = dir / "blocked" / "config.toml";
    s.preferences_dir = dir / "blocked";
  }
};

// Never fails by itself: a wrong reply comes back as text in angle brackets, which then shows up
// in the caller's failed comparison. An empty list, the answer to a successful feature flag save,
// gives "<0 replies>".
std::string error_of(const std::vector<ServerMessage>& replies) {
  if (replies.size() != 1) return "<" + std::to_string(replies.size()) + " replies>";
  const auto* e = replies[0].get<server_message::Error>();
  return e ? e->message : "<not an error: " + to_json(replies[0]) + ">";
}

// Also serves as the check that a setup step worked, which is why tests call it and drop the
// result. With no reply at(0) throws and ends the test; with a reply of another type the failure
// is recorded and an empty policy returned.
ClusterMembersConfig members_of(const std::vector<ServerMessage>& replies) {
  EXPECT_EQ(replies.size(), 1u);
  const auto* m = replies.at(0).get<server_message::Members>();
  EXPECT_TRUE(m) << to_json(replies.at(0));
  return m ? m->config : ClusterMembersConfig{};
}

// Builds the member in its wire form, as a client would send it, with nothing trimmed. The map
// goes from a node to the OS users the member has there.
ClusterMember person(std::string id, std::string name, std::map<std::string, std::vector<std::string>> users = {},
                     std::optional<std::string> default_user = std::nullopt) {
  return {.account_id = std::move(id), .display_name = std::move(name), .role = MemberRole::Member,
          .default_os_user = std::move(default_user), .os_users = std::move(users), .claude_account = std::nullopt};
}

// Keeps the order of the policy, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(const ClusterMembersConfig& c) {
  std::vector<std::string> out;
  for (const auto& m : c.members) out.push_back(m.account_id);
  return out;
}

TEST(MembersPolicy, NormalisationRefusesOrCleans) {
  struct Case {
    const char* what;
    ClusterMember in;
    std::string error;  // empty: accepted
  };
  // The default user is checked against the lists as they are after cleaning. In the third case
  // bob stands in the raw input, but under a blank node key that is dropped, and the list of n
  // holds only a blank, so nothing is left to match. In the fourth, " alice" and " alice " are
  // both trimmed and agree.
  const Case cases[] = {
      {"blank account id", person("  \t", "x"), "a team member needs the account id"},
      {"default outside the lists", person("a", "A", {{"n", {"alice"}}}, "bob"),
       "the default OS user bob is not one of the member's OS users"},
      {"default only in a dropped list", person("a", "A", {{" ", {"bob"}}, {"n", {" "}}}, " bob "),
       "the default OS user bob is not one of the member's OS users"},
      {"default in a list", person("a", "A", {{"n", {" alice "}}}, " alice"), ""},
  };
  for (const auto& c : cases) {
    auto out = normalize_cluster_member(member_from_wire(c.in));
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.what;
    } else {
      // Has to stop the test, since the next line reads the error, which exists only when the
      // member was refused.
      ASSERT_FALSE(out) << c.what;
      EXPECT_NE(out.error().chain().front().find(c.error), std::string::npos) << c.what << ": " << out.error().chain().front();
    }
  }
  // Blank parts are dropped without an error: the empty name falls back to the trimmed account id,
  // the empty user leaves the list of n, node m disappears because its only user is blank, and the
  // blank default becomes no default.
  auto cleaned = normalize_cluster_member(member_from_wire(person("  acc-1 ", "", {{"n", {" alice ", ""}}, {"m", {" "}}}, " ")));
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->account_id, "acc-1");
  EXPECT_EQ(cleaned->display_name, "acc-1");
  EXPECT_EQ(cleaned->os_users, (std::map<std::string, std::vector<std::string>>{{"n", {"alice"}}}));
  EXPECT_FALSE(cleaned->default_os_user);
}

TEST(MembersPolicy, SavesReplaceSortAndStampPastTheLast) {
  Fixture f;
  // A node without a policy answers with an empty one at stamp 0, not with an error.
  EXPECT_EQ(members_of(list_members(f.s, nullptr)).updated_at, 0);
  members_of(save_member(f.s, person("d", "dora"), 1000));
  members_of(save_member(f.s, person("c", "Carl"), 1000));
  auto after = members_of(save_member(f.s, person("b", "bea"), 1000));
  // Entries are sorted by display name without regard to case: bea, Carl, dora. A plain byte order
  // would put Carl first. They were saved in the opposite order, so insertion order cannot pass.
  EXPECT_EQ(ids(after), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(after.updated_at, 1002);  // three saves in one millisecond
  // The id d exists already, so its entry is replaced and the count stays at three. Its new name
  // Abe moves it to the front. The given time 5000 is past 1003, the least stamp allowed, and is
  // used as it is.
  after = members_of(save_member(f.s, person("d", "Abe"), 5000));
  EXPECT_EQ(ids(after), (std::vector<std::string>{"d", "b", "c"}));
  EXPECT_EQ(after.updated_at, 5000);

  // Removing an id that nobody holds leaves the list alone and is not an error, yet it counts as a
  // change: the stamp is the larger of 10 and 5000 + 1.
  after = members_of(remove_member(f.s, " nobody ", 10));
  EXPECT_EQ(ids(after).size(), 3u);
  EXPECT_EQ(after.updated_at, 5001);  // a clock gone back still moves the stamp on
  // The id is trimmed before the lookup, so " c " removes c.
  after = members_of(remove_member(f.s, " c ", 6000));
  EXPECT_EQ(ids(after), (std::vector<std::string>{"d", "b"}));

  // Survives in config.toml.
  auto loaded = config::load_config(f.s.config_path, false);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->config.cluster_members);
  // Two members, not three, shows that the removal was written to the file as well as the saves.
  EXPECT_EQ(loaded->config.cluster_members->members.size(), 2u);
}

TEST(MembersPolicy, ARefusedOrUnsavedChangeKeepsThePolicy) {
  Fixture f;
  members_of(save_member(f.s, person("a", "A"), 100));
  // Tried while saving still works, so the refusal can only come from the check of the member.
  EXPECT_NE(error_of(save_member(f.s, person(" ", "x"), 200)).find("account id"), std::string::npos);
  f.break_saves();
  EXPECT_TRUE(error_of(save_member(f.s, person("b", "B"), 300)).starts_with("failed to save the members policy: "));
  EXPECT_TRUE(error_of(remove_member(f.s, "a", 300)).starts_with("failed to save the members policy: "));
  ASSERT_TRUE(f.now()->cluster_members);
  // One member covers both failures: b was not added and a was not removed. The stamp of 100 shows
  // that neither the refused change at 200 nor the unsaved ones at 300 moved it.
  EXPECT_EQ(f.now()->cluster_members->members.size(), 1u);
  EXPECT_EQ(f.now()->cluster_members->updated_at, 100);
}

TEST(MembersPolicy, AMemberSeesOnlyTheirOwnEntry) {
  Fixture f;
  members_of(save_member(f.s, person("a", "A"), 100));
  members_of(save_member(f.s, person("b", "B"), 100));
  ConnectionIdentity admin{AdminIdentity{}};
  ConnectionIdentity member_b{MemberIdentity{.account_id = "b"}};
  ConnectionIdentity member_z{MemberIdentity{.account_id = "z"}};
  // Account ids are compared exactly. "B" is also the display name of member b, so this shows too
  // that a name does not open an entry.
  ConnectionIdentity member_upper{MemberIdentity{.account_id = "B"}};
  EXPECT_EQ(ids(members_of(list_members(f.s, &admin))).size(), 2u);
  EXPECT_EQ(ids(members_of(list_members(f.s, &member_b))), std::vector<std::string>{"b"});
  EXPECT_TRUE(ids(members_of(list_members(f.s, &member_z))).empty());
  EXPECT_TRUE(ids(members_of(list_members(f.s, &member_upper))).empty());
  // The stamp is that of the whole policy, 100 for the first save and 101 for the second, even
  // when the member's own view is empty.
  EXPECT_EQ(members_of(list_members(f.s, &member_z)).updated_at, 101);
}

TEST(MembersPolicy, APeerCopyWinsOnlyWithANewerStamp) {
  platform::testing::TempDir dir;
  config::DaemonConfig c;
  c.cluster_members = config::ClusterMembersConfig{.members = {{.account_id = "a", .display_name = "A"}}, .updated_at = 50};
  // Unsorted entries are taken as they come.
  config::ClusterMembersConfig incoming{
      .members = {{.account_id = "z", .display_name = "Z"}, {.account_id = "b", .display_name = "B"}}, .updated_at = 50};
  // Equal stamps, 50 and 50, keep the local copy; the incoming one has to be strictly newer.
  EXPECT_FALSE(apply_synced_members_policy(c, incoming, dir / "config.toml"));
  EXPECT_EQ(c.cluster_members->members.size(), 1u);
  incoming.updated_at = 51;
  EXPECT_TRUE(apply_synced_members_policy(c, incoming, dir / "config.toml"));
  // With z still ahead of b, the peer's order was kept, unlike a local save, which sorts.
  EXPECT_EQ(c.cluster_members->members.at(0).account_id, "z");
  incoming.updated_at = 52;
  std::ofstream(dir / "blocked") << "";
  // False also stands for a copy that could not be saved. The config passed in then keeps stamp
  // 51, so the same copy at 52 still counts as newer if it comes again.
  EXPECT_FALSE(apply_synced_members_policy(c, incoming, dir / "blocked" / "config.toml"));
  EXPECT_EQ(c.cluster_members->updated_at, 51);
}

TEST(ClusterFeatures, UnknownFlagsAreNamedAndKnownOnesStoredWithoutAReply) {
  Fixture f;
  // Taken from the catalog so that the test does not depend on one flag's name; the catalog must
  // hold at least one entry.
  const std::string known = std::string(feature_catalog().front().id);
  // One unknown flag refuses the whole request, the known flag and early access included. The
  // message names just the unknown ones, in sorted order.
  EXPECT_EQ(error_of(save_cluster_features(f.s, {.early_access = true, .overrides = {{"zz-b", true}, {"aa-a", false}, {known, true}}}, 10)),
            "unknown feature flag: aa-a, zz-b");
  EXPECT_FALSE(f.now()->cluster_features);

  // Success is an empty reply list. Both saves are given time 10, so the second is stamped 11.
  EXPECT_TRUE(save_cluster_features(f.s, {.early_access = true, .overrides = {{known, true}}}, 10).empty());
  EXPECT_TRUE(save_cluster_features(f.s, {.early_access = false, .overrides = {}}, 10).empty());
  ASSERT_TRUE(f.now()->cluster_features);
  EXPECT_EQ(f.now()->cluster_features->updated_at, 11);
  // Two calls for two good saves: the refused request did not reach the callback. The test has to
  // stop on a mismatch, because the next check reads the first element.
  ASSERT_EQ(f.applied.size(), 2u);
  EXPECT_TRUE(f.applied[0].early_access);

  f.break_saves();
  EXPECT_TRUE(error_of(save_cluster_features(f.s, {.early_access = true, .overrides = {}}, 20))
                  .starts_with("failed to save feature flag settings: "));
  EXPECT_FALSE(f.now()->cluster_features->early_access);
  // The callback must run only once the settings are saved; otherwise the node would act on flags
  // that its file does not hold.
  EXPECT_EQ(f.applied.size(), 2u);
}

// Wraps a text as a JSON string, the one kind of value a preference change accepts.
rec::AnyJson text_value(std::string s) { return rec::AnyJson{json::Value(std::move(s))}; }

TEST(ClusterPreferences, PatchRules) {
  // The stamp 7 is there to be found again: patch_preference_values works out the new values and
  // leaves stamping to its caller.
  const config::ClusterPreferences held{.values = *json::parse(R"({"wendro-a":"1"})"), .updated_at = 7};
  struct Case {
    const char* what;
    std::map<std::string, rec::AnyJson> set;
    std::vector<std::string> unset;
    std::string error;  // empty: accepted
  };
  // Each key or value limit is tried at its edge. The long name is 7 + 194 = 201 characters and is
  // refused; a value of 524288 bytes passes and one of 524289 does not. The no-break space is two
  // bytes in UTF-8, and its literal is split before b because a hex escape would otherwise take
  // the b as another digit. Unsetting a key that is not held is accepted, while a change that
  // names no key at all is refused.
  const Case cases[] = {
      {"nothing", {}, {}, "nothing to change: name a setting to set or unset"},
      {"both", {{"wendro-a", text_value("2")}}, {"wendro-a"}, "wendro-a is both set and unset in one change"},
      {"number", {{"wendro-n", rec::AnyJson{json::Value(std::int64_t{3})}}}, {}, "wendro-n: a setting value must be a string (JSON settings are JSON text)"},
      {"object", {{"wendro-o", rec::AnyJson{json::Value(json::Object{})}}}, {}, "wendro-o: a setting value must be a string (JSON settings are JSON text)"},
      {"prefix alone", {{"wendro-", text_value("x")}}, {}, R"("wendro-" is not a setting: setting keys start with wendro-)"},
      {"other prefix", {}, {"zaph-x"}, R"("zaph-x" is not a setting: setting keys start with wendro-)"},
      {"space", {{"wendro-a b", text_value("x")}}, {}, R"("wendro-a b" is not a valid setting key)"},
      {"tab", {{"wendro-a\tb", text_value("x")}}, {}, R"("wendro-a\tb" is not a valid setting key)"},
      {"no-break space", {{"wendro-a\xc2\xa0" "b", text_value("x")}}, {}, "is not a valid setting key"},
      {"too long name", {{"wendro-" + std::string(194, 'n'), text_value("x")}}, {}, "is not a valid setting key"},
      {"value at the limit", {{"wendro-big", text_value(std::string(kMaxPreferenceValueBytes, 'v'))}}, {}, ""},
      {"value past the limit", {{"wendro-big", text_value(std::string(kMaxPreferenceValueBytes + 1, 'v'))}}, {},
       "wendro-big: value is 524289 bytes, the limit is 524288"},
      {"unset absent", {}, {"wendro-absent"}, ""},
  };
  for (const auto& c : cases) {
    auto out = patch_preference_values(held, c.set, c.unset);
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.what << ": " << (out ? "" : out.error().chain().front());
      // The expectation above does not stop the test, so the result is read only when there is
      // one.
      if (out) {
        EXPECT_EQ(out->updated_at, 7) << c.what;
      }
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_NE(out.error().chain().front().find(c.error), std::string::npos) << c.what << ": " << out.error().chain().front();
    }
  }
  // Eight values near the limit make the whole map too large.
  config::ClusterPreferences full;
  std::map<std::string, rec::AnyJson> many;
  // Each value alone is just within its limit, so only the check of the total can refuse them: 8 ×
  // 524288 = 4194304 bytes before the keys are counted.
  for (int i = 0; i < 8; ++i) many["wendro-k" + std::to_string(i)] = text_value(std::string(kMaxPreferenceValueBytes, 'v'));
  auto too_big = patch_preference_values(full, many, {});
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().chain().front().starts_with("settings would take ")) << too_big.error().chain().front();
}

// Returns the wire type, whose values are a map of JSON values; config::ClusterPreferences, which
// is stored and published, is a different type.
ClusterPreferences prefs_of(const std::vector<ServerMessage>& replies) {
  EXPECT_EQ(replies.size(), 1u);
  const auto* p = replies.at(0).get<server_message::ClusterPreferences>();
  EXPECT_TRUE(p) << to_json(replies.at(0));
  return p ? p->preferences : ClusterPreferences{};
}

TEST(ClusterPreferences, WritersStampSaveAndPublish) {
  Fixture f;
  EXPECT_TRUE(prefs_of(serve_cluster_preferences(f.s)).values.empty());

  // A whole replacement: the former prefix moves over unless the current key is there too.
  ClusterPreferences whole{.values = {{"zaph-theme", text_value("old")}, {"wendro-theme", text_value("new")},
                                      {"zaph-font", text_value("mono")}},
                           .updated_at = 99999};
  // Three keys go in and two come out: zaph-font becomes wendro-font, while zaph-theme gives way
  // to the wendro-theme sent beside it, so "new" wins over "old".
  auto stored = prefs_of(set_cluster_preferences(f.s, {.preferences = whole}, 40));
  EXPECT_EQ(stored.updated_at, 40);  // the client's stamp is not kept
  EXPECT_EQ(stored.values.size(), 2u);
  EXPECT_EQ(stored.values.at("wendro-theme").value.as_string(), "new");
  EXPECT_EQ(stored.values.at("wendro-font").value.as_string(), "mono");

  // A change that alters no value is still stamped, saved and published. Time 40 is not past the
  // held stamp of 40, so it becomes 41.
  stored = prefs_of(patch_cluster_preferences(f.s, {.set = {}, .unset = {"wendro-nothing"}}, 40));
  EXPECT_EQ(stored.updated_at, 41);
  EXPECT_EQ(f.published.size(), 2u);

  auto loaded = config::load_cluster_preferences(f.dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->updated_at, 41);

  // Comes before break_saves, so this refusal is due to the empty change and not to the disk.
  EXPECT_EQ(error_of(patch_cluster_preferences(f.s, {.set = {}, .unset = {}}, 50)),
            "nothing to change: name a setting to set or unset");
  f.break_saves();
  const auto unsaved = error_of(patch_cluster_preferences(f.s, {.set = {{"wendro-x", text_value("1")}}, .unset = {}}, 50));
  EXPECT_TRUE(unsaved.starts_with("failed to save cluster preferences: creating config dir ")) << unsaved;
  // The served copy stays at 41, and the count below stays at two: a change that cannot be saved
  // is neither held nor published.
  EXPECT_EQ(prefs_of(serve_cluster_preferences(f.s)).updated_at, 41);
  EXPECT_EQ(f.published.size(), 2u);
}

// A cluster section with a node id is what makes the handler treat the node as clustered; the
// plain Fixture has none and is standalone.
config::DaemonConfig clustered(const Uuid& own) {
  config::DaemonConfig c;
  c.cluster = config::ClusterSection{};
  c.cluster->node_id = own;
  return c;
}

server_message::NodeControllers view_of(const ServerMessage& reply) {
  const auto* v = reply.get<server_message::NodeControllers>();
  EXPECT_TRUE(v) << to_json(reply);
  return v ? *v : server_message::NodeControllers{};
}

// The counterpart of error_of for handle_node_controllers, which returns one reply and not a list.
std::string error_text(const ServerMessage& reply) {
  const auto* e = reply.get<server_message::Error>();
  return e ? e->message : "<not an error: " + to_json(reply) + ">";
}

TEST(NodeControllers, WhereTheRequestIsServed) {
  Fixture alone;
  EXPECT_EQ(error_text(handle_node_controllers(alone.s, ClientMessage::make(client_message::GetNodeControllers{}))),
            "this node is not in a cluster");
  // A standalone daemon has no node id of its own to match, so a request that names a target
  // counts as one for a remote node.
  EXPECT_EQ(error_text(handle_node_controllers(
                alone.s, ClientMessage::make(client_message::SetNodeControllers{.node_id = Uuid::v4(), .controllers = {}}))),
            "target node is remote but this daemon is standalone");
  EXPECT_EQ(error_text(handle_node_controllers(alone.s, ClientMessage::make(client_message::ListOsUsers{}))),
            "not a node controllers request");
}

TEST(NodeControllers, SetNormalisesAndGetShowsTheEffectiveList) {
  const Uuid own = Uuid::v4();
  Uuid a = Uuid::v4(), b = Uuid::v4();
  // Random ids come in either order; after the swap a is the smaller, as the sorted lists expected
  // below require.
  if (b < a) std::swap(a, b);
  Fixture f(clustered(own));
  // Names this node as the target, so the change is served here. No list and an empty list are
  // different requests, which is why the argument is optional.
  auto set = [&](std::optional<std::vector<Uuid>> list) {
    return handle_node_controllers(
        f.s, ClientMessage::make(client_message::SetNodeControllers{.node_id = own, .controllers = std::move(list)}));
  };
  // Five entries shrink to two: the second b, this node's own id and the nil id are dropped, and
  // the rest is sorted.
  EXPECT_EQ(view_of(set(std::vector<Uuid>{b, a, b, own, Uuid{}})).controllers, (std::vector<Uuid>{a, b}));
  EXPECT_EQ(view_of(handle_node_controllers(f.s, ClientMessage::make(client_message::GetNodeControllers{}))).controllers,
            (std::vector<Uuid>{a, b}));
  // An empty list is kept as a list that names nobody, while the next line's missing list removes
  // the restriction altogether.
  EXPECT_EQ(view_of(set(std::vector<Uuid>{})).controllers, std::vector<Uuid>{});
  EXPECT_FALSE(view_of(set(std::nullopt)).controllers);

  set(std::vector<Uuid>{a});
  f.break_saves();
  EXPECT_TRUE(error_text(set(std::vector<Uuid>{b})).starts_with("failed to save the controllers: "));
  EXPECT_EQ(view_of(handle_node_controllers(f.s, ClientMessage::make(client_message::GetNodeControllers{}))).controllers,
            (std::vector<Uuid>{a}));
}

// A change forwarded by another node: that node must be allowed to control this one and may not
// take itself out of the list it sends.
TEST(NodeControllers, AChangeFromAnotherNodeKeepsThatNodeInTheList) {
  const Uuid own = Uuid::v4(), peer = Uuid::v4(), other = Uuid::v4();
  Fixture f(clustered(own));
  // The requester is the node that forwarded the change; without one the change counts as made on
  // this node.
  auto set_from = [&](std::optional<Uuid> requester, std::optional<std::vector<Uuid>> list) {
    return handle_node_controllers(
        f.s, ClientMessage::make(client_message::SetNodeControllers{.node_id = own, .controllers = std::move(list)}),
        requester);
  };
  const std::string self_removal = "a node cannot remove itself from another node's controllers; change it on that node";
  // No list yet: every node may control this one, but only by keeping itself in.
  EXPECT_EQ(error_text(set_from(peer, std::vector<Uuid>{other})), self_removal);
  // The reply is sorted and the ids are random, so the expected order is worked out with min and
  // max.
  EXPECT_EQ(view_of(set_from(peer, std::vector<Uuid>{other, peer})).controllers,
            (std::vector<Uuid>{std::min(other, peer), std::max(other, peer)}));
  // Listed now: a list naming only others is refused; clearing the list is allowed.
  EXPECT_EQ(error_text(set_from(peer, std::vector<Uuid>{other})), self_removal);
  const Uuid stranger = Uuid::v4();
  // The stranger includes itself and is refused all the same: keeping itself in the list does not
  // help a node that the current list, other and peer, leaves out.
  EXPECT_EQ(error_text(set_from(stranger, std::vector<Uuid>{stranger})), "the requesting node may not control this node");
  EXPECT_EQ(error_text(set_from(stranger, std::nullopt)), "the requesting node may not control this node");
  // A change made here, or by the nil id or this node itself, is not checked against the list.
  EXPECT_EQ(view_of(set_from(own, std::vector<Uuid>{other})).controllers, (std::vector<Uuid>{other}));
  EXPECT_EQ(view_of(set_from(std::nullopt, std::vector<Uuid>{})).controllers, std::vector<Uuid>{});
  // Other was listed until the line above stored an empty list. From then on no other node may
  // change the list, not even to clear it, and the last step has to be made here.
  EXPECT_EQ(error_text(set_from(other, std::nullopt)), "the requesting node may not control this node");
  EXPECT_FALSE(view_of(set_from(std::nullopt, std::nullopt)).controllers);
}

TEST(NodeControllers, ATrustZoneGivesTheListAndRefusesChanges) {
  const Uuid own = Uuid::v4(), zone = Uuid::v4(), ruler_zone = Uuid::v4(), ruler = Uuid::v4();
  auto c = clustered(own);
  // This node lies in zone, which is controlled by ruler_zone, whose only node is ruler. Ruler
  // therefore controls this node although no controllers list was ever stored.
  c.trust_zones = config::TrustZonesConfig{
      .zones = {{.id = zone, .name = "z", .controlled_by = {ruler_zone}}, {.id = ruler_zone, .name = "r", .controlled_by = {}}},
      .nodes = {{own, zone}, {ruler, ruler_zone}},
      .updated_at = 1};
  Fixture f(std::move(c));
  // Without a node id the request is for this node, so it gets as far as the zone rule and is not
  // turned away as remote.
  EXPECT_EQ(error_text(handle_node_controllers(
                f.s, ClientMessage::make(client_message::SetNodeControllers{.node_id = std::nullopt, .controllers = {}}))),
            "this node takes its controllers from its trust zone; change the zone rules or move it out of the zone");
  const auto view = view_of(handle_node_controllers(f.s, ClientMessage::make(client_message::GetNodeControllers{})));
  EXPECT_EQ(view.zone, zone);
  ASSERT_TRUE(view.controllers);
  // Looks for ruler alone, so the test does not settle whether the list names other nodes too.
  EXPECT_NE(std::ranges::find(*view.controllers, ruler), view.controllers->end());
}

}  // namespace
}  // namespace wendro::daemon::node_admin
