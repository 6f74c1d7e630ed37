// Whether a team member's connection may stay open, and which credentials are member
// certificates.

#include <gtest/gtest.h>

#include "daemon/auth/member_checks.hpp"

namespace wendro::daemon {
namespace {

using namespace std::chrono;

// Only the start of the text is compared, with case and the dot included. "mbr1." passes with
// nothing behind it, so a true result says nothing about whether the certificate is valid.
TEST(MemberChecks, TheCertificatePrefix) {
  EXPECT_TRUE(is_member_certificate_text("mbr1."));
  EXPECT_TRUE(is_member_certificate_text("mbr1.abc"));
  EXPECT_FALSE(is_member_certificate_text("mbr1"));
  EXPECT_FALSE(is_member_certificate_text("MBR1.abc"));
  EXPECT_FALSE(is_member_certificate_text(""));
}

TEST(MemberChecks, AConnectionStaysOpenOnlyWhileEverythingMatches) {
  const system_clock::time_point now{milliseconds(1'000'000)};
  // The "*" list serves nodes without an entry of their own; "node-b" has one, with a different
  // user.
  const config::ClusterMember entry{.account_id = "acc",
                                    .display_name = "Ann",
                                    .os_users = {{"*", {"ann", "build"}}, {"node-b", {"other"}}}};
  const config::ClusterMembersConfig policy{.members = {entry}, .updated_at = 1};
  // What the connection was admitted with: the users of the "*" list in the same order, and an
  // expiry 1,000,000 ms after now.
  const MemberIdentity identity{.account_id = "acc", .os_users = {"ann", "build"}, .expires_at_ms = 2'000'000};

  // Changes the first member in a copy, so the shared policy stays as it was for the other rows.
  auto with = [&](auto change) {
    auto p = policy;
    change(p.members.at(0));
    return std::optional(p);
  };
  struct Case {
    const char* what;
    bool members_on;
    std::optional<config::ClusterMembersConfig> policy;
    // Selects the list of users. An empty key has no entry and falls back to "*", while "node-b"
    // finds its own list {"other"}, which replaces the star instead of adding to it.
    std::string node_key;
    system_clock::time_point at;
    // False as soon as one thing differs. The user lists are compared as sequences, so the same
    // names in another order end the connection, and so does an added user. The expiry is
    // exclusive: at 2,000,000 ms exactly it has passed.
    bool current;
  };
  const Case cases[] = {
      {"all matches", true, policy, "", now, true},
      {"another node's list changed only", true, with([](auto& m) { m.os_users["node-b"] = {"x"}; }), "", now, true},
      {"display name and role changed", true, with([](auto& m) { m.display_name = "A"; m.role = config::MemberRole::owner; }), "", now, true},
      {"feature off", false, policy, "", now, false},
      {"no policy", true, std::nullopt, "", now, false},
      {"expiry reached exactly", true, policy, "", system_clock::time_point(milliseconds(2'000'000)), false},
      {"entry removed", true, config::ClusterMembersConfig{.members = {}, .updated_at = 2}, "", now, false},
      {"account id differs in case", true, with([](auto& m) { m.account_id = "ACC"; }), "", now, false},
      {"order changed", true, with([](auto& m) { m.os_users["*"] = {"build", "ann"}; }), "", now, false},
      {"user added", true, with([](auto& m) { m.os_users["*"].push_back("x"); }), "", now, false},
      {"a node entry hides the star", true, policy, "node-b", now, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(member_connection_current(identity, c.members_on, c.policy, c.node_key, c.at), c.current) << c.what;

  // Against the configuration: alone, the node key is empty, so the "*" list decides.
  config::DaemonConfig alone;
  alone.cluster_members = policy;
  EXPECT_TRUE(member_connection_still_valid(alone, identity, true, now));
  config::DaemonConfig clustered = alone;
  clustered.cluster = config::ClusterSection{};
  clustered.cluster->node_id = Uuid::v4();
  // The entry is keyed by the node id's text form. Once clustered, this node reads {"ann"} instead
  // of the "*" list, which no longer equals the identity's {"ann", "build"}.
  clustered.cluster_members->members.at(0).os_users[clustered.cluster->node_id->to_string()] = {"ann"};
  EXPECT_FALSE(member_connection_still_valid(clustered, identity, true, now));
}

}  // namespace
}  // namespace wendro::daemon
