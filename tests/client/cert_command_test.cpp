// `wendro cert`: the root-key edit of the daemon configuration, the MagicDNS name read from
// Tailscale's status, and the whole command against a stand-in `tailscale` program.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/daemon/cert_command.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client {
namespace {

namespace fs = std::filesystem;

TEST(SetTomlRootKeys, Table) {
  const std::vector<std::pair<std::string, std::string>> keys = {{"tls_cert", "/c.crt"}, {"tls_key", "/c.key"}};
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"an empty file", "", "tls_cert = \"/c.crt\"\ntls_key = \"/c.key\""},
      {"replaced in place, the other before the first table",
       "tls_cert = \"old\"\nport = 1\n\n[transport]\nx = 1\n",
       "tls_cert = \"/c.crt\"\nport = 1\n\ntls_key = \"/c.key\"\n[transport]\nx = 1\n"},
      {"a key inside a table is not the root's",
       "port = 1\n[t]\ntls_cert = \"t\"\n", "port = 1\ntls_cert = \"/c.crt\"\ntls_key = \"/c.key\"\n[t]\ntls_cert = \"t\"\n"},
      {"comments and quoted keys do not match; only the first root line is replaced",
       "# tls_cert = \"c\"\n\"tls_key\" = \"q\"\ntls_key=\"1\"\ntls_key = \"2\"\n",
       "# tls_cert = \"c\"\n\"tls_key\" = \"q\"\ntls_key = \"/c.key\"\ntls_key = \"2\"\ntls_cert = \"/c.crt\"\n"},
      {"CRLF comes back as LF", "a = 1\r\n  [x]\r\n", "a = 1\ntls_cert = \"/c.crt\"\ntls_key = \"/c.key\"\n  [x]\n"},
      {"no final line break stays without", "a = 1", "a = 1\ntls_cert = \"/c.crt\"\ntls_key = \"/c.key\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set_toml_root_keys(c.in, keys), c.out);
  }
  // A path with backslashes and quotes reads back as the same text.
  EXPECT_EQ(set_toml_root_keys("", {{"k", R"(C:\a "b")"}}), R"(k = "C:\\a \"b\"")");
}

TEST(MagicDnsName, Table) {
  const std::string missing =
      "tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale admin console, or "
      "pass --name";
  struct Case {
    const char* json;
    std::string result;
  };
  const Case cases[] = {
      {R"({"Self": {"DNSName": "box.tail1.ts.net."}})", "box.tail1.ts.net"},
      {R"({"Self": {"DNSName": " box.ts.net"}})", " box.ts.net"},
      {R"({"Self": {"DNSName": "..."}})", missing},
      {R"({"Self": {"DNSName": 5}})", missing},
      {R"({"Self": "box"})", missing},
      {R"({})", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = magic_dns_name(c.json);
    EXPECT_EQ(got ? *got : got.error().to_string(), c.result);
  }
  auto bad = magic_dns_name("not json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("parsing `tailscale status --json`: ")) << bad.error().to_string();
}

// A stand-in `tailscale` that answers `version` and `status --json` and, for `cert`, writes
// the two files it is given (or fails when told to); every call is logged.
class CertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.path() / "config" / "config.toml";
    fs::create_directories(config_.parent_path());
    write(config_, "port = 9178\n\n[transport]\nplaintext_networks = []\n");
    script_ = dir_.path() / "tailscale";
    write(script_,
          "#!/bin/sh\n"
          "echo \"$*\" >> '" + (dir_.path() / "calls").string() + "'\n"
          "case \"$1\" in\n"
          "  version) exit 0 ;;\n"
          "  status) echo '{\"Self\": {\"DNSName\": \"box.tail1.ts.net.\"}}' ;;\n"
          "  cert) [ -f '" + (dir_.path() / "refuse").string() + "' ] && exit 1\n"
          "        echo cert > \"$3\"; echo key > \"$5\" ;;\n"
          "esac\n");
    ::chmod(script_.c_str(), 0755);
    ::setenv("WENDRO_TAILSCALE_BIN", script_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("WENDRO_TAILSCALE_BIN"); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  platform::testing::TempDir dir_;
  fs::path config_, script_;
  testing::CapturedConsole console_;
};

TEST_F(CertCommand, DetectsTheNameWritesTheFilesAndTheKeys) {
  auto done = provision_tls_certificate({.config = config_}, console_.console);
  ASSERT_TRUE(done) << done.error().to_string();
  const fs::path tls = config_.parent_path() / "tls";
  EXPECT_EQ(read(tls / "box.tail1.ts.net.crt"), "cert\n");
  EXPECT_EQ(read(config_), "port = 9178\n\ntls_cert = \"" + (tls / "box.tail1.ts.net.crt").string() +
                               "\"\ntls_key = \"" + (tls / "box.tail1.ts.net.key").string() +
                               "\"\n[transport]\nplaintext_networks = []\n");
  EXPECT_EQ(fs::status(config_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string out = console_.out();
  EXPECT_TRUE(out.starts_with("Provisioning a TLS certificate for: box.tail1.ts.net\n")) << out;
  EXPECT_NE(out.find("\n  box.tail1.ts.net:<port>   (with TLS enabled)\n"), std::string::npos) << out;
  // An absolute program counts as installed when it exists: no `version` probe.
  EXPECT_EQ(read(dir_.path() / "calls"), "status --json\ncert --cert-file " + (tls / "box.tail1.ts.net.crt").string() +
                                             " --key-file " + (tls / "box.tail1.ts.net.key").string() +
                                             " box.tail1.ts.net\n");
}

TEST_F(CertCommand, RefusalsAndWhatTheyLeave) {
  const std::string before = read(config_);
  // A given name is trimmed and never detected; a blank one is refused.
  ASSERT_TRUE(provision_tls_certificate({.name = "  web.example.ts.net ", .config = config_}, console_.console));
  EXPECT_EQ(read(dir_.path() / "calls").find("status"), std::string::npos);
  EXPECT_EQ(provision_tls_certificate({.name = " ", .config = config_}, console_.console).error().to_string(),
            "could not determine a domain name - pass one with --name <name>");

  write(config_, before);
  write(dir_.path() / "refuse", "");
  auto refused = provision_tls_certificate({.config = config_}, console_.console);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("`tailscale cert box.tail1.ts.net` failed.\nCommon causes:\n"));
  EXPECT_EQ(read(config_), before);  // the configuration stays untouched

  auto no_config = provision_tls_certificate({.config = dir_.path() / "none.toml"}, console_.console);
  EXPECT_EQ(no_config.error().to_string(), "no daemon config at " + (dir_.path() / "none.toml").string() +
                                               " - run `wendro install` first, or pass the correct config path");
  // An absolute program that is not there is "not installed", whatever PATH holds.
  ::setenv("WENDRO_TAILSCALE_BIN", (dir_.path() / "missing").c_str(), 1);
  auto missing = provision_tls_certificate({.config = config_}, console_.console);
  EXPECT_TRUE(missing.error().to_string().starts_with("Tailscale is not installed on this node")) << missing.error().to_string();
}

}  // namespace
}  // namespace wendro::client
