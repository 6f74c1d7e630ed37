// What the bridge saves in config.toml when the node reports a change about this node or the
// cluster: learned pins, merged members, a rename, new commands and defaults. Each change is in
// the shared configuration and in the file; a change that changes nothing is not saved.

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/membership/config_sync.hpp"
#include "daemon/cluster_bridge/membership/events.hpp"
#include "daemon/cluster_bridge/control/node_settings.hpp"
#include "daemon/cluster_bridge/membership/openrouter_sync.hpp"
#include "daemon/cluster_bridge/control/peer_control.hpp"
#include "daemon/cluster_bridge/membership/token_rotation.hpp"
#include "daemon/cluster_bridge/membership/vault_key.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "util/log/capture.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/session_manager.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/membership/member_record.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ConfigEvents : public ::testing::Test {
 protected:
  ConfigEvents() {
    config::DaemonConfig initial;
    initial.bind = "127.0.0.1";
    initial.cluster = config::ClusterSection{};
    initial.cluster->node_id = self_;
    initial.cluster->peer_nodes.push_back({.node_id = peer_, .name = "b", .addresses = {"127.0.0.1:1"},
                                           .identity = std::nullopt, .identity_updated_at = std::nullopt});
    EXPECT_TRUE(config::save_config(path_, initial));
    services_.config = std::make_shared<config::SharedConfig>(std::move(initial));
    services_.config_path = path_;
    services_.blocking = &pool_;
    cluster::PeerTransportSettings settings{self_, own_, Uuid::v4(), NodeMetadata{}};
    services_.node = *cluster::ClusterNode::create(io_.get_executor(), std::move(settings));
    services_.sessions = std::make_shared<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "n"),
                                                          Broadcast<json::Value>("events", 64));
  }
  ~ConfigEvents() override {
    services_.node->stop();
    // A save a test did not wait for ends while its executor still runs.
    pool_.join();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  void run(asio::awaitable<void> task) { asio::co_spawn(io_, std::move(task), asio::use_future).get(); }
  std::string file() const { return test_support::read_file(path_); }
  config::ConfigSnapshot shared() const { return services_.config->snapshot(); }

  ::wendro::platform::testing::TempDir temp_;
  std::filesystem::path path_ = temp_.path() / "config.toml";
  asio::thread_pool pool_{1};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread thread_{[this] { io_.run(); }};
  const Uuid self_ = Uuid::v4(), peer_ = Uuid::v4();
  const identity::IdentityKeyPair own_ = *identity::generate_identity();
  ClusterBridge services_;
};

// Which offered token replaces the stored one: a later stamp; at equal stamps the byte-wise
// greater token (a proper prefix is smaller); a token never rotated gives way to any other.
TEST(TokenRotation, WhichOfferIsTaken) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> stored_at;
    std::string offered;
    std::int64_t offered_at;
    std::optional<std::string> refusal;
  };
  const std::string newer = "already holds a newer cluster token", same = "already holds this cluster token";
  const Case cases[] = {
      {"s", std::nullopt, "s", 5, same},   {"s", std::nullopt, "x", 1, std::nullopt},
      {"b", 10, "a", 11, std::nullopt},    {"b", 10, "z", 9, newer},
      {"b", 10, "c", 10, std::nullopt},    {"b", 10, "a", 10, newer},
      {"ab", 10, "a", 10, newer},          {"a", 10, "ab", 10, std::nullopt},
      {"b", 10, "b", 10, same},            {"\xc3\xa9", 10, "z", 10, newer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refuse_offered_token(c.stored, c.stored_at, c.offered, c.offered_at), c.refusal)
        << c.stored << " / " << c.offered << " at " << c.offered_at;
}

