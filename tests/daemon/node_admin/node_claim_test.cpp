// The node claim for the web relay: which accounts are signed, the refusal while the tunnel is
// off, the exact claim text, and a signature the endpoint's public key verifies.

#include <gtest/gtest.h>

#include "daemon/node_admin/node_claim.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/base64.hpp"

namespace wendro::daemon::node_admin {
namespace {

// Refusals are compared with this full text, so a bad account cannot pass the test by being
// refused for some other reason, such as the tunnel.
const char* const kAccountRefusal = "SignNodeClaim: account must be 1 to 128 letters, digits, '_' or '-', or '*'";

// The section is created in either case, so `false` means a tunnel that is present but switched
// off, unlike a default configuration, which the tests also use.
config::DaemonConfig tunnel_config(bool enabled) {
  config::DaemonConfig config;
  config.tunnel.emplace();
  config.tunnel->enabled = enabled;
  return config;
}

// A reply that is not an error gives an empty string. A check against a refusal text then fails
// cleanly, and successful checks can print this as their reason.
std::string error_of(const ServerMessage& reply) {
  const auto* error = reply.get<server_message::Error>();
  return error ? error->message : std::string();
}

TEST(NodeClaim, AccountsAreStarOrUpTo128LettersDigitsUnderscoresAndDashes) {
  auto key = identity::generate_identity();
  ASSERT_TRUE(key);
  struct Case {
    std::string account;
    // The trailing underscore is there because `signed` is a C++ keyword.
    bool signed_;
  };
  // 128 and 129 letters sit on either side of the limit. The last account is five bytes of UTF-8,
  // well within that limit, so it is refused for its characters: only ASCII letters count.
  const std::vector<Case> cases = {
      {"*", true},
      {"team-1_A", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"\xc3\xa9t\xc3\xa9", false},
  };
  // With the tunnel on, the account is the only thing left that can cause a refusal.
  const auto config = tunnel_config(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto reply = build_node_claim(config, *key, c.account, 1, std::string("host"));
    if (c.signed_) {
      EXPECT_NE(reply.get<server_message::NodeClaim>(), nullptr) << error_of(reply);
    } else {
      EXPECT_EQ(error_of(reply), kAccountRefusal);
    }
  }
}

TEST(NodeClaim, ANodeWithoutItsTunnelSignsNothing) {
  auto key = identity::generate_identity();
  ASSERT_TRUE(key);
  const std::string refusal = "SignNodeClaim: Wendro Tunnel is not enabled on this node, so the web relay cannot reach it";
  // A missing tunnel section and a disabled one get the same text. The account `*` is a valid one,
  // so the refusal is due to the tunnel alone.
  EXPECT_EQ(error_of(build_node_claim(config::DaemonConfig{}, *key, "*", 1, std::nullopt)), refusal);
  EXPECT_EQ(error_of(build_node_claim(tunnel_config(false), *key, "*", 1, std::nullopt)), refusal);
}

TEST(NodeClaim, TheClaimIsSignedByTheEndpointKeyAndTheSameEachTime) {
  auto key = identity::generate_identity();
  ASSERT_TRUE(key);
  auto config = tunnel_config(true);
  config.cluster.emplace();
  config.cluster->node_id = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  const auto reply = build_node_claim(config, *key, "alice", 1767225600, std::string("box.example.org"));
  const auto* claim = reply.get<server_message::NodeClaim>();
  ASSERT_NE(claim, nullptr) << error_of(reply);
  EXPECT_EQ(claim->node_id, config.cluster->node_id);
  EXPECT_EQ(claim->node_name, "box") << "the host name without its domain";
  EXPECT_EQ(claim->endpoint_id, identity::public_key_hex(*key));
  EXPECT_EQ(claim->issued_at, 1767225600);
  // A 64-byte signature in padded base64 takes 22 groups of four characters, which is 88.
  EXPECT_EQ(claim->signature.size(), 88u);

  const std::string text = node_claim_text("alice", claim->endpoint_id, 1767225600);
  // The signed bytes are fixed here: four lines joined by newlines, with none at the end. Any
  // change to this text makes signatures fail for a verifier that rebuilds it from the claim's
  // fields.
  EXPECT_EQ(text, "wendro-node-claim/1\naccount:alice\nendpoint:" + claim->endpoint_id + "\nissued:1767225600");
  auto signature = base64::decode(claim->signature);
  // The length is asserted first because the copy below writes into a fixed array of 64 bytes.
  ASSERT_TRUE(signature && signature->size() == 64);
  crypto::Signature64 bytes{};
  std::copy(signature->begin(), signature->end(), bytes.begin());
  // Verification uses the public half of the key whose hex form the claim carries as its endpoint
  // id, so the claim can be checked with what it names.
  EXPECT_TRUE(identity::verify_identity_signature(
      key->identity(), crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), bytes));

  // The time of issue is an argument, not read from a clock, so equal inputs have to give an equal
  // signature.
  const auto again = build_node_claim(config, *key, "alice", 1767225600, std::string("box.example.org"));
  EXPECT_EQ(again.get<server_message::NodeClaim>()->signature, claim->signature);

  config.display_name = "Studio";
  // No host name is passed, so the name can come only from the configuration.
  const auto named = build_node_claim(config, *key, "alice", 1, std::nullopt);
  EXPECT_EQ(named.get<server_message::NodeClaim>()->node_name, "Studio");
  config.display_name.reset();
  config.cluster.reset();
  // With neither a display name nor a host name the claim is still signed, with an empty name;
  // without a cluster section it carries no node id.
  const auto standalone = build_node_claim(config, *key, "alice", 1, std::nullopt);
  EXPECT_EQ(standalone.get<server_message::NodeClaim>()->node_name, "");
  EXPECT_FALSE(standalone.get<server_message::NodeClaim>()->node_id);
}

// Alone, a node signs only what names no node: a claim for a node it cannot reach is not its own.
TEST(NodeClaim, ANodeRunningAloneSignsOnlyARequestThatNamesNoNode) {
  auto key = identity::generate_identity();
  ASSERT_TRUE(key);
  NodeAdminServices services;
  services.config = std::make_shared<config::SharedConfig>(tunnel_config(true));
  // The key pair is moved out of the result, so `key` is not used again after this line.
  services.endpoint_key = std::make_shared<const identity::IdentityKeyPair>(std::move(*key));
  auto reply = handle_sign_node_claim(services, client_message::SignNodeClaim{"*", std::nullopt});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_NE(reply[0].get<server_message::NodeClaim>(), nullptr) << error_of(reply[0]);
  // Tunnel, key and account are the same as in the accepted request; naming a node is the only
  // difference. A random id is enough, as a node that runs alone refuses before any routing.
  reply = handle_sign_node_claim(services, client_message::SignNodeClaim{"*", Uuid::v4()});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(error_of(reply[0]), "SignNodeClaim: cannot route SignNodeClaim to an explicit node while this daemon is not clustered");
}

}  // namespace
}  // namespace wendro::daemon::node_admin
