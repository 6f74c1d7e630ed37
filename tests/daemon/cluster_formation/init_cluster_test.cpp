/*
 * Drives init_cluster on a private event loop and checks what it touches: the shared configuration
 * in memory, config.toml in a temporary folder, and the restart flag and callback. SetUp describes
 * a node that has a token and one peer address, with a clock the tests move by hand. A test takes
 * the roster from request(), changes what it needs and passes it to run(), which returns the
 * replies once the coroutine is done. A restart may still be waiting then, and comes due only when
 * the test advances the clock and polls the loop.
 */
#include "daemon/cluster_formation/joining/init_cluster.hpp"

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/config/file/load.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/membership/member_record.hpp"

namespace wendro::daemon::cluster_formation {
namespace {

namespace asio = boost::asio;

const Uuid kSelf = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kPeer = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kBare = *Uuid::parse("33333333-3333-4333-8333-333333333333");
// Both the stored configuration and request() use this token, so the requests here never change
// it.
const std::string kToken(64, 'c');

class InitCluster : public testing::Test {
 protected:
  void SetUp() override {
    own_ = std::make_shared<identity::IdentityKeyPair>(*identity::generate_identity());
    config::DaemonConfig config;
    config.cluster.emplace();
    config.cluster->node_id = kSelf;
    config.cluster->cluster_token = kToken;
    // No roster entry in request() has this address, so finding the list empty afterwards shows
    // that the old peers were replaced.
    config.cluster->peers = {"10.0.0.9:9179"};
    config.cluster->advertise_addresses = {"10.0.0.1:9178"};
    services_.config = std::make_shared<config::SharedConfig>(std::move(config));
    services_.config_path = temp_.path() / "config.toml";
    services_.identity = own_;
    services_.restart_requested = restart_requested_;
    // Counts the call instead of ending the process, so a test can tell no restart from one or
    // several.
    services_.fire_restart = [this] { ++restarts_; };
    services_.executor = io_.get_executor();
    services_.clock = &clock_;
  }

  // Steps the loop one handler at a time until the reply is ready. Running it until it has no work
  // left could hang on a restart that waits for the test clock.
  std::vector<ServerMessage> run(client_message::InitCluster request) {
    io_.restart();  // a loop that ran out of work stays stopped until restarted
    auto done = asio::co_spawn(io_, init_cluster(services_, std::move(request)), asio::use_future);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
    return done.get();
  }

  // The roster names this node as well, as a client's full list would; the first test expects that
  // entry to be dropped. Entry 1 is the peer with an identity, and the refusal test relies on that
  // index.
  client_message::InitCluster request() const {
    client_message::InitCluster r;
    r.cluster_token = kToken;
    r.peer_nodes = {
        {.node_id = kSelf, .addresses = {"10.0.0.1:9179"}, .identity = identity::public_key_hex(*own_)},
        {.node_id = kPeer, .addresses = {"10.0.0.2:9179"}, .identity = identity::public_key_hex(peer_key_)},
        {.node_id = kBare, .addresses = {"10.0.0.3:9179"}},  // no identity: stored, no admission
    };
    return r;
  }