TEST_F(ConfigEvents, ARotatedTokenIsTakenOnlyWhenTheNodeIsServingAndItIsStrong) {
  std::shared_ptr<ClusterBridge> bridge(std::shared_ptr<void>{}, &services_);
  std::string strong;
  for (int i = 0; i < 32; ++i) strong += "\xc3\xa9";  // 32 characters in 64 bytes
  run(apply_rotated_cluster_token(bridge, peer_, strong, 5));
  EXPECT_FALSE(shared()->cluster->cluster_token_rotated_at) << "still starting: nothing taken";

  auto slot = std::make_shared<server::ForwardedSlot>();
  slot->fill(server::ForwardedServices{});
  services_.forwarded = slot;
  run(apply_rotated_cluster_token(bridge, peer_, std::string(31, 'w'), 5));
  EXPECT_FALSE(shared()->cluster->cluster_token_rotated_at) << "31 characters are too weak";

  run(apply_rotated_cluster_token(bridge, peer_, strong, 5));
  EXPECT_EQ(shared()->cluster->cluster_token, strong);
  EXPECT_EQ(shared()->cluster->cluster_token_rotated_at, 5);
  EXPECT_NE(file().find("cluster_token_rotated_at = 5"), std::string::npos);

  // The same offer again is refused and saves nothing; an older stamp loses to the held one.
  std::filesystem::remove(path_);
  run(apply_rotated_cluster_token(bridge, peer_, strong, 5));
  run(apply_rotated_cluster_token(bridge, peer_, std::string(40, 'z'), 4));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(shared()->cluster->cluster_token, strong);
}

