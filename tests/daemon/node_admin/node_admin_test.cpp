// A node that runs alone answers `cluster_status` with its own record and no peers, and
// `get_cluster_config` from its configuration, showing the cluster token only to the admin
// identity and never when the configuration restricts this node.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/node_admin/cluster/config.hpp"
#include "daemon/node_admin/cluster/status.hpp"
#include "daemon/node_admin/cluster/membership.hpp"
#include "daemon/node_admin/handlers.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::node_admin {
namespace {

namespace asio = boost::asio;

// Both the services and the expectations use this one value, so an identity in a reply can only
// match if it came through the services.
const std::string kIdentity(64, 'a');
// The parse result is dereferenced unchecked while the program's static objects are set up, so the
// literal has to stay a valid UUID; otherwise there is no value to read.
const Uuid kNode = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Only the identity, the host name and the pairing status are wired here. Everything else in the
// services stays at its default, so a test has to set `config` before it calls anything that reads
// the configuration, and add the other callbacks it wants to observe.
NodeAdminServices services_with(std::optional<std::string> host_name) {
  NodeAdminServices s;
  s.identity_hex = kIdentity;
  // Captured by copy, because the callback is kept in the returned services and runs after this
  // function's parameter is gone.
  s.host_name = [host_name] { return host_name; };
  // Pairing is judged by the presence of the section alone: with none the state is None, which is
  // what the test of an empty configuration expects to find in the reply.
  s.pairing_status = [](const std::optional<config::PairingSection>& section) {
    return PairingStatus{.state = section ? PairingState::Active : PairingState::None};
  };
  return s;
}

// The stored values are fixed, so tests can compare port and addresses literally. Tests that do
// not look at the token pass an empty one.
config::ClusterSection section(std::string token) {
  config::ClusterSection c;
  c.node_id = kNode;
  c.peer_port = 9300;
  c.cluster_token = std::move(token);
  c.advertise_addresses = {"10.0.0.5:9300"};
  return c;
}

TEST(ClusterStatus, DisplayNameFallsBackFromSectionToTopLevelToHost) {
  struct Case {
    // The cases fill these by position, so their order is also the order of preference: section,
    // then top level, then host. `expected` is optional too, because with no source at all the
    // answer has to be no name rather than an empty one.
    std::optional<std::string> in_section, top_level, host, expected;
  };
  const std::vector<Case> cases{
      {"sect", "top", "host", "sect"},
      {std::nullopt, "top", "host", "top"},
      {std::nullopt, std::nullopt, "host", "host"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    config::DaemonConfig config;
    config.display_name = c.top_level;
    // The section exists only when the case names it, so the later cases run with no cluster
    // section whatsoever. Every level below the winning one is still set, which shows that the
    // higher one is preferred and not merely the only one present.
    if (c.in_section) {
      config.cluster = section("");
      config.cluster->display_name = c.in_section;
    }
    EXPECT_EQ(standalone_cluster_info(config, services_with(c.host)).display_name, c.expected)
        << c.in_section.value_or("-") << " " << c.top_level.value_or("-") << " " << c.host.value_or("-");
  }
}

TEST(ClusterStatus, StandaloneRecordHasNoPeersAndEveryKey) {
  config::DaemonConfig config;
  config.tls_cert = "/etc/cert.pem";  // a certificate without a key serves no TLS
  config.default_pty_shell = "/bin/zsh";
  auto admin = services_with("box");
  // The shared configuration is made from `config` as it stands now. The key path set further down
  // goes into the local `config`, so that last check passes it to `standalone_cluster_info`
  // directly instead of asking `cluster_status` again.
  admin.config = std::make_shared<config::SharedConfig>(config);
  auto replies = cluster_status(admin);
  ASSERT_EQ(replies.size(), 1u);
  // `get` gives a null pointer when the reply is of another kind, so the pointer is asserted
  // before the fields are read.
  const auto* status = replies[0].get<server_message::ClusterStatus>();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->cluster.node_id.is_nil());
  EXPECT_TRUE(status->cluster.peers.empty());
  EXPECT_FALSE(status->cluster.web_tls);
  EXPECT_EQ(status->cluster.identity, kIdentity);
  EXPECT_EQ(status->cluster.default_pty_shell, "/bin/zsh");

  // The typed record cannot tell an omitted key from an empty value, so the JSON text is searched
  // as well: empty lists have to appear as `[]` and missing values as `null`, not be dropped.
  const std::string text = to_json(replies[0]);
  for (const char* part : {R"("node_id":"00000000-0000-0000-0000-000000000000")", R"("peers":[])", R"("addresses":[])",
                           R"("last_heartbeat":null)", R"("commands":[])", R"("trust_zones":null)",
                           R"("unowned_peer_addresses":[])", R"("vault_blocked_peers":[])"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

  // With the certificate from above and now a key, both halves are present and the flag turns
  // true.
  config.tls_key = "/etc/key.pem";
  EXPECT_TRUE(standalone_cluster_info(config, admin).web_tls);
}

// The own record carries this node's self-update flag, alone or in a cluster.
TEST(ClusterStatus, TheOwnRecordSaysWhetherThisNodeIsUpdating) {
  auto admin = services_with("box");
  admin.config = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
  // One variable stands for the updater's state; the callback wired below refers to it, so
  // changing it here changes what the next status reports.
  bool updating = false;
  // A new status is requested on each call, so nothing from an earlier reply can satisfy a later
  // check. `at(0)` throws if there is no reply.
  auto own_flag = [&] {
    return cluster_status(admin).at(0).get<server_message::ClusterStatus>()->cluster.update_in_progress;
  };
  EXPECT_FALSE(own_flag());  // no flag wired: never
  admin.update_in_progress = [&] { return updating; };
  // The order matters: `cluster_info`, once wired, stays wired, so the round without it has to
  // come first.
  for (bool clustered : {false, true}) {
    // The callback hands out the same default record every time, yet the flag is expected to be
    // true and then false. It therefore has to be filled in by `cluster_status` from
    // `update_in_progress`, not taken from the record.
    if (clustered) admin.cluster_info = [] { return std::optional<ClusterInfo>(ClusterInfo{}); };
    // True is checked before false in both rounds, so a reply that kept the earlier value would
    // fail one of the two.
    updating = true;
    EXPECT_TRUE(own_flag()) << clustered;
    updating = false;
    EXPECT_FALSE(own_flag()) << clustered;
  }
}

// A node that left a cluster still lists the records its configuration kept.
TEST(Membership, StoredRecordsOrNoneAndNoChangesAlone) {
  auto admin = services_with("box");
  admin.config = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
  auto none = get_cluster_members(admin);
  ASSERT_EQ(none.size(), 1u);
  // The whole text is compared, which fixes the answer without a cluster section as an ordinary
  // reply holding an empty list, not an error.
  EXPECT_EQ(to_json(none[0]), R"({"type":"cluster_members","records":[]})");

  config::DaemonConfig config;
  // The services have no cluster wired, so the record found below can come only from this stored
  // section.
  config.cluster = section("");
  config.cluster->members.push_back({.node_id = *Uuid::parse("11111111-2222-4333-8444-555555555555"),
                                     .identity = std::string(64, 'a'), .admitted = true, .updated_at = 7});
  // A new shared configuration replaces the empty one, and the same services then answer from it.
  admin.config = std::make_shared<config::SharedConfig>(config);
  auto kept = get_cluster_members(admin);
  const auto* members = kept.at(0).get<server_message::ClusterMembers>();
  ASSERT_EQ(members->records.size(), 1u);
  EXPECT_EQ(members->records[0].identity, std::string(64, 'a'));
  EXPECT_EQ(members->records[0].updated_at, 7);
  EXPECT_TRUE(members->records[0].admitted);

  // The action name passed in comes back in the acknowledgement, together with `ok` false, so a
  // client can match the refusal to its request.
  EXPECT_EQ(to_json(refuse_membership_change("revoke_member").at(0)),
            R"({"type":"cluster_action_ack","action":"revoke_member","ok":false,"message":"this daemon is not )"
            R"(configured for cluster mode - use InitCluster or AdoptNode to set up clustering"})");
}

TEST(ClusterConfig, WithoutASectionTheDefaultsAndNoToken) {
  // The last argument allows the token. It is still missing below, so its absence comes from the
  // missing section and not from a refusal.
  const auto out = standalone_cluster_config(config::DaemonConfig{}, services_with("box"), true);
  // Here the id is text, and a node without one shows the nil UUID instead of an empty string.
  EXPECT_EQ(out.node_id, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(out.peer_port, 9179);
  EXPECT_TRUE(out.peers.empty());
  EXPECT_TRUE(out.advertise_addresses.empty());
  EXPECT_EQ(out.cluster_token, std::nullopt);
  EXPECT_EQ(out.identity, kIdentity);
  EXPECT_EQ(out.pairing.state, PairingState::None);
  EXPECT_FALSE(out.tunnel_enabled);
}

// With none configured, the session user derived from the projects at start is shown: it is
// what plain sessions run as, and the projects it came from may be a session's writing.
TEST(ClusterConfig, TheSessionUserInForceIsShown) {
  // Three steps on one set of services: no source gives nothing, the callback alone gives "alice",
  // and a configured user wins although the callback is still wired.
  auto services = services_with("box");
  EXPECT_EQ(standalone_cluster_config(config::DaemonConfig{}, services, true).default_session_user, std::nullopt);
  services.session_user_in_force = [] { return std::optional<std::string>("alice"); };
  EXPECT_EQ(standalone_cluster_config(config::DaemonConfig{}, services, true).default_session_user, "alice");
  config::DaemonConfig configured;
  configured.default_session_user = "bob";
  EXPECT_EQ(standalone_cluster_config(configured, services, true).default_session_user, "bob");
}

TEST(ClusterConfig, TheTokenIsShownOnlyWhereAllowed) {
  struct Case {
    const char* what;
    bool allowed;
    // Left empty, the case has no vault at all; it does not mean a vault without nodes.
    std::vector<std::string> vault_nodes;  // a vault kept on these nodes
    std::optional<std::string> expected;
  };
  // The first two cases differ only in the permission, the last two only in whether the vault's
  // list names this node. "vault kept elsewhere" withholds the token even though the caller is
  // allowed to see it, so permission alone is not enough.
  const std::vector<Case> cases{
      {"admin", true, {}, "secret-token"},
      {"not admin", false, {}, std::nullopt},
      {"vault kept here", true, {kNode.to_string()}, "secret-token"},
      {"vault kept elsewhere", true, {Uuid::v4().to_string()}, std::nullopt},
  };
  for (const auto& c : cases) {
    config::DaemonConfig config;
    config.cluster = section("secret-token");
    // The vault lists its nodes as text, which is why the cases write `kNode` and the random id
    // with `to_string`.
    if (!c.vault_nodes.empty()) config.vaults.push_back(config::VaultSection{.id = "v", .nodes = c.vault_nodes});
    const auto out = standalone_cluster_config(config, services_with("box"), c.allowed);
    EXPECT_EQ(out.cluster_token, c.expected) << c.what;
    // Only the token is held back: id, port and addresses are expected unchanged in every case,
    // the refused ones included.
    EXPECT_EQ(out.node_id, kNode.to_string()) << c.what;
    EXPECT_EQ(out.peer_port, 9300) << c.what;
    EXPECT_EQ(out.advertise_addresses, std::vector<std::string>{"10.0.0.5:9300"}) << c.what;
  }
}

// The first text the handler of `kind` sends, for a connection of `who`.
std::string first_reply(const server::HandlerTable& table, ClientMessageKind kind, ConnectionIdentity who) {
  // The test keeps its own hold on this channel, since the reply is taken from it after the
  // handler has finished.
  auto items = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out{items};
  auto replies = std::make_shared<server::ReplyChannel>(4);
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(std::move(who));
  // The locals handed to the request context stay alive until `run` has returned and the result
  // has been read, so the handler can use them across its suspensions.
  const std::string connection = "conn-1";
  auto request = ClientMessage::of(kind);
  asio::io_context io;
  // The lookup result is dereferenced unchecked, so the table needs a handler for `kind` before
  // this is called. Reading `request.kind` beside the move is sound because C++17 evaluates the
  // called expression before its arguments.
  auto done = asio::co_spawn(io, (*table.find(request.kind))(server::RequestContext{out, replies, identity, connection, {}},
                                                             std::move(request)),
                             asio::use_future);
  // This drives the handler on the calling thread and returns once no work is left, so the future
  // is ready when it is read. An exception from the handler would come out of `get`.
  io.run();
  EXPECT_TRUE(done.get());
  // Only the first queued item is looked at. With none the result is an empty string, which makes
  // the callers' searches fail instead of crashing; an item that is not text makes `std::get`
  // throw.
  auto item = items->try_pop();
  return item ? std::get<server::WriterItem::Text>(item->v).text : std::string();
}

// The handler decides the token flag from the connection's identity.
TEST(NodeAdminHandlers, OnlyTheAdminIdentityGetsTheToken) {
  config::DaemonConfig config;
  config.cluster = section("secret-token");
  auto admin = std::make_shared<NodeAdminServices>(services_with("box"));
  admin->config = std::make_shared<config::SharedConfig>(config);
  server::HandlerTable table;
  add_node_admin_handlers(table, admin);
  // Table and services are the same for both callers, so the identity is the only thing that can
  // change the answer.
  const auto answer = [&](ConnectionIdentity who) {
    return first_reply(table, ClientMessageKind::GetClusterConfig, std::move(who));
  };
  EXPECT_NE(answer(ConnectionIdentity{AdminIdentity{}}).find(R"("cluster_token":"secret-token")"), std::string::npos);
  // A member still gets the key, with `null` as its value, so the shape of the reply does not
  // depend on who asks.
  EXPECT_NE(answer(ConnectionIdentity{MemberIdentity{.account_id = "m"}}).find(R"("cluster_token":null)"),
            std::string::npos);
}

// The build facts come from the daemon; the storage figure counts the data folder's files
// (nested ones too, links not followed), walked off the request's own thread.
TEST(NodeAdminHandlers, ClusterStatusCarriesBuildFactsAndStorage) {
  platform::testing::TempDir data;
  // This folder holds only the link targets. It lies apart from the data folder, so its bytes can
  // enter the figure only through a followed link.
  platform::testing::TempDir outside;
  const auto write = [](const std::filesystem::path& p, std::size_t bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the full size is on disk
    // before anything measures it.
    std::ofstream(p) << std::string(bytes, 'x');
  };
  // 1000 bytes here and 234 in the nested file make the 1234 expected as `used_bytes`. Following
  // either link would add the 50000 bytes of `big`.
  write(data.path() / "data.sqlite3", 1000);
  write(data.path() / "holders" / "deep" / "file", 234);
  write(outside.path() / "big", 50000);
  std::filesystem::create_symlink(outside.path() / "big", data.path() / "link");
  std::filesystem::create_directory_symlink(outside.path(), data.path() / "dir-link");

  // Declared before the services and the table, so it is destroyed after them: the services keep
  // only a plain pointer to it.
  asio::thread_pool pool(1);
  auto admin = std::make_shared<NodeAdminServices>(services_with("box"));
  admin->config = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
  admin->programs = [] { return ProgramFactsView{.daemon_hash = std::string(64, 'f'), .cli_version = "1.2.3"}; };
  admin->build_date = "2026-01-02T03:04:05Z";
  admin->data_dir = data.path();
  admin->blocking = &pool;
  server::HandlerTable table;
  add_node_admin_handlers(table, admin);
  const std::string text = first_reply(table, ClientMessageKind::ClusterStatus, ConnectionIdentity{AdminIdentity{}});
  // The storage part is matched as a whole object, so the path and the byte count have to appear
  // together and in this order.
  for (const std::string& part :
       {R"("daemon_hash":")" + std::string(64, 'f') + R"(")", std::string(R"("build_date":"2026-01-02T03:04:05Z")"),
        std::string(R"("cli_version":"1.2.3")"),
        R"("storage":{"data_dir":")" + data.path().string() + R"(","used_bytes":1234})",
        std::string(R"("metrics":null)"), std::string(R"("tunnel_endpoint_id":null)")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

  // Without a data folder there is no figure rather than a zero.
  admin->data_dir.clear();
  // The handlers are not registered again; they see the cleared folder because they work on the
  // same services object that the test holds.
  EXPECT_NE(first_reply(table, ClientMessageKind::ClusterStatus, ConnectionIdentity{AdminIdentity{}}).find(R"("storage":null)"),
            std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::node_admin
