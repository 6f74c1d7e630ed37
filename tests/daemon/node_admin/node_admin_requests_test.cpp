// The node's own administration on a node that runs alone: the command registry and session
// defaults, node commands, the standalone cluster settings, restarts and certificate
// provisioning, folder browsing, addresses and OS users.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/node_admin/cluster/settings.hpp"
#include "daemon/node_admin/host/daemon_log.hpp"
#include "daemon/node_admin/cluster/membership.hpp"
#include "daemon/node_admin/commands.hpp"
#include "daemon/node_admin/relayed_restart.hpp"
#include "daemon/node_admin/host/system_info.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::node_admin {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

struct Fixture {
  platform::testing::TempDir dir;
  NodeAdminServices s;
  std::vector<config::NodeCommand> session_commands;
  std::optional<std::optional<std::string>> session_shell;
  explicit Fixture(config::DaemonConfig initial = {}) {
    s.config = std::make_shared<config::SharedConfig>(std::move(initial));
    s.config_path = dir / "config.toml";
    s.set_session_commands = [this](std::vector<config::NodeCommand> c) { session_commands = std::move(c); };
    s.set_default_shell = [this](std::optional<std::string> shell) { session_shell = std::move(shell); };
    s.detect_shells = [] { return std::vector<config::NodeCommand>{{"bash", "/bin/bash", {}, true}}; };
  }
  config::ConfigSnapshot now() const { return s.config->snapshot(); }
};

server_message::ClusterActionAck ack_of(const std::vector<ServerMessage>& replies) {
  EXPECT_EQ(replies.size(), 1u);
  const auto* ack = replies.at(0).get<server_message::ClusterActionAck>();
  EXPECT_TRUE(ack) << to_json(replies.at(0));
  return ack ? *ack : server_message::ClusterActionAck{};
}

TEST(NodeAdminCommands, EmptyListStoresTheDetectedShellsEverywhere) {
  Fixture f;
  const auto ack = ack_of(run(update_node_commands(f.s, {.node_id = Uuid::v4(), .commands = {}})));
  EXPECT_EQ(ack.action, "update_node_commands");
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.message, "Node commands updated.");
  const std::vector<config::NodeCommand> shells{{"bash", "/bin/bash", {}, true}};
  EXPECT_EQ(f.session_commands, shells);
  EXPECT_EQ(f.now()->commands, shells);
  EXPECT_NE(read_text(f.s.config_path).find("/bin/bash"), std::string::npos);
}

TEST(NodeAdminCommands, AFailedSaveStillAnswersSuccessAndKeepsTheEdit) {
  Fixture f;
  std::ofstream(f.dir / "plain") << "x";
  f.s.config_path = f.dir / "plain" / "config.toml";  // below a file: fails for root too
  const auto ack = ack_of(run(update_node_commands(
      f.s, {.node_id = Uuid::v4(), .commands = {NodeCommand{"zsh", "/bin/zsh", {"-l"}, false}}})));
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.message, "Node commands updated.");
  ASSERT_EQ(f.now()->commands.size(), 1u);
  EXPECT_EQ(f.now()->commands[0].args, std::vector<std::string>{"-l"});
  EXPECT_FALSE(f.now()->commands[0].enabled);
}

// In a cluster the cluster node carries a change to the node it names: another node's list goes
// there exactly as received (an empty one too) and nothing changes here; this node's list is
// announced first and then stored; a hand-off that fails answers `ok` false and changes nothing.
TEST(NodeAdminCommands, InAClusterTheNamedNodeGetsTheChange) {
  Fixture f;
  const Uuid self = Uuid::v4(), other = Uuid::v4();
  std::vector<std::pair<Uuid, std::size_t>> commands_to;
  std::vector<std::pair<Uuid, std::optional<std::string>>> defaults_to;
  std::optional<std::string> refusal;
  f.s.cluster_node_id = [&] { return std::optional<Uuid>(self); };
  f.s.set_cluster_node_commands = [&](Uuid target, std::vector<NodeCommand> list) -> asio::awaitable<Result<void>> {
    if (refusal) co_return fail(*refusal);
    commands_to.emplace_back(target, list.size());
    co_return Result<void>{};
  };
  f.s.set_cluster_node_defaults = [&](Uuid target, const client_message::UpdateNodeDefaults& r) -> asio::awaitable<Result<void>> {
    if (refusal) co_return fail(*refusal);
    defaults_to.emplace_back(target, r.default_session_user);
    co_return Result<void>{};
  };

  auto ack = ack_of(run(update_node_commands(f.s, {.node_id = other, .commands = {}})));
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.message, "Node commands updated.");
  EXPECT_EQ(commands_to, (std::vector<std::pair<Uuid, std::size_t>>{{other, 0}})) << "the target decides what empty means";
  EXPECT_TRUE(f.now()->commands.empty()) << "nothing changes here";
  EXPECT_TRUE(f.session_commands.empty());

  ack = ack_of(run(update_node_commands(f.s, {.node_id = self, .commands = {}})));
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(commands_to.back(), (std::pair<Uuid, std::size_t>{self, 1}));  // the detected shells, announced
  EXPECT_EQ(f.now()->commands.size(), 1u);
  EXPECT_EQ(f.session_commands.size(), 1u);

  ack = ack_of(run(update_node_defaults(f.s, {.node_id = self, .default_session_user = "dev"})));
  EXPECT_TRUE(ack.ok);
  EXPECT_EQ(ack.message, "Node defaults updated.");
  ack = ack_of(run(update_node_defaults(f.s, {.node_id = other, .default_session_user = "ops"})));
  EXPECT_EQ(defaults_to, (std::vector<std::pair<Uuid, std::optional<std::string>>>{{self, "dev"}, {other, "ops"}}));
  EXPECT_FALSE(f.now()->default_session_user) << "the handler writes no defaults itself";
  EXPECT_FALSE(f.session_shell);

  refusal = "peer not connected: " + other.to_string();
  ack = ack_of(run(update_node_commands(f.s, {.node_id = other, .commands = {}})));
  EXPECT_FALSE(ack.ok);
  EXPECT_EQ(ack.message, "failed to update node commands: peer not connected: " + other.to_string());
  ack = ack_of(run(update_node_commands(f.s, {.node_id = self, .commands = {NodeCommand{"zsh", "/bin/zsh", {}, true}}})));
  EXPECT_FALSE(ack.ok);
  EXPECT_EQ(f.now()->commands.size(), 1u) << "a failed announcement leaves this node's list";
  EXPECT_EQ(f.now()->commands[0].name, "bash");
  ack = ack_of(run(update_node_defaults(f.s, {.node_id = other, .default_pty_shell = "/bin/zsh"})));
  EXPECT_FALSE(ack.ok);
  EXPECT_EQ(ack.message, "failed to update node defaults: peer not connected: " + other.to_string());
}

TEST(NodeAdminCommands, DefaultsAreSetClearedOrKept) {
  config::DaemonConfig initial;
  initial.default_pty_shell = "/bin/zsh";
  initial.default_session_user = "alice";
  initial.default_agent_dir = "/srv/agents";
  Fixture f(initial);
  const auto ack = ack_of(run(update_node_defaults(f.s, {.node_id = Uuid::v4(),
                                                          .default_pty_shell = "",
                                                          .default_session_user = std::nullopt,
                                                          .default_agent_dir = "/srv/other",
                                                          .agent_workspaces_dir = "/srv/ws"})));
  EXPECT_EQ(ack.message, "Node defaults updated.");
  EXPECT_FALSE(f.now()->default_pty_shell);
  EXPECT_EQ(f.now()->default_session_user, "alice");
  EXPECT_EQ(f.now()->default_agent_dir, "/srv/other");
  EXPECT_EQ(f.now()->agent_workspaces_dir, "/srv/ws");
  ASSERT_TRUE(f.session_shell);
  EXPECT_FALSE(*f.session_shell);  // new sessions lose the configured shell too
  const auto text = read_text(f.s.config_path);
  EXPECT_EQ(text.find("default_pty_shell"), std::string::npos) << text;
  EXPECT_NE(text.find("/srv/ws"), std::string::npos) << text;
}

TEST(NodeAdminCommands, RunNodeCommandAnswersOneReplyPerOutcome) {
  config::DaemonConfig initial;
  initial.commands = {{"off", "/bin/sh", {}, false}, {"twice", "/bin/sh", {}, false},
                      {"twice", "/bin/bash", {}, true},  {"bash", "/bin/bash", {}, true},
                      {"broken", "/nonexistent", {}, true}};
  Fixture f(initial);
  std::vector<std::pair<std::string, std::string>> started;
  f.s.start_command_session = [&](std::string name, std::string dir) -> asio::awaitable<Result<SessionInfo>> {
    if (name == "broken") co_return std::unexpected(Error("no such file").context("spawning /nonexistent"));
    started.emplace_back(name, dir);
    SessionInfo info;
    info.id = Uuid::v4();
    info.name = name;
    co_return info;
  };
  const std::string node = Uuid::v4().to_string();
  struct Case {
    std::string node_id, name, error;
  };
  const std::vector<Case> cases{
      {"not-a-uuid", "bash", "invalid node_id: expected a UUID"},
      {node, "x", "command 'x' not found on this node"},
      {node, "BASH", "command 'BASH' not found on this node"},  // names compare exactly
      {node, "off", "command is disabled"},
      {node, "twice", "command is disabled"},  // the first entry of a name wins
      {node, "broken", "failed to spawn session: spawning /nonexistent: no such file"},
  };
  for (const auto& c : cases) {
    auto replies = run(run_node_command(f.s, {.node_id = c.node_id, .command_name = c.name}));
    ASSERT_EQ(replies.size(), 1u);
    const auto* err = replies[0].get<server_message::NodeCommandError>();
    ASSERT_TRUE(err) << c.name << ": " << to_json(replies[0]);
    EXPECT_EQ(err->message, c.error);
    EXPECT_EQ(err->node_id, c.node_id);
    EXPECT_EQ(err->command_name, c.name);
  }
  EXPECT_TRUE(started.empty());

  // Any UUID names this node when it runs alone.
  auto replies = run(run_node_command(f.s, {.node_id = node, .command_name = "bash"}));
  const auto* ok = replies.at(0).get<server_message::NodeCommandStarted>();
  ASSERT_TRUE(ok) << to_json(replies[0]);
  EXPECT_EQ(ok->node_id, node);
  EXPECT_EQ(ok->session.name, "bash");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].second, fs::current_path().string());
}

TEST(NodeAdminSettings, StandaloneKeepsOnlyShortcutsAndTheTunnelSwitch) {
  config::DaemonConfig initial;
  initial.keyboard_shortcuts = {{"old", "x"}};
  Fixture f(initial);
  client_message::UpdateClusterConfig with_peers;
  with_peers.peers = std::vector<std::string>{};
  with_peers.keyboard_shortcuts = std::map<std::string, std::string>{{"new", "y"}};
  client_message::UpdateClusterConfig with_shell;
  with_shell.default_pty_shell = "/bin/zsh";
  for (const auto& refused : {with_peers, with_shell}) {
    auto replies = update_cluster_config(f.s, refused);
    const auto* err = replies.at(0).get<server_message::Error>();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, kNotClustered);
  }
  EXPECT_EQ(f.now()->keyboard_shortcuts, (std::map<std::string, std::string>{{"old", "x"}}));
  EXPECT_FALSE(fs::exists(f.s.config_path));

  client_message::UpdateClusterConfig settings;
  settings.tunnel_enabled = false;
  settings.keyboard_shortcuts = std::map<std::string, std::string>{{"new", "y"}};
  const auto ack = ack_of(update_cluster_config(f.s, settings));
  EXPECT_EQ(ack.action, "update_cluster_config");
  EXPECT_EQ(ack.message, "Settings saved.");
  ASSERT_TRUE(f.now()->tunnel);
  EXPECT_FALSE(f.now()->tunnel->enabled);
  EXPECT_EQ(f.now()->keyboard_shortcuts, (std::map<std::string, std::string>{{"new", "y"}}));

  std::ofstream(f.dir / "plain") << "x";
  f.s.config_path = f.dir / "plain" / "config.toml";
  auto failed = update_cluster_config(f.s, settings);
  const auto* err = failed.at(0).get<server_message::Error>();
  ASSERT_TRUE(err) << to_json(failed.at(0));
  EXPECT_TRUE(err->message.starts_with("failed to save config: ")) << err->message;
}

TEST(NodeAdminRestart, TheAckGoesFirstAndTheRestartFollowsTheDelay) {
  Fixture f;
  asio::io_context io;
  std::atomic<int> restarts = 0;
  f.s.restart_daemon = [&] { ++restarts; };
  f.s.restart_executor = io.get_executor();
  const auto started = std::chrono::steady_clock::now();
  auto replies = schedule_relayed_restart(f.s, "node-x");
  const auto* ack = replies.at(0).get<server_message::DaemonRestartAck>();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->node_id, "node-x");
  EXPECT_TRUE(ack->ok);
  EXPECT_EQ(ack->message, "restarting");
  EXPECT_EQ(restarts, 0);
  io.run();
  EXPECT_EQ(restarts, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRestartDelay);
}

// A fixture client: records its arguments, prints to both outputs, ends with `code`.
fs::path fake_cli(const fs::path& dir, int code, std::string_view out, std::string_view err) {
  const auto p = dir / "wendro";
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\n"
                   << "printf '" << out << "'\nprintf '" << err << "' >&2\nexit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(NodeAdminRestart, CertificateProvisioning) {
  struct Case {
    int code;
    std::string out, err;
    std::optional<std::string> name;
    bool ok;
    std::string message, args;
  };
  const std::vector<Case> cases{
      {1, "only stdout", "", std::nullopt, false, "wendro cert failed (exit Some(1)): \nonly stdout", "cert\n--config\n"},
      {2, "", "  no tailscale  ", "box.ts.net", false, "wendro cert failed (exit Some(2)): no tailscale",
       "cert\n--config\n"},
      {0, "", "", "box.ts.net", true, "certificate provisioned, restarting", "cert\n--config\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    asio::io_context io;
    int restarts = 0;
    f.s.restart_daemon = [&] { ++restarts; };
    f.s.restart_executor = io.get_executor();
    f.s.cli_program = fake_cli(f.dir.path(), c.code, c.out, c.err);
    auto replies = run(provision_tls_and_restart(f.s, "node-x", c.name));
    const auto* ack = replies.at(0).get<server_message::TlsSetupAck>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->node_id, "node-x");
    EXPECT_EQ(ack->ok, c.ok);
    EXPECT_EQ(ack->message, c.message);
    std::string args = c.args + f.s.config_path.string() + "\n";
    if (c.name) args += "--name\n" + *c.name + "\n";
    EXPECT_EQ(read_text(f.dir / "args"), args);
    io.run();
    EXPECT_EQ(restarts, c.ok ? 1 : 0) << c.message;
  }
  Fixture f;
  f.s.cli_program = f.dir / "absent";
  auto replies = run(provision_tls_and_restart(f.s, "node-x", std::nullopt));
  const auto* ack = replies.at(0).get<server_message::TlsSetupAck>();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->ok);
  EXPECT_TRUE(ack->message.starts_with("failed to launch '" + (f.dir / "absent").string() + "': ")) << ack->message;
}