  platform::testing::TempDir temp_;
  TestClock clock_;  // outlives the loop: a restart still waiting is dropped with the loop
  asio::io_context io_;
  std::shared_ptr<identity::IdentityKeyPair> own_;
  // The tests hold the peer's whole key pair, so they can sign member records as the peer would.
  identity::IdentityKeyPair peer_key_ = *identity::generate_identity();
  std::shared_ptr<std::atomic<bool>> restart_requested_ = std::make_shared<std::atomic<bool>>(false);
  int restarts_ = 0;
  FormationServices services_;
};

TEST_F(InitCluster, AStandaloneNodeSavesTheRosterWithoutItselfAndRestartsAfterThreeSeconds) {
  auto r = request();
  r.advertise_address = "10.0.0.1:9178";
  r.display_name = "one";
  auto replies = run(r);
  ASSERT_EQ(replies.size(), 1u);
  const auto* ack = replies[0].get<server_message::ClusterActionAck>();
  ASSERT_TRUE(ack) << debug(replies[0]);
  EXPECT_EQ(ack->action, "init_cluster");
  EXPECT_TRUE(ack->ok);
  EXPECT_EQ(ack->message, "Cluster config saved.");

  // Reads the file back from disk, so these checks cover what was written and not only the edit in
  // memory.
  auto saved = config::load_config(services_.config_path, true);
  ASSERT_TRUE(saved) << saved.error().to_string();
  const auto& section = *saved->config.cluster;
  EXPECT_TRUE(section.peers.empty());
  ASSERT_EQ(section.peer_nodes.size(), 2u);
  EXPECT_EQ(section.peer_nodes[0].node_id, kPeer);
  EXPECT_EQ(section.peer_nodes[1].node_id, kBare);
  EXPECT_EQ(section.display_name, "one");
  EXPECT_EQ(section.advertise_addresses, (std::vector<std::string>{"10.0.0.1:9178"}));
  // One admission, signed by this node, for the pinned peer.
  ASSERT_EQ(section.members.size(), 1u);
  EXPECT_EQ(section.members[0].node_id, kPeer);
  EXPECT_EQ(section.members[0].issuer, kSelf);
  EXPECT_TRUE(section.members[0].admitted);

  // The same token, no restart asked: a node running alone restarts all the same.
  EXPECT_TRUE(restart_requested_->load());
  // 2900 ms leaves the three-second wait 100 ms short, so polling fires nothing; the next 200 ms
  // bring it to 3100 ms and the restart runs once.
  clock_.advance(std::chrono::milliseconds(2900));
  io_.poll();
  EXPECT_EQ(restarts_, 0);
  clock_.advance(std::chrono::milliseconds(200));
  io_.poll();
  EXPECT_EQ(restarts_, 1);
}

TEST_F(InitCluster, ReceivedMembersAreVerifiedAndABadOneIsSkipped) {
  auto r = request();
  // The peer is the issuer and this node the subject, signed with the peer's own key.
  auto good = membership::sign_member_record(peer_key_, kPeer, kSelf, own_->public_key(), true, 1000);
  auto bad = good;
  // Neither the signature nor the node id is now what the peer signed, while the issuer fields
  // still name the peer.
  bad.signature = std::string(128, '0');
  bad.node_id = kBare;
  for (const auto& m : {good, bad})
    r.members.push_back({.node_id = m.node_id, .identity = m.identity, .admitted = m.admitted,
                         .updated_at = static_cast<std::int64_t>(m.updated_at), .issuer = m.issuer,
                         .issuer_identity = m.issuer_identity, .signature = m.signature});
  // The reply is still an acknowledgement: a record that fails verification is left out without
  // refusing the request.
  ASSERT_TRUE(run(r)[0].get<server_message::ClusterActionAck>());
  const auto& members = services_.config->snapshot()->cluster->members;
  ASSERT_EQ(members.size(), 2u);  // the peer's admission of this node, and this node's of the peer
  EXPECT_EQ(members[0].node_id, kSelf);
  EXPECT_EQ(members[1].node_id, kPeer);
}

TEST_F(InitCluster, RefusalsLeaveTheFileAndTheRunAsTheyWere) {
  auto r = request();
  r.peer_nodes[1].identity = "not-hex";
  const auto before = services_.config->snapshot();
  auto replies = run(r);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].get<server_message::Error>());
  EXPECT_EQ(replies[0].get<server_message::Error>()->message,
            "the roster entry for " + kPeer.to_string() + " has an invalid identity");
  EXPECT_EQ(services_.config->snapshot(), before);
  // SetUp only names the path and writes nothing there, so a file here could come only from the
  // refused request.
  EXPECT_FALSE(std::filesystem::exists(services_.config_path));

  // A save that fails keeps the edit in memory, and nothing restarts.
  std::ofstream(temp_.path() / "not-a-folder") << "x";
  // The parent is a regular file, so config.toml cannot be created beneath it.
  services_.config_path = temp_.path() / "not-a-folder" / "config.toml";
  auto failed = run(request());
  ASSERT_TRUE(failed[0].get<server_message::Error>());
  EXPECT_TRUE(failed[0].get<server_message::Error>()->message.starts_with("failed to save config: "));
  // The list held one address before this run, so its being empty shows that the edit outlived the
  // failed save.
  EXPECT_TRUE(services_.config->snapshot()->cluster->peers.empty());
  EXPECT_FALSE(restart_requested_->load());
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation
