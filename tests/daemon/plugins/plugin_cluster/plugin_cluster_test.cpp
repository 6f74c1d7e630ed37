// A plugin installed through one node for another, on two real daemons: the record saved on
// node 1 while node 2 is away (and node 1 restarted since) still reaches node 2 when it comes
// back, node 2 installs it and node 1 does not, and a removal on node 1 uninstalls it on node 2.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

// Runs two daemons and controls them only through the built client, as a user would. wendro() runs
// one client command against a node, and status_shows() repeats a status command until the text
// appears, since the nodes exchange records in the background. SetUp works in a fixed order: the
// cluster's config files first, then under root the plugin account and its entry in those files,
// then the plugin repository, which is handed to that account.
const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
constexpr const char* kPluginAccount = "wendro-plugin-cluster";

// A status of -1 means that the client could not be started or ran out of time, so a check for 0
// covers those cases too.
struct Ran {
  int status = -1;
  std::string out, err;
};

class PluginCluster : public ClusterDaemons {
 protected:
  // root_ is opened with mode 0755 because the plugin account has to reach the repository and its
  // home below it.
  void SetUp() override {
    ClusterDaemons::SetUp();
    ::chmod(root_.c_str(), 0755);
    write_cluster(2);
    if (::geteuid() == 0) {
      // Plugins never run as root: the daemons run them as an account of their own.
      const fs::path home = root_ / "home";
      // useradd runs only if the account does not exist yet. An account left from an earlier run
      // is used again.
      if (std::system((std::string("id -u ") + kPluginAccount + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d " + home.string() + " " + kPluginAccount).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << kPluginAccount;
      // An account that already existed may point to the home of an earlier run, so it is moved to
      // this run's folder.
      std::system(("usermod -d " + home.string() + " " + kPluginAccount + " >/dev/null 2>&1").c_str());
      fs::create_directories(home);
      std::system((std::string("chown ") + kPluginAccount + " " + home.string()).c_str());
      account_ = true;
      for (const auto& node : nodes_) {
        auto text = slurp(node->config());
        // The key belongs to the top level of the TOML file. Placed after the [cluster] header it
        // would become part of that table, so it goes right before it.
        text.insert(text.find("[cluster]"), std::string("default_session_user = \"") + kPluginAccount + "\"\n");
        std::ofstream(node->config()) << text;
      }
    }
    make_repository();
  }
  // The daemons stop first: userdel can refuse an account that still has running processes.
  void TearDown() override {
    ClusterDaemons::TearDown();
    if (account_) std::system((std::string("userdel ") + kPluginAccount + " 2>/dev/null").c_str());
  }

  void make_repository() {
    repo_ = root_ / "repo";
    fs::create_directories(repo_ / "bin");
    fs::copy_file(fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "plugin_fixture", repo_ / "bin" / "plugin_fixture");
    std::ofstream(repo_ / "wendro-plugin.toml")
        << "id = \"fixture\"\nname = \"Fixture\"\nversion = \"1.0\"\n"
        << "[[commands]]\nid = \"go\"\ntitle = \"Go\"\ncontext = \"global\"\nrun = [\"bin/plugin_fixture\", \"command\"]\n";
    // The branch is named here because the test installs "--ref main", and the name and e-mail are
    // given inline so that the commit needs no git settings on the machine.
    const std::string init = "cd " + repo_.string() +
                             " && git init -q -b main && git add -A && git -c user.name=t -c user.email=t@t commit -qm first";
    ASSERT_EQ(std::system(init.c_str()), 0);
    // Done after the commit, so that git's own files change owner too; git refuses to work in a
    // repository that belongs to another account.
    if (account_) std::system((std::string("chown -R ") + kPluginAccount + " " + repo_.string()).c_str());
  }

  // The built client against node i.
  Ran wendro(int i, const std::vector<std::string>& args) {
    platform::ProcessOptions options;
    options.program = kWendro;
    options.args = args;
    // Starting from an empty environment keeps the settings of whoever runs the tests away from
    // the client. HOME and XDG_CONFIG_HOME point below root_ for the same reason.
    options.env = platform::Environment::empty();
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string());
    options.env.add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(nodes_[i]->client.port()));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn");
    options.env.add("NO_COLOR", "1");
    options.env.add("PATH", "/usr/bin:/bin");
    auto run = platform::run(options, "", std::chrono::seconds(60));
    if (!run) return {-1, "", run.error().to_string()};
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }

  // `plugin status` of node `of`, asked of node `via`, until it holds the text.
  ::testing::AssertionResult status_shows(int via, int of, const std::string& text) {
    Ran last;
    // 240 rounds with a pause of 250 ms make 60 s, plus the time the commands take. The last
    // output is kept for the failure message.
    for (int i = 0; i < 240; ++i) {
      last = wendro(via, {"plugin", "status", "--node", nodes_[of]->id.to_string()});
      if (last.status == 0 && last.out.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(250ms);
    }
    return ::testing::AssertionFailure() << "no '" << text << "' in: " << last.out << last.err;
  }

  void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ASSERT_GE(wait_exit(pid, 30s), 0);
  }

  // With two nodes each has exactly one peer, so "1" means fully connected.
  bool linked(int i) { return metric(i, "wendro_cluster_peers_connected") == "1"; }

  fs::path repo_;
  bool account_ = false;
};

TEST_F(PluginCluster, ARecordSavedWhileItsNodeWasAwayIsInstalledThereAfterARestartAndRemovedFromThere) {
  const pid_t first = start_node(0);
  const pid_t second = start_node(1);
  // Nodes count from 0 here and their logs from 1, so the log of node i is stderr_of(i + 1).
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return linked(i); }, 60s, "linked")) << slurp(stderr_of(i + 1));
  // Node 2 must be down before the install, or the record could reach it directly and the restart
  // would prove nothing.
  stop(second);

  const std::string url = "file://" + repo_.string();
  // The command goes to node 1 but names node 2 as the only target. It must succeed although that
  // target is away.
  auto installed = wendro(0, {"plugin", "install", url, "--ref", "main", "--on", nodes_[1]->id.to_string(), "--yes"});
  ASSERT_EQ(installed.status, 0) << installed.err << slurp(stderr_of(1));

  // Node 1 forgets its gossip queue in a restart; its store still holds the record.
  stop(first);
  start_node(0);
  start_node(1);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return linked(i); }, 60s, "linked again")) << slurp(stderr_of(i + 1));

  EXPECT_TRUE(status_shows(0, 1, "ready")) << slurp(stderr_of(2));
  // The spaces are part of the match: the text follows the column layout of the status output.
  EXPECT_TRUE(status_shows(0, 0, "fixture                  not_targeted")) << "the record names node 2 only";

  auto removed = wendro(0, {"plugin", "rm", "fixture"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // Asked of node 2 itself, so this shows its own state and not what node 1 believes.
  EXPECT_TRUE(status_shows(1, 1, "No plugins on this node.")) << slurp(stderr_of(2));
}

}  // namespace
}  // namespace wendro::daemon::process_test
