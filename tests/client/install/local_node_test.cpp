// The application's local node: set-up and refresh of its programs and configuration, and
// promote and demote with their autostart, on folders of a temporary HOME (systemd in
// reporting mode).

#include <gtest/gtest.h>

#include <fstream>

#include "client/install/local_node.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client::install {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class LocalNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("WENDRO_SERVICE_MANAGER", "report", 1);
    write(home_.root() / "carried" / "wendrod", "daemon v1");
    write(home_.root() / "carried" / "wendro", "client v1");
    sources_ = {.daemon = home_.root() / "carried" / "wendrod", .client = home_.root() / "carried" / "wendro",
                .version = "1.2.3"};
  }
  void TearDown() override { ::unsetenv("WENDRO_SERVICE_MANAGER"); }
  Result<LocalNodeSetup> setup(std::optional<fs::path> code = std::nullopt, std::uint16_t port = 9300) {
    return setup_local_node(dir_, port, code, sources_, out_.console);
  }
  toml::Node config() const { return *toml::parse(read(dir_ / "config" / "config.toml")); }

  testing::ClientHome home_;
  testing::CapturedConsole out_;
  fs::path dir_ = home_.root() / "app" / "node";
  LocalNodeSources sources_;
  // Made once the reporting mode is set: systemd is never run.
  std::optional<ServiceLayer> reporting_;
  const ServiceLayer& services() {
    if (!reporting_) reporting_ = ServiceLayer::from_environment(out_.console);
    return *reporting_;
  }
};

TEST_F(LocalNode, FirstSetupWritesProgramsStampAndAnAppRunConfig) {
  auto done = setup();
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(done->config_written);
  EXPECT_EQ(local_node_setup_json(*done), R"({"daemon":")" + (dir_ / "bin" / "wendrod").string() + R"(","config":")" +
                                              (dir_ / "config" / "config.toml").string() +
                                              R"(","version":"1.2.3","config_written":true})");
  EXPECT_EQ(read(dir_ / "bin" / "wendrod"), "daemon v1");
  EXPECT_EQ(read(dir_ / "bin" / "wendro"), "client v1");
  EXPECT_EQ(read(dir_ / "bin" / "version"), "1.2.3");
  const std::string text = read(dir_ / "config" / "config.toml");
  EXPECT_TRUE(text.starts_with("managed_by_app = true\n")) << text;
  EXPECT_TRUE(text.ends_with("\n[update]\nauto_check = false\n")) << text;
  const auto doc = config();
  EXPECT_EQ(doc.find("bind")->as_string(), "127.0.0.1");
  EXPECT_EQ(doc.find("port")->as_integer(), 9300);
  EXPECT_EQ(doc.find("token")->as_string().size(), 64u);
  EXPECT_EQ(fs::status(dir_ / "config" / "config.toml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocalNode, RefreshRewritesOnlyWhatTheStampAsks) {
  ASSERT_TRUE(setup());
  const std::string first_config = read(dir_ / "config" / "config.toml");
  // The same version with an intact daemon: nothing written, the port of a new config unused.
  write(dir_ / "bin" / "wendrod", "daemon running");
  write(dir_ / "bin" / "version", " 1.2.3\n");
  auto again = setup(std::nullopt, 1);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->config_written);
  EXPECT_EQ(read(dir_ / "bin" / "wendrod"), "daemon running");
  EXPECT_EQ(read(dir_ / "config" / "config.toml"), first_config);
  // A matching stamp without the daemon: both programs again, the old one moved aside first.
  fs::remove(dir_ / "bin" / "wendrod");
  ASSERT_TRUE(setup());
  EXPECT_EQ(read(dir_ / "bin" / "wendrod"), "daemon v1");
  bool moved_aside = false;
  for (const auto& e : fs::directory_iterator(dir_ / "bin"))
    moved_aside |= e.path().filename().string().starts_with("wendro.old-");
  EXPECT_TRUE(moved_aside);
  // The next set-up sweeps every ".old-" name and nothing else.
  write(dir_ / "bin" / "x.old-y", "");
  write(dir_ / "bin" / "keep-old-1", "");
  ASSERT_TRUE(setup());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "bin")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep-old-1", "version", "wendro", "wendrod"}));
}