TEST(NodeAdminBrowse, ListsSubFoldersOnlyAndExpandsTheHome) {
  platform::testing::TempDir home;
  for (const char* d : {"b", "B", "a", "src"}) fs::create_directory(home / d);
  fs::create_directory(home / "src" / "inner");
  std::ofstream(home / "file.txt") << "x";
  fs::create_directory_symlink(home / "a", home / "link-to-a");
  config::DaemonConfig config;
  config.default_working_dir = home.path().string();

  const auto listing = [&](const std::string& path) {
    auto reply = handle_list_directory(config, path);
    const auto* l = reply.get<server_message::DirectoryListing>();
    EXPECT_TRUE(l) << path << ": " << to_json(reply);
    return l ? *l : server_message::DirectoryListing{};
  };
  for (const std::string path : {"", ".", "~"}) {
    const auto l = listing(path);
    EXPECT_EQ(l.path, home.path().string()) << path;
    EXPECT_EQ(l.entries, (std::vector<std::string>{"B", "a", "b", "src"})) << path;
    EXPECT_EQ(l.parent, home.path().parent_path().string());
  }
  for (const std::string path : {"~/src", "~\\src", "~//\\/src"})
    EXPECT_EQ(listing(path).entries, std::vector<std::string>{"inner"}) << path;
  for (const std::string path : {"~~", "~name", "src~"}) EXPECT_EQ(expand_home(config, path), path);
  EXPECT_EQ(listing("/").parent, std::nullopt);

  const auto missing = (home / "nope").string();
  auto reply = handle_list_directory(config, missing);
  const auto* err = reply.get<server_message::Error>();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "cannot open " + missing + ": No such file or directory");
  reply = handle_list_directory(config, (home / "file.txt").string());
  ASSERT_TRUE(reply.get<server_message::Error>());
}

TEST(NodeAdminBrowse, HomeRules) {
  config::DaemonConfig config;
  config.env = {{"USERPROFILE", ""}, {"HOME", "/srv/home-from-env"}};
  EXPECT_EQ(resolve_home_dir(config), "/srv/home-from-env");
  config.default_working_dir = "/srv/work";
  EXPECT_EQ(resolve_home_dir(config), "/srv/work");
  config.default_working_dir = "";
  config.env.clear();
  const auto self = platform::current_account();
  ASSERT_TRUE(self);
  EXPECT_EQ(resolve_home_dir(config), self->home.string());
}

TEST(NodeAdminBrowse, BrowsingStartsAtTheWorkingFolderThenTheUsersFolder) {
  platform::testing::TempDir users;
  config::DaemonConfig config;
  config.env = {{"HOME", "/srv/home-from-env"}};
  EXPECT_EQ(default_browse_dir(config, users.path()), users.path().string());
  EXPECT_EQ(default_browse_dir(config, users / "missing"), "/srv/home-from-env");
  config.default_working_dir = "/srv/work";
  EXPECT_EQ(default_browse_dir(config, users.path()), "/srv/work");
}

TEST(NodeAdminRestart, TunnelSwitchIsSavedStampedAndRestartsLater) {
  Fixture f;
  asio::io_context io;
  std::atomic<int> restarts = 0;
  f.s.restart_daemon = [&] { ++restarts; };
  f.s.restart_executor = io.get_executor();
  f.s.audit_log = audit::AuditLog::open(f.dir / "audit.log");
  const auto started = std::chrono::steady_clock::now();
  auto replies = relay_tunnel_enable(f.s, true, 1234);
  const auto* ack = replies.at(0).get<server_message::TunnelSetupAck>();
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->ok);
  EXPECT_EQ(ack->message, "Wendro Tunnel enabled on this node, restarting.");
  ASSERT_TRUE(f.now()->tunnel);
  EXPECT_TRUE(f.now()->tunnel->enabled);
  EXPECT_EQ(f.now()->tunnel->enabled_updated_at, 1234);
  EXPECT_NE(read_text(f.dir / "audit.log").find("cluster_config_updated"), std::string::npos);
  io.run();
  EXPECT_EQ(restarts, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kTunnelRestartDelay);

  // A failed save answers false and neither restarts nor records anything.
  std::ofstream(f.dir / "blocked") << "";
  f.s.config_path = f.dir / "blocked" / "config.toml";
  io.restart();
  replies = relay_tunnel_enable(f.s, false, 2000);
  ack = replies.at(0).get<server_message::TunnelSetupAck>();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->ok);
  EXPECT_TRUE(ack->message.starts_with("failed to save config: ")) << ack->message;
  io.run();
  EXPECT_EQ(restarts, 1);
}

