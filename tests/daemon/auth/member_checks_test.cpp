// Whether a team member's connection may stay open, and which credentials are member
// certificates.

#include <gtest/gtest.h>

#include "daemon/auth/member_checks.hpp"
#include "util/base64.hpp"
#include "util/identity/member_certificate.hpp"

namespace wendro::daemon {
namespace {

using namespace std::chrono;

TEST(MemberChecks, TheCertificatePrefix) {
  EXPECT_TRUE(is_member_certificate_text("mbr1."));
  EXPECT_TRUE(is_member_certificate_text("mbr1.abc"));
  EXPECT_FALSE(is_member_certificate_text("mbr1"));
  EXPECT_FALSE(is_member_certificate_text("MBR1.abc"));
  EXPECT_FALSE(is_member_certificate_text(""));
}

TEST(MemberChecks, AConnectionStaysOpenOnlyWhileEverythingMatches) {
  const system_clock::time_point now{milliseconds(1'000'000)};
  const config::ClusterMember entry{.account_id = "acc",
                                    .display_name = "Ann",
                                    .os_users = {{"*", {"ann", "build"}}, {"node-b", {"other"}}}};
  const config::ClusterMembersConfig policy{.members = {entry}, .updated_at = 1};
  const MemberIdentity identity{.account_id = "acc", .os_users = {"ann", "build"}, .expires_at_ms = 2'000'000};

  auto with = [&](auto change) {
    auto p = policy;
    change(p.members.at(0));
    return std::optional(p);
  };
  struct Case {
    const char* what;
    bool members_on;
    std::optional<config::ClusterMembersConfig> policy;
    std::string node_key;
    system_clock::time_point at;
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
  clustered.cluster_members->members.at(0).os_users[clustered.cluster->node_id->to_string()] = {"ann"};
  EXPECT_FALSE(member_connection_still_valid(clustered, identity, true, now));
}

// The handshake's member branch: a certificate of a trusted issuer, unexpired, for an account
// the policy names; the identity then carries that entry's OS users for this node.
TEST(MemberChecks, ACertificateAdmitsOnlyAPolicyMemberSignedByATrustedNode) {
  const auto own = *identity::generate_identity();
  const auto peer = *identity::generate_identity();
  const auto stranger = *identity::generate_identity();
  const system_clock::time_point now{milliseconds(1'000'000)};
  config::DaemonConfig c;
  c.cluster = config::ClusterSection{};
  c.cluster->node_id = Uuid::v4();
  const std::string here = c.cluster->node_id->to_string();
  config::PeerEntry pinned;
  pinned.node_id = Uuid::v4();
  pinned.identity = identity::public_key_hex(peer);
  c.cluster->peer_nodes.push_back(pinned);
  c.cluster_members = config::ClusterMembersConfig{
      .members = {config::ClusterMember{.account_id = "acc",
                                        .display_name = "Ann",
                                        .default_os_user = "ann",
                                        .os_users = {{"*", {"ann"}}, {here, {"ann", "build"}}}}},
      .updated_at = 1};

  const std::string good = identity::issue_member_certificate(own, "acc", 2'000'000);
  // The payload re-encoded with another account under the first one's signature.
  std::string forged = identity::issue_member_certificate(own, "eve", 2'000'000);
  forged = forged.substr(0, forged.find('.', 5)) + good.substr(good.find('.', 5));
  struct Case {
    const char* what;
    std::string certificate;
    bool members_on;
    system_clock::time_point at;
    std::string_view refusal;  // empty: admitted
  } cases[] = {
      {"own node's certificate", good, true, now, ""},
      {"a pinned peer's certificate", identity::issue_member_certificate(peer, "acc", 2'000'000), true, now, ""},
      {"members off", good, false, now, "members_off"},
      {"a stranger's key", identity::issue_member_certificate(stranger, "acc", 2'000'000), true, now, "member_cert_rejected"},
      {"another account's payload", forged, true, now, "member_cert_rejected"},
      {"the prefix alone", "mbr1.", true, now, "member_cert_rejected"},
      {"not base64", "mbr1.!!!.???", true, now, "member_cert_rejected"},
      {"expiry reached", good, true, system_clock::time_point(milliseconds(2'000'000)), "member_cert_rejected"},
      {"not in the policy", identity::issue_member_certificate(own, "bob", 2'000'000), true, now, "not_a_member"},
  };
  for (const auto& k : cases) {
    auto admitted = admit_member_certificate(c, k.certificate, own.identity(), k.members_on, k.at);
    if (k.refusal.empty()) {
      const auto* m = std::get_if<MemberIdentity>(&admitted);
      ASSERT_TRUE(m) << k.what << ": " << std::get<MemberRefusal>(admitted).reason;
      EXPECT_EQ(m->account_id, "acc");
      EXPECT_EQ(m->display_name, "Ann");
      EXPECT_EQ(m->os_users, (std::vector<std::string>{"ann", "build"})) << "this node's list, not the star's";
      EXPECT_EQ(m->default_os_user, "ann");
      EXPECT_EQ(m->expires_at_ms, 2'000'000);
      // What the handshake admitted, the liveness check keeps open.
      EXPECT_TRUE(member_connection_still_valid(c, *m, true, k.at)) << k.what;
    } else {
      const auto* r = std::get_if<MemberRefusal>(&admitted);
      ASSERT_TRUE(r) << k.what;
      EXPECT_EQ(r->reason, k.refusal) << k.what;
    }
  }
  // A peer that may not control this node issues nothing here.
  c.cluster->controllers = std::vector<Uuid>{};
  EXPECT_EQ(std::get<MemberRefusal>(admit_member_certificate(c, identity::issue_member_certificate(peer, "acc", 2'000'000),
                                                             own.identity(), true, now))
                .reason,
            "member_cert_rejected");
  c.cluster->controllers = std::vector<Uuid>{*pinned.node_id};
  EXPECT_TRUE(std::holds_alternative<MemberIdentity>(admit_member_certificate(
      c, identity::issue_member_certificate(peer, "acc", 2'000'000), own.identity(), true, now)));
  // Without a policy nobody is a member.
  c.cluster_members.reset();
  EXPECT_EQ(std::get<MemberRefusal>(admit_member_certificate(c, good, own.identity(), true, now)).reason, "not_a_member");
}

}  // namespace
}  // namespace wendro::daemon