TEST_F(ConfigEvents, APinLearnedOnFirstContactIsSavedOnce) {
  const std::string identity = identity::public_key_hex(*identity::generate_identity());
  cluster::NodeEvent pinned{.kind = cluster::NodeEventKind::PeerIdentityPinned, .peer = peer_};
  pinned.identity = identity;
  pinned.pinned_at = 1;
  run(on_identity_pinned(services_, pinned));
  EXPECT_EQ(shared()->cluster->peer_nodes[0].identity, identity);
  EXPECT_NE(file().find(identity), std::string::npos);
  // The same pin again changes nothing: no save (the file stays as it is).
  std::filesystem::remove(path_);
  run(on_identity_pinned(services_, pinned));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The bridge saves the node's records as they stand when it gets to the event, so that the
// events queued behind it while a cluster forms save nothing more.
TEST_F(ConfigEvents, TheNodesMemberRecordsAreSavedOnceWhenTheyDiffer) {
  const auto peer_key = identity::generate_identity()->public_key();
  auto admit = [&](const Uuid& node, std::uint64_t at) {
    const auto key = node == peer_ ? peer_key : identity::generate_identity()->public_key();
    auto record = membership::sign_member_record(own_, self_, node, key, true, at);
    EXPECT_TRUE(services_.node->transport().add_member(record));
    return record;
  };
  const cluster::NodeEvent changed{.kind = cluster::NodeEventKind::MembershipChanged};
  const auto first = admit(peer_, 5);
  run(on_membership_changed(services_, changed));
  ASSERT_EQ(shared()->cluster->members.size(), 1u);
  EXPECT_EQ(shared()->cluster->members[0].node_id, peer_);
  EXPECT_NE(file().find(first.signature), std::string::npos);
  std::filesystem::remove(path_);
  run(on_membership_changed(services_, changed));
  EXPECT_FALSE(std::filesystem::exists(path_)) << "equal records are not saved again";

  // Two changes, two events: the first saves both records, the second finds nothing to save.
  const Uuid third = Uuid::v4();
  const auto second = admit(third, 6);
  const auto newer = admit(peer_, 7);
  run(on_membership_changed(services_, changed));
  ASSERT_EQ(shared()->cluster->members.size(), 2u);
  EXPECT_NE(file().find(second.signature), std::string::npos);
  EXPECT_NE(file().find(newer.signature), std::string::npos);
  EXPECT_EQ(file().find(first.signature), std::string::npos) << "the replaced record is gone";
  std::filesystem::remove(path_);
  run(on_membership_changed(services_, changed));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ConfigEvents, RenameCommandsAndDefaultsTakeEffectAndAreSaved) {
  run(on_node_renamed(services_, "renamed"));
  EXPECT_EQ(shared()->display_name, "renamed");
  EXPECT_EQ(shared()->cluster->display_name, "renamed");
  run(on_node_renamed(services_, std::nullopt));
  EXPECT_FALSE(shared()->display_name);
  EXPECT_FALSE(shared()->cluster->display_name);

  run(on_node_commands(services_, {NodeCommand{"htop", "/usr/bin/htop", {}, true}}));
  ASSERT_EQ(shared()->commands.size(), 1u);
  EXPECT_EQ(shared()->commands[0].program, "/usr/bin/htop");
  EXPECT_EQ(services_.sessions->commands().size(), 1u);
  EXPECT_EQ(services_.node->transport().own_node_commands().size(), 1u);
  EXPECT_NE(file().find("/usr/bin/htop"), std::string::npos);
  // An empty list stands for the shells installed here, the same everywhere it goes.
  run(on_node_commands(services_, {}));
  EXPECT_EQ(shared()->commands.size(), config::detect_shells().size());
  EXPECT_EQ(services_.node->transport().own_node_commands().size(), shared()->commands.size());

  run(on_node_defaults(services_, {.default_pty_shell = "/bin/zsh", .default_session_user = "dev",
                                   .default_agent_dir = std::nullopt, .agent_workspaces_dir = "/srv/ws"}));
  EXPECT_EQ(shared()->default_pty_shell, "/bin/zsh");
  EXPECT_EQ(services_.sessions->default_pty_shell(), "/bin/zsh");
  EXPECT_EQ(shared()->agent_workspaces_dir, "/srv/ws");
  // Only the fields sent change: a settings save that sends the shell and the user keeps the
  // agent folders; an empty text clears a field, an absent one keeps it.
  run(on_node_defaults(services_, {.default_pty_shell = "", .default_session_user = "ops",
                                   .default_agent_dir = std::nullopt, .agent_workspaces_dir = std::nullopt}));
  EXPECT_FALSE(shared()->default_pty_shell) << "an empty text clears the key";
  EXPECT_FALSE(services_.sessions->default_pty_shell());
  EXPECT_EQ(shared()->default_session_user, "ops");
  EXPECT_EQ(shared()->agent_workspaces_dir, "/srv/ws") << "a field not sent is kept";
  run(on_node_defaults(services_, {}));
  EXPECT_EQ(shared()->default_session_user, "ops");
  EXPECT_EQ(shared()->agent_workspaces_dir, "/srv/ws");
  EXPECT_NE(file().find("/srv/ws"), std::string::npos);

  // A peer that links from now on hears the current name, commands and defaults in the hello.
  run(cluster::rename_self(services_.node, "hello-name"));
  const NodeMetadata hello = services_.node->transport().local_node_metadata();
  EXPECT_EQ(hello.display_name, "hello-name");
  EXPECT_EQ(hello.commands.size(), shared()->commands.size());
  EXPECT_EQ(hello.default_session_user, "ops");
  EXPECT_EQ(hello.agent_workspaces_dir, "/srv/ws");
  EXPECT_FALSE(hello.default_pty_shell);
}

// A controlling peer forgets a node: its roster entry and the addresses named leave the
// roster, with a removal tombstone; a node that asked to be forgotten itself gets none. The
// file is saved every time.
TEST_F(ConfigEvents, AForgottenNodeLeavesTheRosterWithATombstoneUnlessItAskedForItself) {
  const Uuid third = Uuid::v4();
  auto forget = [&](Uuid node, Uuid sender) {
    cluster::NodeEvent event{.kind = cluster::NodeEventKind::PeerForgetNode, .peer = sender,
                             .message = PeerMessage::make(peer_message::PeerForgetNode{node, {"127.0.0.1:9"}})};
    run(on_peer_forget_node(services_, event));
  };
  auto edited = shared()->cluster;
  edited->peers = {"127.0.0.1:1", "127.0.0.1:9", "127.0.0.1:10"};
  auto next = std::make_shared<config::DaemonConfig>(*shared());
  next->cluster = edited;
  services_.config->replace(next);

  forget(peer_, third);
  EXPECT_TRUE(shared()->cluster->peer_nodes.empty());
  EXPECT_EQ(shared()->cluster->peers, std::vector<std::string>{"127.0.0.1:10"});
  ASSERT_EQ(shared()->cluster->removed_nodes.size(), 1u);
  EXPECT_EQ(shared()->cluster->removed_nodes[0].node_id, peer_);
  EXPECT_TRUE(shared()->cluster->removed_nodes[0].removed);
  EXPECT_NE(file().find(peer_.to_string()), std::string::npos) << "the tombstone is saved";

  forget(third, third);
  EXPECT_EQ(shared()->cluster->removed_nodes.size(), 1u) << "a node that asked for itself may rejoin";
}

// A vault key taken from a peer: the stored records go to the peers again and this node's
// listeners hear once that its SSH records changed, also when a reload fails.
TEST_F(ConfigEvents, AnAdoptedVaultKeyTellsTheSshListenersOnce) {
  int told = 0;
  services_.ssh_changed = [&] { ++told; };
  services_.load_ssh_credentials = []() -> Result<std::vector<SshCredentialRecord>> { return fail("store closed"); };
  run(reseal_vault_after_adoption(services_, {.old_key = "", .new_key = "adopted-key"}));
  EXPECT_EQ(told, 1);
}

// The cluster's OpenRouter configuration: only a newer one is taken, saved, and its key handed
// to this node's agents; a blank key leaves them the environment's key or none.
TEST_F(ConfigEvents, ANewerOpenRouterConfigIsSavedAndItsKeyUsedHere) {
  EXPECT_TRUE(openrouter_sync_is_stale(std::nullopt, 0));
  EXPECT_FALSE(openrouter_sync_is_stale(std::nullopt, 1));
  run(handle_openrouter_sync(services_, {.api_key = "sk-or-first", .updated_at = 100}));
  EXPECT_EQ(services_.sessions->openrouter_api_key(), "sk-or-first");
  EXPECT_NE(file().find("sk-or-first"), std::string::npos);
  // Equal and older stamps are stale.
  run(handle_openrouter_sync(services_, {.api_key = "sk-or-same-stamp", .updated_at = 100}));
  run(handle_openrouter_sync(services_, {.api_key = "sk-or-older", .updated_at = 50}));
  EXPECT_EQ(shared()->openrouter->api_key, "sk-or-first");
  EXPECT_EQ(services_.sessions->openrouter_api_key(), "sk-or-first");
  run(handle_openrouter_sync(services_, {.api_key = "  ", .updated_at = 200}));
  EXPECT_EQ(shared()->openrouter->updated_at, 200);
  EXPECT_EQ(services_.sessions->openrouter_api_key(), config::configured_openrouter_api_key(*shared()));
}

// A peer that may control this node asks it to restart: it restarts half a second after the
// answer went to the link, and an answer that cannot be sent (the driver is not linked) does not
// stop the restart.
TEST_F(ConfigEvents, APeerDrivenRestartFollowsItsAnswer) {
  std::atomic<int> restarts{0};
  services_.restart_daemon = [&] { ++restarts; };
  auto shared = std::shared_ptr<ClusterBridge>(&services_, [](ClusterBridge*) {});
  const auto start = std::chrono::steady_clock::now();
  run(serve_peer_restart(shared, peer_));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kPeerRestartDelay);
  EXPECT_EQ(restarts.load(), 1);
}

