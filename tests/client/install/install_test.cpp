// `wendro install` run as a program: a copy of the built client with a stand-in daemon beside
// it, HOME and the XDG folders in a temporary directory, and the service layer in reporting
// mode, so the machine's own systemd is never touched. Also the default port rule.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "client/install/install.hpp"
#include "client/install/service_systemd.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::client::install {
namespace {

namespace fs = std::filesystem;
const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = temp_.path() / "dist";
    fs::create_directories(bin_);
    fs::copy_file(kWendro, bin_ / "wendro");
    std::ofstream(bin_ / "wendrod") << "#!/bin/sh\nexit 0\n";
    ::chmod((bin_ / "wendrod").c_str(), 0755);
    home_ = temp_.path() / "home";
  }
  platform::RunOutput run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
    platform::ProcessOptions o;
    o.program = bin_ / "wendro";
    o.args = std::move(args);
    o.env = platform::Environment::empty();
    o.env.add("PATH", "/usr/bin:/bin").add("HOME", home_.string());
    o.env.add("XDG_CONFIG_HOME", (home_ / ".config").string()).add("XDG_DATA_HOME", (home_ / ".local/share").string());
    o.env.add("WENDRO_SERVICE_MANAGER", "report").add("NO_COLOR", "1");
    for (auto& [k, v] : extra) o.env.add(k, v);
    auto out = platform::run(std::move(o), "", std::chrono::seconds(60));
    EXPECT_TRUE(out);
    return out ? *out : platform::RunOutput{};
  }
  platform::testing::TempDir temp_;
  fs::path bin_, home_;
};

TEST_F(InstallCommand, AUserInstallWritesTheDaemonConfigAndUnitAndReportsOneJsonLine) {
  auto out = run({"install", "--user", "--non-interactive", "--json", "--port", "9376", "--name", "test node"});
  ASSERT_EQ(out.status.code, 0) << out.err;
  const fs::path daemon = home_ / ".local/share/wendro/bin/wendrod";
  const fs::path config = home_ / ".config/wendro/config.toml";
  const fs::path unit = home_ / ".config/systemd/user/wendrod.service";
  EXPECT_EQ(read(daemon), read(bin_ / "wendrod"));
  EXPECT_EQ(mode_of(daemon), 0755u);
  EXPECT_EQ(mode_of(config), 0600u);
  // One line, keys in their fixed order.
  ASSERT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1) << out.out;
  auto v = json::parse(out.out);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& m : v->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"binary", "bind", "config", "node_name", "pairing_code", "pairing_expires_at",
                                            "port", "token", "user_install"}));
  EXPECT_EQ(v->find("binary")->as_string(), daemon.string());
  EXPECT_EQ(v->find("port")->as_unsigned(), 9376u);
  EXPECT_TRUE(v->find("user_install")->as_bool());
  const std::string token = v->find("token")->as_string();
  EXPECT_EQ(token.size(), 64u);
  const std::string text = read(config);
  EXPECT_NE(text.find("display_name = \"test node\"\n"), std::string::npos);
  EXPECT_NE(text.find("port = 9376\n"), std::string::npos);
  EXPECT_NE(text.find("token = \"" + token + "\"\n"), std::string::npos);
  EXPECT_EQ(read(unit), unit_text(daemon, std::nullopt, true));
  // The default config is not named: the daemon then keeps its data in its default folder.
  EXPECT_NE(read(unit).find("\nExecStart=" + daemon.string() + "\n"), std::string::npos) << read(unit);
  // The systemd calls are reported, not run; with --json the daemon is not started.
  EXPECT_EQ(out.err, "would run: systemctl --user daemon-reload\nwould run: systemctl --user enable wendrod\n");
  // The local daemon commands read the same unit back.
  auto status = run({"daemon", "status", "--json"});
  ASSERT_EQ(status.status.code, 0) << status.err;
  auto st = json::parse(status.out);
  ASSERT_TRUE(st) << status.out;
  EXPECT_TRUE(st->find("user_install")->as_bool()) << status.out;
  EXPECT_EQ(st->find("binary")->as_string(), daemon.string()) << status.out;
  // systemd's own check of the unit, where it is installed.
  if (auto analyze = platform::find_on_path("systemd-analyze")) {
    platform::ProcessOptions o;
    o.program = *analyze;
    o.args = {"verify", unit.string()};
    auto verified = platform::run(std::move(o), "", std::chrono::seconds(30));
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->status.success()) << verified->err;
  }
}