TEST_F(LocalNode, ANodeThatRunsOnItsOwnIsRefreshedThenRefused) {
  for (const char* mark : {"", "managed_by_app = false\n", "managed_by_app = \"true\"\n"}) {
    SCOPED_TRACE(mark);
    write(dir_ / "config" / "config.toml", std::string(mark) + "port = 9178\n");
    fs::remove(dir_ / "bin" / "version");
    auto refused = setup();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the local node in " + dir_.string() +
                                               " runs on its own (promoted) and updates itself; run `wendro local-node "
                                               "demote` first");
    EXPECT_EQ(read(dir_ / "bin" / "version"), "1.2.3");
  }
  write(dir_ / "config" / "config.toml", "port = [");
  EXPECT_TRUE(setup().error().to_string().starts_with("the local node config is not valid TOML"));
}

TEST_F(LocalNode, PromoteAndDemoteRoundTrip) {
  ASSERT_TRUE(setup());
  const auto fresh = config();
  auto promoted = promote_local_node(dir_, false, std::nullopt, services(), out_.console);
  ASSERT_TRUE(promoted) << promoted.error().to_string();
  EXPECT_EQ(local_node_promotion_json(*promoted),
            R"j({"autostart":"starts when you sign in (systemd user unit)","started":false})j");
  auto doc = config();
  EXPECT_FALSE(doc.find("managed_by_app"));
  EXPECT_FALSE(doc.find("update"));  // it held only auto_check
  EXPECT_EQ(doc.find("bind")->as_string(), "127.0.0.1");
  const auto unit = local_node_unit_path();
  ASSERT_TRUE(unit);
  EXPECT_NE(read(*unit).find("ExecStart=" + (dir_ / "bin" / "wendrod").string() + " --config " +
                             (dir_ / "config" / "config.toml").string()),
            std::string::npos)
      << read(*unit);
  EXPECT_NE(out_.err().find("would run: systemctl --user enable wendrod-local.service"), std::string::npos) << out_.err();

  ASSERT_TRUE(promote_local_node(dir_, true, std::nullopt, services(), out_.console));
  EXPECT_EQ(config().find("bind")->as_string(), "0.0.0.0");

  ASSERT_TRUE(demote_local_node(dir_, services()));
  EXPECT_EQ(*toml::write_sorted(config()), *toml::write_sorted(fresh));
  EXPECT_FALSE(fs::exists(*unit));
}

TEST_F(LocalNode, DemoteRefusalsChangeNothing) {
  struct Case {
    const char* config;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"port = 1\n[cluster]\npeers = []\npeer_nodes = []\n", ""},
      {"port = 1\n[cluster]\npeers = [\"10.0.0.2:9179\"]\n", "this node is in a cluster: remove it from the cluster first"},
      {"port = 1\n[cluster]\npeer_nodes = [\"x\"]\n", "this node is in a cluster: remove it from the cluster first"},
      {"update = 5\n", "the local node config has an `update` key that is not a table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write(dir_ / "config" / "config.toml", c.config);
    auto demoted = demote_local_node(dir_, services());
    if (c.error.empty()) {
      ASSERT_TRUE(demoted) << demoted.error().to_string();
      EXPECT_FALSE(config().find("update")->find("auto_check")->as_bool());
    } else {
      ASSERT_FALSE(demoted);
      EXPECT_EQ(demoted.error().to_string(), c.error);
      EXPECT_EQ(read(dir_ / "config" / "config.toml"), c.config);
    }
  }
}

TEST_F(LocalNode, APromoteWhoseAutostartFailsPutsTheConfigBack) {
  ASSERT_TRUE(setup());
  write(dir_ / "config" / "config.toml", "managed_by_app = true\n# the app's note\n[update]\nauto_check = false\nkeep = 1\n");
  const std::string before = read(dir_ / "config" / "config.toml");
  // The user units' folder cannot be made: a file stands where it belongs.
  write(home_.config_root() / "systemd", "not a folder");
  auto promoted = promote_local_node(dir_, false, std::nullopt, services(), out_.console);
  ASSERT_FALSE(promoted);
  EXPECT_EQ(read(dir_ / "config" / "config.toml"), before);
  EXPECT_FALSE(promote_local_node(home_.root() / "nowhere", false, std::nullopt, services(), out_.console));
}

}  // namespace
}  // namespace wendro::client::install