// The tunnel switch is written with its stamp even when it already has that value, the table
// made when missing; the answer (lost here: the driver is not linked) never stops the restart.
TEST_F(ConfigEvents, APeersTunnelToggleIsSavedAndRestartsEvenUnchanged) {
  std::atomic<int> restarts{0};
  services_.restart_daemon = [&] { ++restarts; };
  auto shared_services = std::shared_ptr<ClusterBridge>(&services_, [](ClusterBridge*) {});
  ASSERT_FALSE(shared()->tunnel);
  run(serve_peer_tunnel_toggle(shared_services, peer_, {false, 1234}));
  ASSERT_TRUE(shared()->tunnel);
  EXPECT_FALSE(shared()->tunnel->enabled);
  EXPECT_EQ(shared()->tunnel->enabled_updated_at, 1234);
  EXPECT_NE(file().find("enabled_updated_at = 1234"), std::string::npos) << file();
  EXPECT_EQ(restarts.load(), 1);
  // A save that fails (the folder is a file) answers and restarts nothing.
  std::ofstream(temp_.path() / "not-a-folder") << "x";
  services_.config_path = temp_.path() / "not-a-folder" / "config.toml";
  run(serve_peer_tunnel_toggle(shared_services, peer_, {true, 99}));
  EXPECT_EQ(restarts.load(), 1);
}