TEST_F(InstallCommand, ANonInteractiveUserInstallStartsTheUnit) {
  auto out = run({"install", "--user", "--non-interactive", "--port", "9376"});
  ASSERT_EQ(out.status.code, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with("Wendro Daemon Installer\n==============================\n\n")) << out.out;
  EXPECT_NE(out.err.find("would run: systemctl --user start wendrod\n"), std::string::npos) << out.err;
  EXPECT_NE(out.out.find("Sessions run as your account only"), std::string::npos);
}

// The pairing values an install writes: a code file wins over a password and is consumed; a
// password too short ends the install before anything is written.
TEST_F(InstallCommand, PairingComesFromTheCodeFileElseThePassword) {
  const fs::path code_file = temp_.path() / "code.txt";
  std::ofstream(code_file) << "abcde-fghjk-mnpqr-stvwx\n";
  const std::vector<std::string> base = {"install", "--user", "--non-interactive", "--json", "--port", "9376"};
  auto with = [&](std::vector<std::string> extra) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const fs::path config = home_ / ".config/wendro/config.toml";

  auto short_secret = run(with({"--user-secret", std::string(15, 's')}));
  EXPECT_EQ(short_secret.status.code, 1);
  EXPECT_NE(short_secret.err.find("Error: --user-secret\n\nCaused by:\n    0: a pairing password needs at least 16 "
                                  "characters\n    1: a custom pairing password needs at least 16 characters"),
            std::string::npos)
      << short_secret.err;
  EXPECT_FALSE(fs::exists(config));

  auto from_file = run(with({"--pairing-code-file", code_file.string(), "--user-secret", std::string(20, 's')}));
  ASSERT_EQ(from_file.status.code, 0) << from_file.err;
  EXPECT_FALSE(fs::exists(code_file));
  auto v = json::parse(from_file.out);
  ASSERT_TRUE(v) << from_file.out;
  EXPECT_EQ(v->find("pairing_code")->as_string(), "ABCDE-FGHJK-MNPQR-STVWX");
  EXPECT_TRUE(v->find("pairing_expires_at")->is_number());
  const std::string text = read(config);
  EXPECT_NE(text.find("[pairing]\nverifier = \""), std::string::npos) << text;
  EXPECT_NE(text.find("kind = \"generated\"\n"), std::string::npos);
  EXPECT_EQ(text.find("abcde"), std::string::npos);  // only the verifier is stored
  EXPECT_EQ(text.find("ABCDE"), std::string::npos);

  auto password = run(with({"--user-secret", std::string(16, 's')}));
  ASSERT_EQ(password.status.code, 0) << password.err;
  auto pv = json::parse(password.out);
  ASSERT_TRUE(pv);
  EXPECT_TRUE(pv->find("pairing_code")->is_null());
  EXPECT_TRUE(pv->find("pairing_expires_at")->is_null());
  EXPECT_NE(read(config).find("kind = \"custom\"\n"), std::string::npos);
}

TEST(InstallRights, ASystemInstallNeedsRootAndAUserInstallNever) {
  EXPECT_TRUE(check_install_rights(true, 1000));
  EXPECT_TRUE(check_install_rights(false, 0));
  auto refused = check_install_rights(false, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "installing the wendrod service needs root.\nRun `sudo wendro install` to install it for the whole machine,\n"
            "or install it for your account only, without root:\n  wendro install --user");
}

TEST(InstallPort, AFormerTopLevelPortWinsElseTheFirstFreePair) {
  struct Case {
    const char* what;
    std::optional<std::string> config;
    std::optional<std::uint16_t> expected;  // none: probed
  };
  for (const auto& c : std::vector<Case>{{"top level", "name = \"x\"\nport = 9300\n[cluster]\nport = 1\n", 9300},
                                         {"plus sign", "port = +9302\r\n", 9302},
                                         {"only in a table", "[cluster]\nport = 9300\n", std::nullopt},
                                         {"not a number", "port = \"9300\"\n", std::nullopt},
                                         {"none", std::nullopt, std::nullopt}}) {
    auto port = default_client_port(c.config);
    if (c.expected) EXPECT_EQ(port, *c.expected) << c.what;
    else EXPECT_TRUE(port >= 9178 && port <= 9498 && port % 2 == 0) << c.what << ": " << port;
  }
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{{"9179", true}, {"+9179", true}, {"-1", false},
                                                                   {"65536", false}, {"+", false}, {"", false}})
    EXPECT_EQ(parse_port(text).has_value(), ok) << text;
}

}  // namespace
}  // namespace wendro::client::install