TEST(NodeAdminDaemonLog, LinesOfThisNodeAndTheReadFailureText) {
  Fixture f;
  std::size_t asked = 0;
  f.s.daemon_log_tail = [&](std::size_t n) -> Result<std::vector<std::string>> {
    asked = n;
    return std::vector<std::string>{"one", "two"};
  };
  auto replies = run(get_daemon_log(f.s, {.lines = std::nullopt, .node_id = std::nullopt}));
  const auto* log = replies.at(0).get<server_message::DaemonLog>();
  ASSERT_TRUE(log) << to_json(replies.at(0));
  EXPECT_EQ(asked, 500u);
  EXPECT_EQ(log->node_id, "standalone");
  EXPECT_EQ(log->lines, (std::vector<std::string>{"one", "two"}));

  // Any node a standalone daemon is asked about is this one (any text reads as a node name).
  replies = run(get_daemon_log(f.s, {.lines = 3, .node_id = "laptop"}));
  ASSERT_TRUE(replies.at(0).get<server_message::DaemonLog>()) << to_json(replies.at(0));
  EXPECT_EQ(asked, 3u);
  f.s.daemon_log_tail = [](std::size_t) -> Result<std::vector<std::string>> { return fail("disk gone"); };
  replies = run(get_daemon_log(f.s, {.lines = 3, .node_id = "standalone"}));
  const auto* err = replies.at(0).get<server_message::Error>();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "failed to read daemon log: disk gone");
}

TEST(NodeAdminAddresses, LoopbackV4IsLeftOut) {
  auto reply = handle_get_local_addresses({"127.0.0.1", "192.168.1.5", "::1", "127.1.2.3", "12"});
  const auto* a = reply.get<server_message::LocalAddresses>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->addresses, (std::vector<std::string>{"192.168.1.5", "::1", "12"}));
}

TEST(NodeAdminOsUsers, TheTableFromAFixturePasswdFile) {
  const auto accounts = platform::parse_passwd(
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
      "zed:x:1001:1001::/home/zed:/bin/zsh\n"
      "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
      "locked:x:1002:1002::/home/locked:/bin/false\n"
      "nohome:x:1003:1003:::/bin/sh\n"
      "broken line\n"
      "svc:x:999:999::/var/svc:/bin/sh\n");
  ASSERT_EQ(accounts.size(), 8u);
  const auto listed = platform::login_users(accounts, 1000);
  std::vector<std::string> names;
  for (const auto& u : listed) names.push_back(u.account.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "root", "zed"}));
  auto reply = os_user_list_reply("standalone", listed);
  const auto* list = reply.get<server_message::OsUserList>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->node_id, "standalone");
  ASSERT_EQ(list->users.size(), 3u);
  EXPECT_EQ(list->users[0].uid, 1000u);
  EXPECT_FALSE(list->users[0].is_system);
  EXPECT_TRUE(list->users[1].is_system);
  EXPECT_EQ(list->users[2].home_dir, "/home/zed");

  EXPECT_EQ(platform::uid_min_from_login_defs("# UID_MIN 5\nUID_MINIMUM 7\nUID_MIN\t\t 2000\n"), 2000u);
  EXPECT_EQ(platform::uid_min_from_login_defs("UID_MAX 60000\n"), platform::kDefaultUidMin);
}

}  // namespace
}  // namespace wendro::daemon::node_admin