// Certificate and update requests are carried out by other features: a failure restarts
// nothing, and an update never restarts by itself here.
TEST_F(ConfigEvents, APeersCertificateAndUpdateRequests) {
  std::atomic<int> restarts{0};
  services_.restart_daemon = [&] { ++restarts; };
  auto shared_services = std::shared_ptr<ClusterBridge>(&services_, [](ClusterBridge*) {});
  std::vector<std::optional<std::string>> names;
  services_.provision_tls = [&](std::optional<std::string> name) -> asio::awaitable<Result<void>> {
    names.push_back(name);
    if (!name) co_return fail("wendro cert failed (exit Some(1)): no name");
    co_return Result<void>{};
  };
  run(serve_peer_enable_tls(shared_services, peer_, {std::nullopt}));
  EXPECT_EQ(restarts.load(), 0) << "a failed certificate keeps the daemon running";
  run(serve_peer_enable_tls(shared_services, peer_, {"node.example"}));
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{std::nullopt, "node.example"}));

  int updates = 0;
  services_.self_update = [&](std::string url, std::optional<std::string>, bool, bool defer)
      -> asio::awaitable<std::optional<Result<std::string>>> {
    ++updates;
    EXPECT_EQ(url, "https://updates.invalid/manifest.json");
    EXPECT_TRUE(defer);
    co_return std::nullopt;
  };
  // An update already running here answers this driver at once that one is in progress.
  log::Capture capture;
  run(serve_peer_self_update(shared_services, peer_, {"https://updates.invalid/manifest.json", "secret", false, true}));
  EXPECT_EQ(updates, 1);
  const auto logged = capture.text();
  EXPECT_NE(logged.find("cluster bridge: replying SelfUpdateFromUrlAck"), std::string::npos) << logged;
  EXPECT_NE(logged.find("is already in progress"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << "the token is never logged";
  EXPECT_EQ(restarts.load(), 1) << "an update never restarts by itself here";
}

// A synced cluster configuration: a newer tunnel switch is taken and restarts the daemon, the
// roster merges and is saved; a node that may not control this one changes nothing.
TEST_F(ConfigEvents, ASyncedClusterConfigFromAControllerOnly) {
  std::atomic<int> restarts{0};
  services_.restart_daemon = [&] { ++restarts; };
  peer_message::SyncClusterConfig sync;
  sync.peers = {"127.0.0.1:7300"};
  sync.peer_nodes = {{.node_id = peer_, .name = "b", .addresses = {"127.0.0.1:7300"}}};
  sync.tunnel_enabled = true;
  sync.tunnel_enabled_updated_at = 50;

  services_.node->state().set_controllers(std::set<Uuid>{Uuid::v4()});
  run(handle_config_sync(services_, peer_, sync));
  EXPECT_FALSE(shared()->tunnel);
  EXPECT_TRUE(shared()->cluster->peers.empty());

  services_.node->state().set_controllers(std::nullopt);
  run(handle_config_sync(services_, peer_, sync));
  ASSERT_TRUE(shared()->tunnel);
  EXPECT_TRUE(shared()->tunnel->enabled);
  EXPECT_EQ(shared()->cluster->peers, std::vector<std::string>{"127.0.0.1:7300"});
  EXPECT_EQ(shared()->cluster->peer_nodes[0].addresses, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:7300"}));
  EXPECT_NE(file().find("127.0.0.1:7300"), std::string::npos);
  EXPECT_TRUE(test_support::eventually([&] { return restarts.load() == 1; }, 5s, "the restart that applies the tunnel"));
  // An older switch is not taken, and restarts nothing.
  sync.tunnel_enabled = false;
  sync.tunnel_enabled_updated_at = 10;
  run(handle_config_sync(services_, peer_, sync));
  EXPECT_TRUE(shared()->tunnel->enabled);
  // A restart would follow after its delay: let that time pass and see that none came.
  std::this_thread::sleep_for(kTunnelSyncRestartDelay + std::chrono::milliseconds(200));
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(ConfigEvents, SyncedUpdateSettingsReplaceTheUpdateSection) {
  RemoteUpdateSettings settings;
  settings.auto_check = false;
  settings.interval_secs = 7200;
  run(handle_remote_update_sync(services_, settings));
  ASSERT_TRUE(shared()->update);
  EXPECT_FALSE(shared()->update->manifest_url) << "no address synced, none kept";
  EXPECT_NE(file().find("interval_secs = 7200"), std::string::npos) << file();
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
