// The built `wendro plugin` against a real wendrod and a plugin repository the test makes: a
// source inspected, installed after approval, listed, its view rendered and its command run,
// then disabled and removed, each step as a user sees it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::client {
namespace {

using daemon::process_test::kToken;
using daemon::process_test::slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
constexpr const char* kPluginAccount = "wendro-plugin-live";

struct Ran {
  int status = -1;
  std::string out, err;
};

class PluginRoad : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    ::chmod(root_.c_str(), 0755);
    if (::geteuid() == 0) {
      // Plugins never run as root: the daemon runs them as an account of their own.
      const fs::path home = root_ / "home";
      if (std::system((std::string("id -u ") + kPluginAccount + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d " + home.string() + " " + kPluginAccount).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << kPluginAccount;
      std::system(("usermod -d " + home.string() + " " + kPluginAccount + " >/dev/null 2>&1").c_str());
      fs::create_directories(home);
      std::system((std::string("chown ") + kPluginAccount + " " + home.string()).c_str());
      account_ = true;
      std::ofstream(config_, std::ios::app) << "default_session_user = \"" << kPluginAccount << "\"\n";
    }
    make_repository();
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }
  void TearDown() override {
    DaemonProcess::TearDown();
    if (account_) std::system((std::string("userdel ") + kPluginAccount + " 2>/dev/null").c_str());
  }

  void make_repository() {
    repo_ = root_ / "repo";
    fs::create_directories(repo_ / "bin");
    fs::copy_file(fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "plugin_fixture", repo_ / "bin" / "plugin_fixture");
    std::ofstream(repo_ / "wendro-plugin.toml")
        << "id = \"fixture\"\nname = \"Fixture\"\nversion = \"1.0\"\naccounts = [\"azure_devops\"]\n"
        << "[[views]]\nid = \"main\"\ntitle = \"Main\"\nrun = [\"bin/plugin_fixture\", \"view\"]\n"
        << "[[commands]]\nid = \"go\"\ntitle = \"Go\"\ncontext = \"global\"\nrun = [\"bin/plugin_fixture\", \"command\"]\n"
        << "[[hooks]]\nevent = \"session.started\"\nrun = [\"bin/plugin_fixture\", \"hook\"]\n"
        << "[[hooks]]\nevent = \"task.run_finished\"\nrun = [\"bin/plugin_fixture\", \"hook\"]\n"
        << "[[commands]]\nid = \"api\"\ntitle = \"Api\"\ncontext = \"global\"\n"
        << "run = [\"bin/plugin_fixture\", \"command\", \"--api\", \"{\\\"org\\\":\\\"x\\\",\\\"method\\\":\\\"GET\\\",\\\"path\\\":\\\"/p\\\"}\"]\n"
        << "[[commands]]\nid = \"wrong-token\"\ntitle = \"Wrong\"\ncontext = \"global\"\n"
        << "run = [\"bin/plugin_fixture\", \"command\", \"--token\", \"nope\", \"--api\", \"{}\"]\n";
    const std::string init = "cd " + repo_.string() +
                             " && git init -q -b main && git add -A && git -c user.name=t -c user.email=t@t commit -qm first";
    ASSERT_EQ(std::system(init.c_str()), 0);
    if (account_) std::system((std::string("chown -R ") + kPluginAccount + " " + repo_.string()).c_str());
  }

  Ran wendro(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(60)) {
    platform::ProcessOptions options;
    options.program = kWendro;
    options.args = args;
    options.env = platform::Environment::empty();
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string());
    options.env.add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(port_));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn");
    options.env.add("NO_COLOR", "1");
    options.env.add("PATH", "/usr/bin:/bin");
    auto run = platform::run(options, "", limit);
    if (!run) return {-1, "", run.error().to_string()};
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }

  // `plugin status` until its output holds the text (the reconcile pass runs in the background).
  ::testing::AssertionResult status_shows(const std::string& text) {
    Ran last;
    for (int i = 0; i < 120; ++i) {
      last = wendro({"plugin", "status"});
      if (last.status == 0 && last.out.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(250ms);
    }
    return ::testing::AssertionFailure() << "no '" << text << "' in: " << last.out << last.err;
  }

  fs::path repo_;
  bool account_ = false;
};

TEST_F(PluginRoad, InspectInstallUseDisableRemove) {
  const std::string url = "file://" + repo_.string();
  auto inspected = wendro({"plugin", "inspect", url, "--ref", "main"});
  ASSERT_EQ(inspected.status, 0) << inspected.err;
  EXPECT_TRUE(inspected.out.starts_with("Plugin fixture 1.0 - Fixture\n  Source:   " + url + " @ ")) << inspected.out;
  EXPECT_NE(inspected.out.find("  View:     main (Main) -> bin/plugin_fixture view\n"), std::string::npos);
  EXPECT_NE(inspected.out.find("  Command:  go (global) -> bin/plugin_fixture command\n"), std::string::npos);
  EXPECT_NE(inspected.out.find("  Hash:     sha256:"), std::string::npos);

  auto refused = wendro({"plugin", "install", url, "--ref", "main"});
  EXPECT_EQ(refused.status, 1) << "no approval on a closed input";
  EXPECT_NE(refused.err.find("Install it? [y/N] "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("cancelled"), std::string::npos);
  auto installed = wendro({"plugin", "install", url, "--ref", "main", "--yes"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "Installed fixture 1.0. Check each node with `wendro plugin status`.\n");
  EXPECT_NE(installed.err.find("Plugins are native code."), std::string::npos) << installed.err;
  ASSERT_TRUE(status_shows("ready"));

  auto listed = wendro({"plugin", "ls"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("fixture"), std::string::npos);
  EXPECT_NE(listed.out.find(" yes "), std::string::npos) << listed.out;

  auto view = wendro({"plugin", "view", "fixture", "main"});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find("\"hello\""), std::string::npos) << view.out;

  auto ran = wendro({"plugin", "run", "fixture", "go"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "done");

  // The plugin API: the run's own token reaches the route (no account covers the organization
  // here), a wrong one is refused, and the token is dead once its run ended.
  auto api = wendro({"plugin", "run", "fixture", "api"});
  ASSERT_EQ(api.status, 0) << api.err;
  EXPECT_EQ(api.out,
            "404 {\"error\":\"no Azure DevOps account covers organization 'x': add one in Settings > Azure DevOps\"}\n");
  auto wrong = wendro({"plugin", "run", "fixture", "wrong-token"});
  EXPECT_EQ(wrong.out, "401 {\"error\":\"not a running plugin's token\"}\n") << wrong.err;

  const fs::path data = (account_ ? root_ / "home" / ".local" / "share" / "wendro" : root_ / "data") / "plugins" / "fixture" / "data";
  {
    // The last run's own token and address, as its environment held them, presented after it ended.
    const std::string env = slurp(data / "env-command.txt");
    auto value = [&](const std::string& name) {
      const auto at = env.find(name + "=");
      return at == std::string::npos ? std::string() : env.substr(at + name.size() + 1, env.find('\n', at) - at - name.size() - 1);
    };
    ASSERT_EQ(value("WENDRO_PLUGIN_API_TOKEN").size(), 64u) << env;
    platform::ProcessOptions late{.program = repo_ / "bin" / "plugin_fixture", .args = {"command", "--api", "{}"}};
    late.env = platform::Environment::empty();
    late.env.add("WENDRO_PLUGIN_API", value("WENDRO_PLUGIN_API")).add("WENDRO_PLUGIN_API_TOKEN", value("WENDRO_PLUGIN_API_TOKEN"));
    auto ran_late = platform::run(late, "", std::chrono::seconds(30));
    ASSERT_TRUE(ran_late);
    EXPECT_EQ(ran_late->out, "401 {\"error\":\"not a running plugin's token\"}\n");
  }

  // A session created on this node reaches the plugin's hook with its record.
  // The terminal stays attached; its session is made at once, and the client is ended after 3 s.
  wendro({"open", "--dir", root_.string(), "--shell", "/bin/true"}, std::chrono::seconds(3));
  bool hooked = false;
  for (int i = 0; i < 120 && !hooked; ++i) {
    hooked = slurp(data / "requests.log").find("hook {\"data\":{\"session\":{") != std::string::npos;
    if (!hooked) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(hooked) << slurp(data / "requests.log");
  EXPECT_NE(slurp(data / "requests.log").find("\"event\":\"session.started\""), std::string::npos);

  // A task run that ends reaches the plugin's task hook with the run's task and status.
  auto task = wendro({"task", "new", "--cmd", "true", "--name", "hooked", "-s", "interval:3600"});
  ASSERT_EQ(task.status, 0) << task.err;
  const std::string task_id = task.out.substr(std::string("Task created: ").size(), 36);
  auto triggered = wendro({"task", "trigger", task_id});
  ASSERT_EQ(triggered.status, 0) << triggered.err;
  bool finished = false;
  for (int i = 0; i < 120 && !finished; ++i) {
    const std::string log = slurp(data / "requests.log");
    finished = log.find("\"event\":\"task.run_finished\"") != std::string::npos &&
               log.find("\"task_id\":\"" + task_id + "\"") != std::string::npos;
    if (!finished) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(finished) << slurp(data / "requests.log");
  EXPECT_NE(slurp(data / "requests.log").find("\"status\":\"completed\""), std::string::npos) << slurp(data / "requests.log");

  auto disabled = wendro({"plugin", "disable", "fixture"});
  ASSERT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "fixture disabled.\n");
  EXPECT_EQ(wendro({"plugin", "disable", "fixture"}).out, "fixture is already disabled.\n");
  ASSERT_TRUE(status_shows("disabled"));
  auto refused_run = wendro({"plugin", "run", "fixture", "go"});
  EXPECT_EQ(refused_run.status, 1);
  EXPECT_NE(refused_run.err.find("Error: plugin 'fixture' is disabled"), std::string::npos) << refused_run.err;

  auto removed = wendro({"plugin", "rm", "fixture"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed.\n");
  ASSERT_TRUE(status_shows("No plugins on this node."));
  auto again = wendro({"plugin", "rm", "fixture"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Error: plugin 'fixture' is not installed"), std::string::npos) << again.err;
}

// A plugin with an MCP server reaches the run-as account's coding tools once it is installed,
// and leaves them when it is removed: the set of MCP plugins wakes the knowledge pass.
TEST_F(PluginRoad, AnMcpPluginEntersAndLeavesTheAccountsClaudeConfiguration) {
  if (!account_) GTEST_SKIP() << "the MCP servers of an account need a run-as account";
  const fs::path home = root_ / "home";
  fs::create_directories(home / ".claude");
  std::system(("chown -R " + std::string(kPluginAccount) + " " + home.string()).c_str());
  std::ofstream(repo_ / "wendro-plugin.toml", std::ios::app) << "[mcp]\nrun = [\"bin/plugin_fixture\", \"mcp\"]\n";
  ASSERT_EQ(std::system(("cd " + repo_.string() + " && git -c 'safe.directory=*' -c user.name=t -c user.email=t@t commit -qam mcp").c_str()), 0);
  const std::string url = "file://" + repo_.string();
  auto installed = wendro({"plugin", "install", url, "--ref", "main", "--yes"});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const fs::path claude = home / ".claude.json";
  auto holds_entry = [&] { return slurp(claude).find("\"wendro-plugin-fixture\"") != std::string::npos; };
  for (int i = 0; i < 120 && !holds_entry(); ++i) std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(holds_entry()) << slurp(claude);
  struct stat meta {};
  ASSERT_EQ(::stat(claude.c_str(), &meta), 0);
  EXPECT_NE(meta.st_uid, 0u) << "the account owns what is written in its home";
  // Its agents reach the daemon with a credential of that account, never the admin token.
  const fs::path access = home / ".config" / "wendro" / "local-daemon.toml";
  ASSERT_EQ(::stat(access.c_str(), &meta), 0) << access;
  EXPECT_EQ(meta.st_mode & 0777, 0600u);
  EXPECT_NE(meta.st_uid, 0u);
  EXPECT_NE(slurp(access).find("token = "), std::string::npos);
  EXPECT_EQ(slurp(access).find(kToken), std::string::npos);

  ASSERT_EQ(wendro({"plugin", "rm", "fixture"}).status, 0);
  for (int i = 0; i < 120 && holds_entry(); ++i) std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(holds_entry()) << slurp(claude);
}

}  // namespace
}  // namespace wendro::client
