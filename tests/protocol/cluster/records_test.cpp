// The records of cluster state, membership, shared settings and local teams: required keys named
// in declaration order, defaults (also in the array form), aliases, and what the writer leaves out.

#include "protocol/cluster/local_team.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/cluster/open_router_settings.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "protocol/cluster/state_summary.hpp"
#include "protocol/cluster/trust_zones.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The display names are capitalised, unlike the JSON form, which is "member" and "owner" in the
// ClusterMember cases.
TEST(MemberRole, Display) {
  EXPECT_EQ(member_role_display(MemberRole::Member), "Member");
  EXPECT_EQ(member_role_display(MemberRole::Owner), "Owner");
}

TEST(StateSummary, ClassNamesAliasesAndOrder) {
  // Classes are written in a fixed order, not in input order: company_memory comes first in the
  // second case and last in its result. The older names chats, removed_chats and chat_workspaces
  // turn into the agent names. Giving agents 1 and chats 2 is no duplicate error here, since both
  // are map keys for one class and the later value, 2, replaces the earlier.
  expect_rewrites<StateSummary>({
      {R"({"classes":{}})", R"({"classes":{}})"},
      {R"({"classes":{"company_memory":1,"chats":2,"removed_chats":3,"chat_workspaces":4,"sessions":5}})",
       R"({"classes":{"sessions":5,"agents":2,"removed_agents":3,"agent_workspaces":4,"company_memory":1}})"},
      {R"({"classes":{"agents":1,"chats":2}})", R"({"classes":{"agents":2}})"},
      {R"({"classes":{"sessions":18446744073709551615},"extra":1})", R"({"classes":{"sessions":18446744073709551615}})"},
      {R"([{"teams":1}])", R"({"classes":{"teams":1}})"},
  });
  // 18446744073709551615 above is the largest u64. One more no longer fits an integer and is read
  // as floating point, so the refusal speaks of a wrong type, whereas -1 stays an integer and is
  // refused for its value.
  expect_reads<StateSummary>({
      {R"({})", "missing field `classes`"},
      {R"({"classes":{"sessions":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"classes":{"sessions":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"classes":{"sessions":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"([])", "invalid length 0, expected struct StateSummary with 1 element"},
      {R"([{},{}])", "invalid length 2, expected 1 element in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct StateSummary"},
  });
  // The refusal lists all accepted class names, so the test checks its beginning and then counts
  // the names instead of repeating the list.
  const std::string unknown = record_refusal<StateSummary>(R"({"classes":{"rooms":1}})");
  // The first 57 characters end inside the second name, which pins the first two places of the
  // list order.
  EXPECT_EQ(unknown.substr(0, 57), "unknown variant `rooms`, expected one of `sessions`, `pro");
  // Each quoted name brings two backticks, so 30 names make 60. A further name in the list raises
  // the number by two.
  EXPECT_EQ(std::count(unknown.begin(), unknown.end(), '`'), 2 * 30);  // `rooms` and 29 accepted names
  // Unlike the counts of StateSummary, digest values may be negative. The classes keep their fixed
  // order, while the keys within a class are sorted, a before b.
  expect_rewrites<StateDigest>({
      {R"({"classes":{"projects":{"b":-2,"a":1},"sessions":{}}})",
       R"({"classes":{"sessions":{},"projects":{"a":1,"b":-2}}})"},
  });
}

TEST(StateSummary, DifferingClasses) {
  // Dereferences both results unchecked, so each text in the table has to be valid JSON and a
  // valid StateSummary.
  auto summary = [](std::string_view text) {
    auto v = json::parse(text);
    return *rec::read<StateSummary>(*v);
  };
  using enum RecordClass;
  // A class missing on one side counts as 0, so {} against sessions 0 and agents 0 shows no
  // difference. In the last case sessions is 0 against 4 and company_memory 1 against 0, while
  // teams is equal and left out. The result follows class order, whichever side holds the class.
  const struct {
    const char* ours;
    const char* theirs;
    std::vector<RecordClass> expected;
  } cases[] = {
      {R"({"classes":{}})", R"({"classes":{"sessions":0,"agents":0}})", {}},
      {R"({"classes":{"sessions":0}})", R"({"classes":{}})", {}},
      {R"({"classes":{"sessions":1}})", R"({"classes":{"sessions":2,"projects":3}})", {Sessions, Projects}},
      {R"({"classes":{"company_memory":1,"teams":1}})", R"({"classes":{"sessions":4,"teams":1}})",
       {Sessions, CompanyMemory}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(differing_classes(summary(c.ours), summary(c.theirs)), c.expected) << c.ours << " " << c.theirs;
    // Swapping the sides must give the same list, so the comparison may not depend on who asks.
    EXPECT_EQ(differing_classes(summary(c.theirs), summary(c.ours)), c.expected) << c.theirs << " " << c.ours;
  }
}

TEST(Membership, RecordsAndDefaults) {
  // With several keys absent the first in declaration order is named: {"identity":"i"} lacks more
  // than node_id, but node_id comes first.
  expect_reads<MemberRecord>({
      {R"({"identity":"i"})", "missing field `node_id`"},
      {R"({"node_id":"$1","identity":"i","admitted":true,"issuer":"$2"})", "missing field `updated_at`"},
      {R"(["$1","i",true,1,"$2","j"])", "invalid length 6, expected struct MemberRecord with 7 elements"},
  });
  // A missing role becomes member. A null default_os_user is dropped from the output instead of
  // being written as null, and os_users is sorted by key, so "*" precedes "n". The array form may
  // stop after the two required elements.
  expect_rewrites<ClusterMember>({
      {R"({"account_id":"a","display_name":"A"})", R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
      {R"({"account_id":"a","display_name":"A","default_os_user":null,"os_users":{"n":["u"],"*":[]}})",
       R"({"account_id":"a","display_name":"A","role":"member","os_users":{"*":[],"n":["u"]}})"},
      {R"(["a","A"])", R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
  });
  expect_reads<ClusterMember>({
      {R"({"display_name":"A"})", "missing field `account_id`"},
      {R"({"account_id":"a","display_name":"A","os_users":null})", "invalid type: null, expected a map"},
      {R"({"account_id":"a","display_name":"A","role":"admin"})",
       "unknown variant `admin`, expected `member` or `owner`"},
  });
  // Here absent values are written as null, unlike default_os_user above. An empty object and an
  // empty array give the same record, as no element is required.
  expect_rewrites<PeerEntry>({
      {R"({})", R"({"node_id":null,"name":null,"addresses":[],"identity":null,"identity_updated_at":null})"},
      {R"([])", R"({"node_id":null,"name":null,"addresses":[],"identity":null,"identity_updated_at":null})"},
  });
  expect_reads<PeerEntry>({{R"({"addresses":null})", "invalid type: null, expected a sequence"}});
  expect_reads<NodeRemoval>({{R"({"node_id":"$1","removed":true})", "missing field `updated_at`"},
                             {R"({"node_id":"$1","removed":true,"updated_at":-1})", ""}});
}

TEST(ClusterSettings, EveryKeyDefaulted) {
  // The nodes map is written in id order: $2 is given first but comes out after the id ending in
  // 1.
  expect_rewrites<TrustZonesConfig>({
      {R"({})", R"({"zones":[],"nodes":{},"updated_at":0})"},
      {R"({"nodes":{"$2":"$1","00000000-0000-0000-0000-000000000001":"$1"}})",
       R"({"zones":[],"nodes":{"00000000-0000-0000-0000-000000000001":"$1","$2":"$1"},"updated_at":0})"},
  });
  // An array that is too short is refused with the name of the inner record, TrustZone, not of the
  // configuration around it.
  expect_reads<TrustZonesConfig>({
      {R"({"zones":[{"id":"$1"}]})", "missing field `name`"},
      {R"({"zones":[["$1"]]})", "invalid length 1, expected struct TrustZone with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct TrustZonesConfig"},
  });
  // The intervals are in seconds: 21600 is six hours and 900 is fifteen minutes. Checking,
  // installing and flag fetching are on unless switched off.
  expect_rewrites<RemoteUpdateSettings>({
      {R"({})", R"({"manifest_url":null,"token":null,"auto_check":true,"interval_secs":21600,"auto_install":true,)"
                R"("fetch_flags":true,"flags_interval_secs":900})"},
  });
  expect_reads<RemoteUpdateSettings>({{R"({"interval_secs":-1})", "invalid value: integer `-1`, expected u64"}});
  expect_rewrites<ClusterFeatureConfig>({
      {R"({"overrides":{"b":true,"a":false}})", R"({"early_access":false,"overrides":{"a":false,"b":true},"updated_at":0})"},
  });
  // Values are free-form JSON whose keys are sorted at both levels: a before z, and inside z again
  // a before b. A null value is kept, not treated as absent.
  expect_rewrites<ClusterPreferences>({
      {R"({"values":{"z":{"b":1,"a":2},"a":null}})", R"({"values":{"a":null,"z":{"a":2,"b":1}},"updated_at":0})"},
  });
}

TEST(OpenRouterSettings, KeySourceWithoutTheKey) {
  // The source may also arrive as an object with one null member, {"environment":null}, and is
  // written back as the plain name.
  expect_rewrites<OpenRouterSettings>({
      {R"({"api_key_set":false})", R"({"api_key_set":false,"api_key_source":null})"},
      {R"([true,{"environment":null}])", R"({"api_key_set":true,"api_key_source":"environment"})"},
  });
  expect_reads<OpenRouterSettings>({
      {R"({"api_key_source":"config"})", "missing field `api_key_set`"},
      {R"({"api_key_set":true,"api_key_source":"Config"})",
       "unknown variant `Config`, expected `config` or `environment`"},
      {R"([])", "invalid length 0, expected struct OpenRouterSettings with 2 elements"},
  });
}

TEST(LocalTeam, RequiredTimesAfterADefault) {
  // Element 3, the boolean, has a default, but the two times after it have none. The array of
  // three values is therefore refused for length 4, the position of the first time. With one time
  // given, the second is missed at position 5.
  expect_reads<LocalTeam>({
      {R"(["$1","r",{},false,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z"])", ""},
      {R"(["$1","r",{}])", "invalid length 4, expected struct LocalTeam with 6 elements"},
      {R"(["$1","r",{},true,"2024-01-02T03:04:05Z"])", "invalid length 5, expected struct LocalTeam with 6 elements"},
      {R"({"id":"$1","roster":"r","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
       "missing field `roles`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
